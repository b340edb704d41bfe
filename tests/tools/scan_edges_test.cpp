// orv7 scan at the ends of what it scans: a scene with one carrier on the cable, put where a band ends,
// where two bands meet or where the user's RF window ends. A carrier centred inside what was asked for is
// listed exactly once, wherever the sweep's windows fall; one centred outside is not listed. Then the
// default dish's first satellite: every transponder `orv7 tune` locks is in the scan's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/sky.h"
#include "tests/support/temp_dir.h"
#include "tools/orv7/commands.h"
#include "tools/orv7/options.h"
#include "tools/orv7/session.h"

namespace orv7::tool {
namespace {

// One horizontal DVB-S carrier of 27.5 MSym/s (roll-off 0.35: 37.1 MHz wide) at the frequency, kHz, with
// a universal LNB of 9750/10600 MHz without oscillator error.
std::string one_carrier_scene(std::uint32_t frequency_khz)
{
    return R"({"seed": 5,
 "lnb": {"lo_low_mhz": 9750, "lo_high_mhz": 10600, "switch_mhz": 11700, "lo_error_khz": 0},
 "satellites": [{"name": "Sat", "transponders": [
   {"FREQUENCY": )" +
           std::to_string(frequency_khz) + R"(, "POLARIZATION": "HORIZONTAL", "DELIVERY_SYSTEM": "DVBS",
    "SYMBOL_RATE": 27500000, "MODULATION": "QPSK", "INNER_FEC": "3/4", "CN_DB": 14}]}]})";
}

// The scan's JSON array.
nlohmann::json scan_json_of(const GlobalOptions& global, ScanOptions o, int& status)
{
    o.quiet = true;
    o.json = true;
    testing::internal::CaptureStdout();
    status = run_scan(global, o);
    const std::string out = testing::internal::GetCapturedStdout();
    return nlohmann::json::parse(out, nullptr, false);
}

struct EdgeCase {
    const char* lnb;
    std::uint32_t frequency_khz;
    const char* freq_min;  // "" for none
    const char* freq_max;
    bool listed;
};

// EXTENDED: the low band ends at 11700 MHz (IF 1950 MHz), the high band starts above it (IF 1100 MHz).
// UNIVERSAL: the low band ends at 11800 MHz (IF 2050 MHz), the high band starts above it (IF 1200 MHz).
// The carriers at 11691 to 11699 (EXTENDED), 11792 to 11800 (UNIVERSAL) and 11758 below a window ending at
// 11765 MHz were cut by the last look of their band or window, and never found.
const EdgeCase k_edge_cases[] = {
    {"EXTENDED", 11690000, "", "", true},       {"EXTENDED", 11691000, "", "", true},
    {"EXTENDED", 11695000, "", "", true},       {"EXTENDED", 11699000, "", "", true},
    {"EXTENDED", 11700000, "", "", true},       {"EXTENDED", 11702000, "", "", true},
    {"EXTENDED", 11715000, "", "", true},       {"UNIVERSAL", 11792000, "", "", true},
    {"UNIVERSAL", 11796000, "", "", true},      {"UNIVERSAL", 11800000, "", "", true},
    {"UNIVERSAL", 11803000, "", "", true},      {"UNIVERSAL", 11815000, "", "", true},
    {"UNIVERSAL", 11758000, "", "11765", true}, {"UNIVERSAL", 11772000, "", "11765", false},
    {"EXTENDED", 11400000, "11405", "", false}, {"EXTENDED", 11410000, "11405", "", true},
    {"UNIVERSAL", 12690000, "", "", true},      {"EXTENDED", 10730000, "", "", true},
};

void PrintTo(const EdgeCase& c, std::ostream* os)
{
    *os << c.lnb << " " << c.frequency_khz << " kHz, window " << c.freq_min << " to " << c.freq_max;
}

class ScanEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(ScanEdges, ACarrierIsListedOnceWhenCentredInsideWhatWasAskedFor)
{
    const EdgeCase& c = GetParam();
    test::TempDir dir;
    const std::string scene = (dir.path() / "scene.json").string();
    std::ofstream(scene) << one_carrier_scene(c.frequency_khz);
    GlobalOptions global;
    global.sky_file = scene;
    ScanOptions o;
    o.lnb = c.lnb;
    o.polarisation = "H";
    o.freq_min = c.freq_min;
    o.freq_max = c.freq_max;
    int status = -1;
    const nlohmann::json found = scan_json_of(global, o, status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(found.is_array()) << found;
    std::size_t listed = 0;
    for (const nlohmann::json& t : found) {
        const double error_khz = std::abs(t.at("frequency").get<double>() - c.frequency_khz);
        EXPECT_LT(error_khz, 500) << t;
        listed += error_khz < 500 ? 1 : 0;
    }
    EXPECT_EQ(listed, c.listed ? 1u : 0u) << found;
}

INSTANTIATE_TEST_SUITE_P(OneCarrier, ScanEdges, ::testing::ValuesIn(k_edge_cases),
                         [](const ::testing::TestParamInfo<EdgeCase>& i) {
                             std::string name =
                                 std::string(i.param.lnb) + "_" + std::to_string(i.param.frequency_khz / 1000);
                             if (*i.param.freq_min != 0)
                                 name += std::string("_from_") + i.param.freq_min;
                             if (*i.param.freq_max != 0)
                                 name += std::string("_to_") + i.param.freq_max;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

// A lone vertical 27.5 MSym/s carrier on the low band behind a single-cable router (user band 2 at 1680
// MHz, 40 MHz wide), scanned through the router: found once wherever it lies. The router's user band
// dropped a carrier centred outside it even where the carrier reached into it, so a carrier 20 to 28 MHz
// above a look was not there for that look and cut by the band's lower edge at the next: holes about 9
// MHz wide every 36 MHz (IF 970 to 978 MHz, 1006 to 1014 MHz, ...).
class SingleCableScan : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(SingleCableScan, FindsALoneCarrierWhereverItLies)
{
    const std::uint32_t frequency_khz = GetParam();
    test::TempDir dir;
    const std::string scene = (dir.path() / "scene.json").string();
    std::string text = one_carrier_scene(frequency_khz);
    text.replace(text.find("HORIZONTAL"), 10, "VERTICAL");
    text.replace(text.find(R"("satellites")"), 0,
                 R"("switch": ["Sat"], "single_cable": {"user_bands_mhz": [1210, 1420, 1680, 2040]}, )");
    std::ofstream(scene) << text;
    GlobalOptions global;
    global.sky_file = scene;
    ScanOptions o;
    o.lnb = "EXTENDED";
    o.polarisation = "V";
    o.band = "low";
    o.sec.user_bands = {2u};
    o.sec.user_band_freqs = {"1680"};
    int status = -1;
    const nlohmann::json found = scan_json_of(global, o, status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(found.size(), 1u) << found;
    EXPECT_LT(std::abs(found[0].at("frequency").get<double>() - frequency_khz), 500) << found;
}

// IF 972, 976, 1010, 1046, 1082 and 1478 MHz lay in the holes; 990 and 1500 MHz did not.
INSTANTIATE_TEST_SUITE_P(LowBand, SingleCableScan,
                         ::testing::Values(10722000u, 10726000u, 10760000u, 10796000u, 10832000u, 11228000u, 10740000u,
                                           11250000u));

// Every transponder of the default dish's two satellites, tuned as a user tunes it with `orv7 tune`
// (its RF, polarisation, symbol rate and standard, the default LNB): each that locks is in the table of
// `orv7 scan --sat all`, with its polarisation, symbol rate and standard.
TEST(ScanOfTheDefaultDish, ListsEveryTransponderTuneLocks)
{
    int status = -1;
    ScanOptions o;
    o.satellites = "all";
    const nlohmann::json found = scan_json_of(GlobalOptions{}, o, status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(found.is_array());
    const auto sky = default_sky(GlobalOptions{}.seed);
    std::size_t locked = 0;
    for (unsigned sat = 0; sat < 2; ++sat)
        for (const sim::Transponder& tp : sky->satellite_on(sat)->transponders) {
            TuneOptions t;
            t.satellite = sat;
            t.frequency = std::to_string(tp.frequency_khz) + "kHz";
            t.polarisation = tp.polarisation == sim::Polarisation::horizontal ? "H" : "V";
            t.symbol_rate = std::to_string(tp.symbol_rate);
            t.delivery_system = tp.system == sim::DeliverySystem::dvbs2 ? "DVBS2" : "DVBS";
            t.once = true;
            t.json = true;
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            int tuned = -1;
            try {
                tuned = run_tune(GlobalOptions{}, t);
            } catch (const UsageError&) {
                tuned = 2;  // outside the LNB
            }
            testing::internal::GetCapturedStdout();
            testing::internal::GetCapturedStderr();
            if (tuned != 0)
                continue;
            ++locked;
            const std::string pol = tp.polarisation == sim::Polarisation::horizontal ? "HORIZONTAL" : "VERTICAL";
            const auto listed = std::count_if(found.begin(), found.end(), [&](const nlohmann::json& e) {
                return e.at("satellite") == sat && e.at("polarization") == pol &&
                       e.at("delivery_system") == t.delivery_system &&
                       std::abs(e.at("frequency").get<double>() - tp.frequency_khz) < 1000 &&
                       std::abs(e.at("symbol_rate").get<double>() - tp.symbol_rate) < 2e-3 * tp.symbol_rate;
            });
            EXPECT_EQ(listed, 1) << "tune locks sat " << sat << " " << tp.name << " " << tp.frequency_khz << " kHz "
                                 << t.polarisation << " " << tp.symbol_rate << " Sym/s " << t.delivery_system;
        }
    EXPECT_GT(locked, 100u);
}

}  // namespace
}  // namespace orv7::tool
