// Scene files: what a good one gives, and that bad ones are refused with a message naming the file,
// the transponder and the problem.
#include "sim/scene.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sim/defaults.h"
#include "sim/physics.h"

namespace orv7::sim {
namespace {

// This gives each test a directory under the system temp path named after the running test, so
// tests do not share files. The destructor removes the directory and everything written to it,
// even when a check has failed.
class TempDir {
public:
    TempDir()
        : path_(std::filesystem::temp_directory_path() /
                ("orv7-scene-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name())))
    {
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    // This writes text to name inside the directory, replacing any earlier file of that name, and
    // returns the full path. The unnamed stream is closed, and so flushed, before the path is
    // returned.
    std::filesystem::path write(const std::string& name, const std::string& text) const
    {
        std::ofstream(path_ / name) << text;
        return path_ / name;
    }

private:
    std::filesystem::path path_;
};

// This scene parses cleanly. It has two satellites, both on the switch, and a stated cable on Hot
// Bird's horizontal high band. Hot Bird's first transponder gives FREQUENCY as a string of digits
// and leaves out system, modulation, roll-off, pilots, C/N and level. Its second transponder has a
// NAME and INNER_FEC "AUTO".
constexpr const char* k_good = R"({
  "seed": 11,
  "noise_dbm_hz": -140,
  "lnb": {"lo_error_khz": -800},
  "switch": ["Astra 19.2E", "Hot Bird 13E"],
  "cable": {"satellite": "Hot Bird 13E", "polarization": "HORIZONTAL", "band": "HIGH"},
  "satellites": [
    {"name": "Astra 19.2E", "transponders": [
      {"FREQUENCY": 11362000, "POLARIZATION": "HORIZONTAL", "DELIVERY_SYSTEM": "DVBS2", "SYMBOL_RATE": 22000000,
       "MODULATION": "PSK/8", "INNER_FEC": "2/3", "ROLLOFF": "35", "PILOT": "ON", "INVERSION": "OFF",
       "CN_DB": 11.5, "LEVEL_DBM": -48}]},
    {"name": "Hot Bird 13E", "transponders": [
      {"FREQUENCY": "12597000", "POLARIZATION": "HORIZONTAL", "SYMBOL_RATE": 27500000, "INNER_FEC": "3/4"},
      {"NAME": "weak one", "FREQUENCY": 12111000, "POLARIZATION": "VERTICAL", "DELIVERY_SYSTEM": "DVBS2",
       "SYMBOL_RATE": 29900000, "MODULATION": "QPSK", "INNER_FEC": "AUTO", "CN_DB": 2.0}]}
  ]
})";

TEST(Scene, AGoodSceneGivesItsSky)
{
    const Sky sky = parse_scene(k_good, "good.json");
    EXPECT_EQ(sky.seed, 11u);
    EXPECT_EQ(sky.noise_dbm_hz, -140);
    EXPECT_EQ(sky.lnb.lo_error_khz, -800);
    // Hot Bird is the second name in "switch", so the cable's port is its zero-based position, 1.
    EXPECT_EQ(sky.cable.port, 1u);
    EXPECT_EQ(sky.cable.polarisation, Polarisation::horizontal);
    EXPECT_EQ(sky.cable.band, Band::high);
    ASSERT_EQ(sky.satellites.size(), 2u);
    const Transponder& a = sky.satellites[0].transponders[0];
    EXPECT_EQ(a.frequency_khz, 11362000u);
    EXPECT_EQ(a.system, DeliverySystem::dvbs2);
    EXPECT_EQ(a.symbol_rate, 22000000u);
    EXPECT_EQ(a.modulation, Modulation::psk8);
    EXPECT_EQ(a.code_rate, CodeRate::r2_3);
    EXPECT_TRUE(a.pilots);
    EXPECT_EQ(a.cn_db, 11.5);
    EXPECT_EQ(a.level_dbm, -48);
    // Missing values: DVB-S with roll-off 0.35 and no pilots; C/N and level drawn from the seed.
    const Transponder& b = sky.satellites[1].transponders[0];
    EXPECT_EQ(b.system, DeliverySystem::dvbs);
    EXPECT_EQ(b.rolloff, Rolloff::r35);
    EXPECT_FALSE(b.pilots);
    // The drawn level must fall between -72 and -38 dBm.
    EXPECT_GE(b.level_dbm, -72);
    EXPECT_LE(b.level_dbm, -38);
    EXPECT_EQ(sky.satellites[1].transponders[1].name, "weak one");
    // The cable carries Hot Bird's horizontal high band: 12597 MHz at IF 12597 - 10600 + 0.8 MHz.
    const Cable cable = sky.signal(sky.cable);
    ASSERT_EQ(cable.carriers.size(), 1u);
    // Only Hot Bird's horizontal transponder is on this cable; the vertical one is not, which
    // gives one carrier. In kHz the IF is 12597000 - (10600000 - 800) = 1997800.
    EXPECT_DOUBLE_EQ(cable.carriers[0].frequency_khz, 1997800);
}

// Without a stated cable the satellite equipment decides; the switch's long form names its kind.
TEST(Scene, TheEquipmentDecidesTheCableUnlessTheSceneStatesIt)
{
    // k_good has a "cable" key, so the scene states the cable itself.
    EXPECT_EQ(parse_scene(k_good, "good.json").cable_control, CableControl::stated);
    // This is the switch's long form: an object with the kind, the inputs in port order and
    // whether it replies. There is no "cable" key, so the equipment controls the cable.
    const Sky sky = parse_scene(R"({"switch": {"type": "TONE_BURST", "inputs": ["B", "A"], "replies": false},
                                    "satellites": [{"name": "A"}, {"name": "B"}]})",
                                "burst.json");
    EXPECT_EQ(sky.cable_control, CableControl::equipment);
    EXPECT_EQ(sky.switch_kind, SwitchKind::tone_burst);
    EXPECT_FALSE(sky.switch_replies);
    // Inputs keep the order given, so "B" is port 0 and "A" is port 1.
    EXPECT_EQ(sky.switch_ports, (std::vector<std::string>{"B", "A"}));
    EXPECT_FALSE(sky.single_cable);
}

TEST(Scene, ASingleCableScene)
{
    // This has two user bands, one with a fractional MHz value. "banks" maps bank 0 to A
    // horizontal high and gives null for bank 1.
    const Sky sky = parse_scene(R"({"switch": ["B", "A"],
                                    "single_cable": {"user_bands_mhz": [1210, 1420.5], "bandwidth_mhz": 30,
                                                     "replies": false,
                                                     "banks": [{"satellite": "A", "polarization": "HORIZONTAL",
                                                                "band": "HIGH"}, null]},
                                    "satellites": [{"name": "A"}, {"name": "B"}]})",
                                "scr.json");
    ASSERT_TRUE(sky.single_cable);
    EXPECT_EQ(sky.cable_control, CableControl::equipment);
    EXPECT_EQ(sky.single_cable->user_bands_mhz, (std::vector<double>{1210, 1420.5}));
    EXPECT_EQ(sky.single_cable->bandwidth_mhz, 30);
    EXPECT_FALSE(sky.single_cable->replies);
    ASSERT_TRUE(sky.single_cable->banks[0]);
    EXPECT_EQ(sky.single_cable->banks[0]->port, 1u);  // A is on input 1
    EXPECT_EQ(sky.single_cable->banks[0]->polarisation, Polarisation::horizontal);
    EXPECT_EQ(sky.single_cable->banks[0]->band, Band::high);
    // Banks given as null, or beyond the end of the list, stay empty up to k_max_user_bands.
    for (std::size_t b = 1; b < k_max_user_bands; ++b)
        EXPECT_FALSE(sky.single_cable->banks[b]) << b;

    // Without "banks", EN 50494's: position (bit 2), horizontal (bit 1), high band (bit 0).
    const Sky standard = parse_scene(R"({"single_cable": {"user_bands_mhz": [1210]},
                                         "satellites": [{"name": "A"}, {"name": "B"}]})",
                                     "scr.json");
    // Bank 6 is 0b110, so position 1, horizontal and low band. With no "bandwidth_mhz" the
    // bandwidth is 40.
    ASSERT_TRUE(standard.single_cable->banks[6]);
    EXPECT_EQ(standard.single_cable->banks[6]->port, 1u);
    EXPECT_EQ(standard.single_cable->banks[6]->polarisation, Polarisation::horizontal);
    EXPECT_EQ(standard.single_cable->banks[6]->band, Band::low);
    EXPECT_EQ(standard.single_cable->bandwidth_mhz, 40);
}

TEST(Scene, DefaultsAreSeededAndRepeatable)
{
    const Sky one = parse_scene(k_good, "a");
    const Sky two = parse_scene(k_good, "b");
    std::string other = k_good;
    // The search string "\"seed\": 11" is exactly ten characters, so only it is replaced and only
    // the seed changes.
    other.replace(other.find("\"seed\": 11"), 10, "\"seed\": 12");
    const Sky three = parse_scene(other, "c");
    // satellites[1].transponders[0] is Hot Bird's first transponder, whose C/N and level are drawn
    // from the seed.
    const Transponder& t1 = one.satellites[1].transponders[0];
    EXPECT_EQ(t1.cn_db, two.satellites[1].transponders[0].cn_db);
    EXPECT_EQ(t1.level_dbm, two.satellites[1].transponders[0].level_dbm);
    // Seed 12 must give a different drawn level.
    EXPECT_NE(t1.level_dbm, three.satellites[1].transponders[0].level_dbm);
}

TEST(Scene, ADirectIfScene)
{
    // A direct-IF scene lists transponders at IF frequencies, here 1200000 kHz, with no
    // satellites. They are kept in if_transponders.
    const Sky sky = parse_scene(R"({"seed": 3, "direct_if": [
        {"FREQUENCY": 1200000, "DELIVERY_SYSTEM": "DVBS", "SYMBOL_RATE": 27500000, "INNER_FEC": "7/8",
         "CN_DB": 9, "LEVEL_DBM": -40}]})",
                                "if.json");
    EXPECT_TRUE(sky.direct_if);
    ASSERT_EQ(sky.if_transponders.size(), 1u);
    EXPECT_EQ(sky.if_transponders[0].code_rate, CodeRate::r7_8);
}

TEST(Scene, BadContentIsRefusedWithFileTransponderAndProblem)
{
    TempDir dir;
    // tp has no closing brace, so scene() can append keys to the second transponder only. The
    // first transponder is always good, so each message must point at transponder 2.
    const std::string tp = R"({"FREQUENCY": 11362000, "POLARIZATION": "HORIZONTAL", "SYMBOL_RATE": 22000000)";
    auto scene = [&](const std::string& extra) {
        return R"({"satellites": [{"name": "Sat", "transponders": [)" + tp + "}, " + tp + extra + "}]}]}";
    };
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> expect;
    };
    // Each case pairs a scene text with the fragments its message must contain. A bare 11362 in
    // FREQUENCY reads as MHz given in a kHz field, and 31e3081 overflows a double.
    const Case cases[] = {
        {"unknown key",
         scene(R"(, "SYMBOLRATE": 1)"),
         {"satellite \"Sat\", transponder 2", "unknown key \"SYMBOLRATE\""}},
        {"wrong type", scene(R"(, "CN_DB": "high")"), {"transponder 2", "CN_DB must be a number"}},
        {"unknown spelling", scene(R"(, "MODULATION": "8PSK")"), {"transponder 2", "MODULATION \"8PSK\"", "PSK/8"}},
        {"impossible code rate",
         scene(R"(, "DELIVERY_SYSTEM": "DVBS2", "INNER_FEC": "7/8")"),
         {"transponder 2", "INNER_FEC 7/8"}},
        {"impossible modulation",
         scene(R"(, "DELIVERY_SYSTEM": "DVBS", "MODULATION": "APSK/16")"),
         {"transponder 2", "does not exist in DVB-S"}},
        {"impossible symbol rate",
         R"({"satellites": [{"name": "Sat", "transponders": [{"FREQUENCY": 11362000,
            "POLARIZATION": "VERTICAL", "SYMBOL_RATE": 0}]}]})",
         {"transponder 1 (FREQUENCY 11362000)", "SYMBOL_RATE 0"}},
        {"frequency in MHz", scene(R"(, "FREQUENCY": 11362)"), {"transponder 2", "give it in kHz"}},
        {"negative number", scene(R"(, "FREQUENCY": -5)"), {"transponder 2", "whole number"}},
        {"missing polarisation",
         R"({"satellites": [{"name": "Sat", "transponders": [{"FREQUENCY": 11362000,
            "SYMBOL_RATE": 22000000}]}]})",
         {"transponder 1", "POLARIZATION is missing"}},
        {"circular", scene(R"(, "POLARIZATION": "LEFT")"), {"transponder 2", "circular"}},
        {"C/N out of range", scene(R"(, "CN_DB": 99)"), {"transponder 2", "CN_DB 99"}},
        {"unknown scene key", R"({"satelites": []})", {"unknown key \"satelites\""}},
        {"cable on a satellite not on the switch",
         R"({"switch": ["Sat"], "cable": {"satellite": "Other"}, "satellites": [{"name": "Sat"}, {"name": "Other"}]})",
         {"cable.satellite \"Other\""}},
        {"a switch of an unknown kind",
         R"({"switch": {"type": "DISEQC_1.2", "inputs": ["Sat"]}, "satellites": [{"name": "Sat"}]})",
         {"switch.type \"DISEQC_1.2\"", "COMMITTED, UNCOMMITTED or TONE_BURST"}},
        {"a tone-burst switch with three inputs",
         R"({"switch": {"type": "TONE_BURST", "inputs": ["A", "B", "C"]},
             "satellites": [{"name": "A"}, {"name": "B"}, {"name": "C"}]})",
         {"1 to 2 switch inputs"}},
        {"a switch without inputs",
         R"({"switch": {"type": "COMMITTED"}, "satellites": [{"name": "Sat"}]})",
         {"switch: \"inputs\" is missing"}},
        {"replies not a boolean",
         R"({"switch": {"inputs": ["Sat"], "replies": "yes"}, "satellites": [{"name": "Sat"}]})",
         {"switch.replies must be true or false"}},
        {"single cable with a stated cable",
         R"({"single_cable": {"user_bands_mhz": [1210]}, "cable": {}, "satellites": [{"name": "Sat"}]})",
         {"a single-cable scene has no \"cable\""}},
        {"single cable with a switch kind",
         R"({"single_cable": {"user_bands_mhz": [1210]}, "switch": {"type": "UNCOMMITTED", "inputs": ["Sat"]},
             "satellites": [{"name": "Sat"}]})",
         {"only switch"}},
        {"single cable without user bands",
         R"({"single_cable": {}, "satellites": [{"name": "Sat"}]})",
         {"\"user_bands_mhz\" is missing"}},
        {"nine user bands",
         R"({"single_cable": {"user_bands_mhz": [1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800]},
             "satellites": [{"name": "Sat"}]})",
         {"1 to 8 centre frequencies"}},
        {"a user band off the cable",
         R"({"single_cable": {"user_bands_mhz": [1210, 2400]}, "satellites": [{"name": "Sat"}]})",
         {"single_cable.user_bands_mhz[1] 2400", "outside the cable's IF band"}},
        {"a bank on a satellite not on the switch",
         R"({"switch": ["Sat"], "single_cable": {"user_bands_mhz": [1210], "banks": [{"satellite": "Other"}]},
             "satellites": [{"name": "Sat"}, {"name": "Other"}]})",
         {"single_cable.banks[0].satellite \"Other\" is on no switch input"}},
        {"a bank with an unknown band",
         R"({"single_cable": {"user_bands_mhz": [1210], "banks": [null, {"band": "MIDDLE"}]},
             "satellites": [{"name": "Sat"}]})",
         {"single_cable.banks[1].band \"MIDDLE\"", "LOW or HIGH"}},
        {"single cable on a direct-IF scene",
         R"({"direct_if": [], "single_cable": {}})",
         {"direct-IF scene has no \"single_cable\""}},
        {"not JSON", "{\"seed\": 1,", {"not valid JSON"}},
        {"number beyond a double", "{\"seed\": 31e3081}", {"not valid JSON", "number overflow"}},
        {"direct IF with an LNB", R"({"direct_if": [], "lnb": {}})", {"direct-IF scene has no \"lnb\""}},
        {"missing scan table",
         R"({"satellites": [{"name": "Sat", "scan_table": "No-Such-Sat-1.0E"}]})",
         {"satellite \"Sat\"", "No-Such-Sat-1.0E", "no such scan table"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rewrites bad.json in the test's directory and loads it through load_scene, so
        // the file path is part of every message.
        const auto file = dir.write("bad.json", c.text);
        try {
            load_scene(file);
            ADD_FAILURE() << "accepted";
        } catch (const SkyError& e) {
            const std::string msg = e.what();
            // The message must start with the path followed by ": ".
            EXPECT_EQ(msg.rfind(file.string() + ": ", 0), 0u) << msg;
            for (const std::string& part : c.expect)
                EXPECT_NE(msg.find(part), std::string::npos) << "\"" << part << "\" not in: " << msg;
        }
    }
}

// Nesting that the reader took whole made every message walk the value (a few thousand levels
// overflowed the stack); it is refused before it is read, wherever it is.
TEST(Scene, DeepNestingIsRefusedBeforeItIsRead)
{
    // nested(n, inner) wraps inner in n '[' and n ']'. For example, nested(2, "1") is "[[1]]".
    const auto nested = [](std::size_t levels, const std::string& inner) {
        return std::string(levels, '[') + inner + std::string(levels, ']');
    };
    struct Case {
        const char* what;
        std::string text;
    };
    // The object around "seed" counts as one level, so nested(16, "1") reaches 17, one past the
    // limit of 16. The 2000 '{' are unbalanced, yet the expected message is the depth one, so
    // depth is checked before the JSON is taken as invalid.
    const Case cases[] = {
        {"a thousand levels as a value", "{\"seed\": " + nested(1000, "") + "}"},
        {"half a million levels", "{\"seed\": " + nested(500000, "") + "}"},
        {"objects in a transponder list",
         R"({"satellites": [{"name": "X", "transponders": [)" + std::string(2000, '{') + "}]}]}"},
        {"seventeen levels", "{\"seed\": " + nested(16, "1") + "}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            parse_scene(c.text, "deep.json");
            ADD_FAILURE() << "accepted";
        } catch (const SkyError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("deep.json: line 1: arrays and objects nest deeper than 16", 0), 0u)
                << e.what();
        }
    }
    // Brackets in strings are text, and the deepest scene there is reads as before.
    EXPECT_NO_THROW(parse_scene(R"({"seed": 1, "satellites": [{"name": "[[[[[[[[[[[[[[[[[[[[{{{{{{{{{{{{{{{{{{"}]})",
                                "brackets.json"));
    EXPECT_NO_THROW(parse_scene(R"({"seed": 1, "satellites": [{"name": "\"[[[[[[[[[[[[[[[[[[[[[[["}]})", "q.json"));
    EXPECT_NO_THROW(parse_scene(k_good, "good.json"));
}

// Whatever the file holds, a message shows a few dozen bytes of it: a megabyte string, key or name is
// cut short (a 50 MB one took seconds and hundreds of megabytes to report), and so is the text the
// JSON reader quotes.
TEST(Scene, AMessageShowsOnlyTheHeadOfALongValue)
{
    // big is 65536 bytes. many is "1" followed by 10000 ", 1", an array of 10001 numbers.
    const std::string big(1 << 16, 'x');
    std::string many = "1";
    for (int i = 0; i < 10000; ++i)
        many += ", 1";
    struct Case {
        const char* what;
        std::string text;
        std::string expect;
    };
    // Each case must give a message shorter than 400 bytes that still shows the head of the
    // offending text.
    const Case cases[] = {
        {"a string for a number", R"({"seed": ")" + big + "\"}", "seed must be a whole number, got \"xxxx"},
        {"a long key", R"({")" + big + "\": 1}", "unknown key \"xxxx"},
        {"a long spelling",
         R"({"satellites": [{"name": "S", "transponders": [{"FREQUENCY": 11362000, "MODULATION": ")" + big + "\"}]}]}",
         "MODULATION \"xxxx"},
        {"a long satellite name twice", R"({"satellites": [{"name": ")" + big + R"("}, {"name": ")" + big + "\"}]}",
         "satellite 2: the name \"xxxx"},
        {"a long name on the switch", R"({"switch": [")" + big + R"("], "satellites": [{"name": "S"}]})",
         "no satellite is named \"xxxx"},
        {"a long array", R"({"satellites": [[)" + many + "]]}", "satellite 1 must be an object"},
        {"a long scan table", R"({"satellites": [{"name": "S", "scan_table": ")" + big + "\"}]}",
         "is longer than any path"},
        {"an unterminated string", R"({"seed": ")" + big, "not valid JSON"},
        {"a long string of many lines", R"({"seed": [")" + big + "\", \"\\n\", {\"a\": \"" + big + "\"}]}",
         "seed must be a whole number, got [\"xxx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            parse_scene(c.text, "long.json");
            ADD_FAILURE() << "accepted";
        } catch (const SkyError& e) {
            const std::string msg = e.what();
            // The bound holds even when the offending value is 65536 bytes, or appears twice as
            // with the two long satellite names.
            EXPECT_LT(msg.size(), 400u) << msg.substr(0, 400);
            EXPECT_NE(msg.find(c.expect), std::string::npos) << msg.substr(0, 400);
        }
    }
    // A cut never splits a character: the head of a string of two-byte characters is whole characters.
    std::string accents;
    // With UTF-8 narrow literals each é is the two bytes 0xC3 0xA9. A cut in the middle of one
    // would leave 0xC3 right before the closing quote, and the final check rejects that.
    for (int i = 0; i < 100; ++i)
        accents += "\u00e9";
    try {
        parse_scene(R"({"seed": "a)" + accents + "\"}", "utf8.json");
        ADD_FAILURE() << "accepted";
    } catch (const SkyError& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("got \"a\u00e9\u00e9"), std::string::npos) << msg;
        EXPECT_EQ(msg.find("\xc3\""), std::string::npos) << msg;
    }
}

// A file name that is no scene file: a directory, or a device that never ends.
TEST(Scene, ReadsNoFurtherThanASceneCanGo)
{
    struct Case {
        const char* file;
        const char* expect;
    };
    // /dev/zero never reaches end of file, so reading must stop at the 4 MiB bound, and "/" is a
    // directory. Each message must begin with the path and the reason.
    for (const Case& c : {Case{"/dev/zero", "/dev/zero: larger than 4 MiB"}, Case{"/", "/: is a directory"}}) {
        SCOPED_TRACE(c.file);
        try {
            load_scene(c.file);
            ADD_FAILURE() << "accepted";
        } catch (const SkyError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.expect, 0), 0u) << e.what();
        }
    }
}

TEST(Scene, AMissingFileIsNamed)
{
    try {
        load_scene("/nonexistent/scene.json");
        // FAIL() ends the test if load_scene returns without throwing.
        FAIL();
    } catch (const SkyError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/scene.json: cannot be opened"), std::string::npos);
    }
}

// An LNB with one oscillator gives it for both bands (C band: 5150 MHz, above the band it converts);
// oscillators in the wrong order are refused.
TEST(Scene, AnLnbWithOneOscillator)
{
    const Sky sky = parse_scene(R"({"lnb": {"lo_low_mhz": 5150, "lo_high_mhz": 5150, "switch_mhz": 5200},
                                    "satellites": [{"name": "C"}]})",
                                "c.json");
    // With both oscillators at 5150 MHz, the low and high bands must report the same oscillator in
    // kHz.
    EXPECT_EQ(sky.lnb.lo_khz(Band::low), sky.lnb.lo_khz(Band::high));
    // A low-band oscillator above the high-band one, 5750 against 5150 MHz, is refused.
    EXPECT_THROW(
        parse_scene(R"({"lnb": {"lo_low_mhz": 5750, "lo_high_mhz": 5150}, "satellites": [{"name": "C"}]})", "c.json"),
        SkyError);
}

TEST(Scene, ASatelliteFromTheScanTables)
{
    // The satellite takes its transponders from the Astra-28.2E scan table. The cable states only
    // polarization and band, and must still carry at least one carrier.
    const Sky sky = parse_scene(R"({"seed": 5, "satellites": [{"name": "Astra", "scan_table": "Astra-28.2E"}],
                                    "cable": {"polarization": "HORIZONTAL", "band": "HIGH"}})",
                                "astra.json");
    ASSERT_EQ(sky.satellites.size(), 1u);
    EXPECT_GT(sky.satellites[0].transponders.size(), 50u);
    EXPECT_FALSE(sky.signal(sky.cable).carriers.empty());
}

}  // namespace
}  // namespace orv7::sim
