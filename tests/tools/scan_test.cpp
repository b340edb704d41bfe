// orv7 scan end to end on the default dish: the whole first satellite (Astra 28.2E, four quarters behind
// an EXTENDED LNB) scanned through the adapter's control files on the simulated chip. Its channel file
// holds every transponder the sky lets through with a margin, each where the satellite has it, and
// nothing else; and each of its entries, read back with libdvbv5, locks when `orv7 tune` tunes it.
#include <gtest/gtest.h>
#include <libdvbv5/dvb-file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/lnb.h"
#include "sim/acquisition.h"
#include "sim/physics.h"
#include "tools/orv7/commands.h"

namespace orv7::tool {
namespace {

// One entry of the channel file, as libdvbv5 reads it.
struct Entry {
    std::string channel, lnb;
    unsigned satellite = 0;
    std::uint32_t frequency_khz = 0, polarization = 0, delivery_system = 0, symbol_rate = 0;
};

std::vector<Entry> read_channel_file(const std::string& path)
{
    std::vector<Entry> out;
    dvb_file* file = dvb_read_file(path.c_str());
    if (file == nullptr)
        return out;
    for (dvb_entry* e = file->first_entry; e != nullptr; e = e->next) {
        auto prop = [&](std::uint32_t cmd) {
            std::uint32_t v = 0;
            dvb_retrieve_entry_prop(e, cmd, &v);
            return v;
        };
        out.push_back({e->channel ? e->channel : "", e->lnb ? e->lnb : "", static_cast<unsigned>(e->sat_number),
                       prop(DTV_FREQUENCY), prop(DTV_POLARIZATION), prop(DTV_DELIVERY_SYSTEM), prop(DTV_SYMBOL_RATE)});
    }
    dvb_file_free(file);
    return out;
}

// A transponder of the satellite as it reaches the cable in its quarter, and its margin over its QEF
// point there: the worse of the co-channel canceller on and off (the driver's check decides).
struct OnTheSky {
    const sim::Transponder* tp;
    double margin_db;
};

std::vector<OnTheSky> first_satellite(const sim::Sky& sky)
{
    const sim::Satellite& sat = *sky.satellite_on(0);
    std::vector<OnTheSky> out;
    for (const sim::Transponder& tp : sat.transponders) {
        // The band the scan's plan gives the frequency, as tuning chooses it.
        const std::optional<host::LnbConversion> conversion =
            host::rf_to_if(*host::find_lnb("EXTENDED"), tp.frequency_khz);
        if (!conversion) {
            out.push_back({&tp, -100});  // beyond the LNB: not to be found
            continue;
        }
        const sim::Band band = conversion->band == host::Band::low ? sim::Band::low : sim::Band::high;
        const sim::Cable cable = sky.signal({true, tp.polarisation, band, 0});
        const double if_khz = sky.lnb.if_khz(tp.frequency_khz, band);
        const auto c = std::find_if(cable.carriers.begin(), cable.carriers.end(),
                                    [&](const sim::Carrier& k) { return std::abs(k.frequency_khz - if_khz) < 1; });
        double margin = -100;
        if (c != cable.carriers.end())
            margin = std::min(sim::reception_of(*c, cable, true).cn_db, sim::reception_of(*c, cable, false).cn_db) -
                     sim::qef_threshold_db(c->system, c->modulation, c->code_rate);
        out.push_back({&tp, margin});
    }
    return out;
}

fe_delivery_system linux_system(sim::DeliverySystem d)
{
    return d == sim::DeliverySystem::dvbs2 ? SYS_DVBS2 : SYS_DVBS;
}

// The entry is the transponder: its polarisation and standard, its symbol rate within 0.2 %, and its RF
// within the LNB's oscillator error plus half a MHz (the tuner's LO lies on whole MHz and the library
// takes the LO it asked for as the true one) plus the carrier loop's remaining error, a few kHz.
bool is_transponder(const Entry& e, const sim::Transponder& tp, const sim::Lnb& lnb)
{
    const double tolerance_khz = std::abs(lnb.lo_error_khz) + 500.0 + 1e-6 * tp.symbol_rate + 2.0;
    const std::uint32_t pol = tp.polarisation == sim::Polarisation::horizontal ? POLARIZATION_H : POLARIZATION_V;
    return e.polarization == pol && e.delivery_system == linux_system(tp.system) &&
           std::abs(double(e.symbol_rate) - tp.symbol_rate) <= 2e-3 * tp.symbol_rate &&
           std::abs(double(e.frequency_khz) - tp.frequency_khz) <= tolerance_khz;
}

std::string describe(const Entry& e)
{
    return e.channel + ", " + std::to_string(e.frequency_khz) + " kHz, " + std::to_string(e.symbol_rate) +
           " Sym/s, system " + std::to_string(e.delivery_system);
}

class ScanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        path_ = (std::filesystem::temp_directory_path() / ("orv7-scan-test-" + std::to_string(getpid()) + ".conf"))
                    .string();
        ScanOptions o;
        o.lnb = "EXTENDED";
        o.satellites = "0";
        o.quiet = true;
        o.channel_file = path_;
        testing::internal::CaptureStdout();  // the table
        status_ = run_scan(GlobalOptions{}, o);
        testing::internal::GetCapturedStdout();
        entries_ = read_channel_file(path_);
        std::filesystem::remove(path_);
    }

    static inline std::string path_;
    static inline int status_ = -1;
    static inline std::vector<Entry> entries_;
};

TEST_F(ScanTest, FindsEveryTransponderWithAMarginAndNothingElse)
{
    ASSERT_EQ(status_, 0);
    const auto sky = default_sky(GlobalOptions{}.seed);
    const std::vector<OnTheSky> sat = first_satellite(*sky);
    std::size_t wanted = 0;
    for (const OnTheSky& s : sat) {
        if (s.tp->symbol_rate < 2000000 || s.margin_db < 1.0)
            continue;
        ++wanted;
        EXPECT_EQ(std::count_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return is_transponder(e, *s.tp, sky->lnb); }),
                  1)
            << "wanted " << s.tp->name << " " << s.tp->frequency_khz << " kHz, " << s.tp->symbol_rate
            << " Sym/s, margin " << s.margin_db << " dB";
    }
    EXPECT_GT(wanted, 50u) << "the satellite has fewer transponders than the scan table gives it";
    for (const Entry& e : entries_) {
        EXPECT_TRUE(
            std::any_of(sat.begin(), sat.end(), [&](const OnTheSky& s) { return is_transponder(e, *s.tp, sky->lnb); }))
            << "found " << describe(e) << ": not on the satellite";
        EXPECT_EQ(e.lnb, "EXTENDED");
        EXPECT_EQ(e.satellite, 0u);
    }
}

// Each entry as a user would give it to `orv7 tune`: RF, polarisation, symbol rate, delivery system,
// LNB and switch input from the file.
TEST_F(ScanTest, EachEntryOfTheChannelFileLocksWithTune)
{
    ASSERT_FALSE(entries_.empty());
    for (const Entry& e : entries_) {
        SCOPED_TRACE(describe(e));
        TuneOptions t;
        t.frequency = std::to_string(e.frequency_khz) + "kHz";
        t.polarisation = e.polarization == POLARIZATION_H ? "H" : "V";
        t.symbol_rate = std::to_string(e.symbol_rate);
        t.delivery_system = e.delivery_system == SYS_DVBS2 ? "DVBS2" : "DVBS";
        t.lnb = e.lnb;
        t.satellite = e.satellite;
        t.once = true;
        testing::internal::CaptureStdout();
        const int status = run_tune(GlobalOptions{}, t);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 0) << said;
        EXPECT_NE(said.find("Lock"), std::string::npos) << said;
    }
}

}  // namespace
}  // namespace orv7::tool
