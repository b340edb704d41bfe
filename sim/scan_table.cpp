/*
 * Reads a dvbv5 channel file through libdvbv5 and turns its entries into transponders, or into a
 * sky with one satellite. Each line is first checked for length, before libdvbv5 parses the file.
 * Each entry's properties are then mapped onto a TransponderEntry, which is finished by
 * complete_transponder. A property the file leaves out, or gives as AUTO, stays unset in that
 * entry. Every error is a SkyError naming the file, and for an entry also its index, channel name
 * and frequency.
 */
#include "sim/scan_table.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <libdvbv5/dvb-file.h>
#include <libdvbv5/dvb-v5-std.h>
#include <linux/dvb/frontend.h>

#include "sim/defaults.h"

#ifndef ORV7_SCAN_TABLES_DIR
// Used only when the build does not define the directory itself.
#define ORV7_SCAN_TABLES_DIR "/usr/share/dvb/dvb-s"
#endif

namespace orv7::sim {

namespace {

// Lets a unique_ptr release the parsed file with libdvbv5's own free function.
struct FileFree {
    void operator()(dvb_file* f) const { dvb_file_free(f); }
};

// Strips leading and trailing white space; empty or all-space input gives "". Example: " FREQUENCY
// " has begin 1 and last 9, so the result is the 9 characters "FREQUENCY".
std::string trimmed(const std::string& s)
{
    const std::size_t begin = s.find_first_not_of(" \t\r\n\v\f");
    if (begin == std::string::npos)
        return {};
    return s.substr(begin, s.find_last_not_of(" \t\r\n\v\f") - begin + 1);
}

std::optional<std::uint32_t> prop(dvb_entry* entry, std::uint32_t cmd)
{
    // libdvbv5 lists every property of the delivery system and marks the ones the file left out as ~0.
    std::uint32_t value = 0;
    // A non-zero return, meaning the property could not be retrieved, is treated the same as a
    // property left out.
    if (dvb_retrieve_entry_prop(entry, cmd, &value) != 0 || value == ~0u)
        return std::nullopt;
    return value;
}

// Maps one libdvbv5 entry onto a TransponderEntry, field by field. A value that cannot belong to a
// satellite transponder throws a SkyError, and read_scan_table adds the entry's location to its
// message.
TransponderEntry entry_of(dvb_entry* entry)
{
    TransponderEntry given;
    if (entry->channel)
        given.name = entry->channel;
    // Only DVBS and DVBS2 are accepted; an entry without a delivery system keeps the field unset.
    if (const auto v = prop(entry, DTV_DELIVERY_SYSTEM)) {
        if (*v == SYS_DVBS)
            given.system = DeliverySystem::dvbs;
        else if (*v == SYS_DVBS2)
            given.system = DeliverySystem::dvbs2;
        else
            throw SkyError("DELIVERY_SYSTEM is not a satellite system (DVBS or DVBS2)");
    }
    // Passed on as given, possibly empty; no range is checked here.
    given.frequency_khz = prop(entry, DTV_FREQUENCY);
    given.symbol_rate = prop(entry, DTV_SYMBOL_RATE);
    // Circular polarisation throws; a value outside H, V, L and R is ignored, leaving the
    // polarisation unset.
    if (const auto v = prop(entry, DTV_POLARIZATION)) {
        if (*v == POLARIZATION_H)
            given.polarisation = Polarisation::horizontal;
        else if (*v == POLARIZATION_V)
            given.polarisation = Polarisation::vertical;
        else if (*v == POLARIZATION_L || *v == POLARIZATION_R)
            throw SkyError("POLARIZATION is circular: that needs a C-band LNB, which this sky does not have");
    }
    if (const auto v = prop(entry, DTV_MODULATION)) {
        switch (*v) {
        case QPSK:
            given.modulation = Modulation::qpsk;
            break;
        case PSK_8:
            given.modulation = Modulation::psk8;
            break;
        case APSK_16:
            given.modulation = Modulation::apsk16;
            break;
        case APSK_32:
            given.modulation = Modulation::apsk32;
            break;
        // AUTO leaves the modulation unset.
        case QAM_AUTO:
            break;
        default:
            throw SkyError("MODULATION is not one of " + spellings(k_modulations) + " or AUTO");
        }
    }
    if (const auto v = prop(entry, DTV_INNER_FEC)) {
        switch (*v) {
        case FEC_1_2:
            given.code_rate = CodeRate::r1_2;
            break;
        case FEC_2_3:
            given.code_rate = CodeRate::r2_3;
            break;
        case FEC_3_4:
            given.code_rate = CodeRate::r3_4;
            break;
        case FEC_4_5:
            given.code_rate = CodeRate::r4_5;
            break;
        case FEC_5_6:
            given.code_rate = CodeRate::r5_6;
            break;
        case FEC_7_8:
            given.code_rate = CodeRate::r7_8;
            break;
        case FEC_8_9:
            given.code_rate = CodeRate::r8_9;
            break;
        case FEC_3_5:
            given.code_rate = CodeRate::r3_5;
            break;
        case FEC_9_10:
            given.code_rate = CodeRate::r9_10;
            break;
        case FEC_2_5:
            given.code_rate = CodeRate::r2_5;
            break;
        // Neither AUTO nor NONE sets a code rate.
        case FEC_AUTO:
        case FEC_NONE:
            break;
        default:
            throw SkyError("INNER_FEC is not a code rate of DVB-S or DVB-S2");
        }
    }
    // AUTO leaves the roll-off unset; any other unknown value throws.
    if (const auto v = prop(entry, DTV_ROLLOFF)) {
        if (*v == ROLLOFF_35)
            given.rolloff = Rolloff::r35;
        else if (*v == ROLLOFF_25)
            given.rolloff = Rolloff::r25;
        else if (*v == ROLLOFF_20)
            given.rolloff = Rolloff::r20;
        else if (*v != ROLLOFF_AUTO)
            throw SkyError("ROLLOFF is not one of " + spellings(k_rolloffs) + " or AUTO");
    }
    // Any value other than ON or OFF leaves pilots unset instead of throwing.
    if (const auto v = prop(entry, DTV_PILOT)) {
        if (*v == PILOT_ON)
            given.pilots = true;
        else if (*v == PILOT_OFF)
            given.pilots = false;
    }
    // Inversion follows the same rule as pilots.
    if (const auto v = prop(entry, DTV_INVERSION)) {
        if (*v == INVERSION_ON)
            given.inverted = true;
        else if (*v == INVERSION_OFF)
            given.inverted = false;
    }
    return given;
}

// libdvbv5 reports a value that is none of its key's names by formatting both into a fixed 80-byte
// buffer, which a long enough line overruns: the process dies. No name is that long, so such a line is
// refused before libdvbv5 reads the file, whatever its value (digits are no name either); only a list
// of PIDs (VIDEO_PID, AUDIO_PID of a channel file), never checked against names, may be long. The line
// is measured as it stands (libdvbv5 keeps a carriage return or other white space in the value it
// reports).
constexpr std::size_t k_longest_named_line = 48;  // well within the 57 bytes the buffer holds for both

// Scans the raw file line by line, with line numbers counted from 1. Lines that are blank, start
// with '#' or '[', or contain no '=' are skipped. The length is taken from the first non-blank
// character to the end, trailing carriage return included. Example: a 49-character "SYMBOL_RATE =
// ..." line throws, while "VIDEO_PID = 256 257 258 ..." of any length passes.
void refuse_overlong_names(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::size_t begin = line.find_first_not_of(" \t");
        const std::size_t equals = line.find('=');
        if (begin == std::string::npos || line[begin] == '#' || line[begin] == '[' || equals == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(begin, equals - begin));
        // A PID list is a key ending in _PID whose value holds only digits, spaces, tabs and
        // carriage returns.
        const bool pid_list =
            key.ends_with("_PID") && line.find_first_not_of("0123456789 \t\r", equals + 1) == std::string::npos;
        if (line.size() - begin > k_longest_named_line && !pid_list)
            throw SkyError(file.string() + ": line " + std::to_string(number) + " (" + key +
                           " = ...) is longer than any dvbv5 name");
    }
}

}  // namespace

std::filesystem::path scan_tables_dir() { return ORV7_SCAN_TABLES_DIR; }

// A name containing '/' is taken as a path as it stands. Otherwise it is looked up in the tables
// directory: "./mytable" stays as it is, and "mytable" becomes "<dir>/mytable".
std::filesystem::path scan_table_path(std::string_view name_or_path)
{
    if (name_or_path.find('/') != std::string_view::npos)
        return std::filesystem::path(name_or_path);
    return scan_tables_dir() / std::filesystem::path(name_or_path);
}

std::vector<Transponder> read_scan_table(const std::filesystem::path& file, std::uint64_t seed,
                                         std::string_view satellite)
{
    std::error_code ec;
    // The error_code overload does not throw, so a missing or unreachable file is reported as a
    // SkyError and not as a filesystem_error.
    if (!std::filesystem::is_regular_file(file, ec))
        throw SkyError(file.string() + ": no such scan table; give a dtv-scan-tables name (as in " +
                       scan_tables_dir().string() + ") or the path of a dvbv5 channel file");
    // This must run before dvb_read_file_format, which is the call that reads the values.
    refuse_overlong_names(file);
    std::unique_ptr<dvb_file, FileFree> parsed(dvb_read_file_format(file.c_str(), SYS_UNDEFINED, FILE_DVBV5));
    if (!parsed)
        throw SkyError(file.string() + ": not a dvbv5 channel file (libdvbv5 could not read it)");

    std::vector<Transponder> out;
    // Counted from 1 so the messages match the order of entries in the file.
    int index = 0;
    for (dvb_entry* entry = parsed->first_entry; entry != nullptr; entry = entry->next) {
        ++index;
        // A failure is rethrown with its place, for example "file: entry 3 [name] (FREQUENCY
        // 11494000): reason".
        try {
            out.push_back(complete_transponder(entry_of(entry), seed, satellite, false));
        } catch (const SkyError& e) {
            std::string where = file.string() + ": entry " + std::to_string(index);
            if (entry->channel)
                where += std::string(" [") + entry->channel + "]";
            if (const auto f = prop(entry, DTV_FREQUENCY))
                where += " (FREQUENCY " + std::to_string(*f) + ")";
            throw SkyError(where + ": " + e.what());
        }
    }
    // A file with no entries is an error, not an empty satellite.
    if (out.empty())
        throw SkyError(file.string() + ": the channel file lists no transponder");
    return out;
}

// The sky has a single satellite, named by `satellite`, and one switch port naming that same
// satellite. The seed is stored in the sky and also used to complete each transponder.
Sky sky_from_scan_table(const std::filesystem::path& file, std::uint64_t seed, std::string_view satellite)
{
    Sky sky;
    sky.seed = seed;
    sky.satellites.push_back({std::string(satellite), read_scan_table(file, seed, satellite)});
    sky.switch_ports.push_back(std::string(satellite));
    return sky;
}

}  // namespace orv7::sim
