// The channel file of a scan, in libdvbv5's own format and written by libdvbv5, so that dvbv5-zap and
// every program that reads these files takes it: one entry per transponder, RF frequency in kHz, with
// the LNB and the switch input that reach it.
#include <libdvbv5/dvb-file.h>
#include <libdvbv5/dvb-v5-std.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tools/orv7/scan_report.h"

namespace orv7::tool {

namespace {

struct FileDeleter {
    void operator()(dvb_file* f) const { dvb_file_free(f); }
};

// "11719.50 H": what a user recognises in dvbv5-zap's channel list.
std::string channel_name(const FoundTransponder& t, const host::ScanQuarter& q)
{
    char name[64];
    std::snprintf(name, sizeof name, "%.2f %s", t.rf_khz / 1000.0, pol_letter(q.polarisation).c_str());
    return name;
}

}  // namespace

std::string dvbv5_file_text(const ScanReport& report, const std::string& lnb_name, std::string* text)
{
    std::unique_ptr<dvb_file, FileDeleter> file(static_cast<dvb_file*>(std::calloc(1, sizeof(dvb_file))));
    if (!file)
        return "out of memory";
    dvb_entry** next = &file->first_entry;
    for (const FoundTransponder& t : sorted_by_frequency(report)) {
        const host::ScanQuarter& q = report.quarters[t.quarter].quarter;
        auto* entry = static_cast<dvb_entry*>(std::calloc(1, sizeof(dvb_entry)));
        if (entry == nullptr)
            return "out of memory";
        *next = entry;  // the file owns it from here, so dvb_file_free releases it
        next = &entry->next;
        ++file->n_entries;
        entry->channel = strdup(channel_name(t, q).c_str());
        entry->lnb = strdup(lnb_name.c_str());
        entry->sat_number = static_cast<int>(q.satellite);
        const bool s2 = t.entry.delivery_system == SYS_DVBS2;
        dvb_store_entry_prop(entry, DTV_DELIVERY_SYSTEM, t.entry.delivery_system);
        dvb_store_entry_prop(entry, DTV_FREQUENCY, t.rf_khz);
        dvb_store_entry_prop(entry, DTV_POLARIZATION,
                             q.polarisation == host::Polarisation::horizontal ? POLARIZATION_H : POLARIZATION_V);
        dvb_store_entry_prop(entry, DTV_SYMBOL_RATE, t.entry.symbol_rate);
        dvb_store_entry_prop(entry, DTV_INNER_FEC, t.entry.fec);
        dvb_store_entry_prop(entry, DTV_MODULATION, t.entry.modulation);
        dvb_store_entry_prop(entry, DTV_INVERSION, t.entry.inversion);
        // Roll-off and pilots are DVB-S2's; DVB-S has one roll-off and no pilots.
        if (s2) {
            dvb_store_entry_prop(entry, DTV_ROLLOFF, t.entry.rolloff);
            dvb_store_entry_prop(entry, DTV_PILOT, t.entry.pilot);
        }
        if (entry->channel == nullptr || entry->lnb == nullptr)
            return "out of memory";
    }
    // libdvbv5 writes to a path: a private file, read back, so that the caller writes the text with
    // every write checked and puts it in place whole.
    std::string temp = (std::filesystem::temp_directory_path() / "orv7-channels.XXXXXX").string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return std::string("cannot create a temporary file: ") + std::strerror(errno);
    ::close(fd);
    const int r = dvb_write_file(temp.c_str(), file.get());
    std::ifstream in(temp, std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    ::unlink(temp.c_str());
    if (r != 0 || !in)
        return std::string("libdvbv5 could not write the channel file: ") + std::strerror(r > 0 ? r : EIO);
    *text = read.str();
    return {};
}

}  // namespace orv7::tool
