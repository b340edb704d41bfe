// The tool's satellite equipment on each kind of installation the simulator models, as a user runs it:
// tune and scan through a committed, an uncommitted and a tone-burst switch, through a single-cable
// router (a bank's scan, each find tuned again, two receivers on two user bands at once), and serve's
// dish equipment with the file that says what is on the cable.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/fuse/fuse_mount.h"
#include "tests/support/temp_dir.h"
#include "tools/orv7/cable_file.h"
#include "tools/orv7/cli.h"
#include "tools/orv7/options.h"

namespace orv7::tool {
namespace {

struct Outcome {
    int status = -1;
    std::string out;  // stdout, then what was wrong
};

// Parses and runs as main does: a bad argument found at either step is status 2 with its message.
Outcome run(const std::vector<std::string>& words)
{
    std::vector<const char*> argv = {"orv7"};
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    const CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data());
    if (!line.command)
        return {line.status, line.out + line.err};
    Outcome r;
    testing::internal::CaptureStdout();
    try {
        r.status = run_command(*line.command);
    } catch (const UsageError& e) {
        r.status = 2;
        r.out = e.what();
    }
    r.out = testing::internal::GetCapturedStdout() + r.out;
    return r;
}

// Satellite A on the first input or position, B on the second. 11034 V is B's only (IF 1284 MHz in
// the EXTENDED LNB's low band), so a lock on it shows that the equipment routed B.
std::string scene(const std::string& installation)
{
    return R"({"seed": 5, "noise_dbm_hz": -150, )" + installation + R"(,
      "satellites": [
        {"name": "A", "transponders": [
          {"FREQUENCY": 11318000, "POLARIZATION": "VERTICAL", "DELIVERY_SYSTEM": "DVBS2", "SYMBOL_RATE": 27500000,
           "MODULATION": "PSK/8", "INNER_FEC": "3/4", "CN_DB": 12, "LEVEL_DBM": -45},
          {"FREQUENCY": 11538000, "POLARIZATION": "VERTICAL", "DELIVERY_SYSTEM": "DVBS2", "SYMBOL_RATE": 22000000,
           "MODULATION": "QPSK", "INNER_FEC": "2/3", "CN_DB": 11, "LEVEL_DBM": -45},
          {"FREQUENCY": 11250000, "POLARIZATION": "HORIZONTAL", "DELIVERY_SYSTEM": "DVBS", "SYMBOL_RATE": 27500000,
           "INNER_FEC": "5/6", "CN_DB": 12, "LEVEL_DBM": -45},
          {"FREQUENCY": 12188000, "POLARIZATION": "HORIZONTAL", "DELIVERY_SYSTEM": "DVBS2", "SYMBOL_RATE": 27500000,
           "MODULATION": "QPSK", "INNER_FEC": "3/4", "CN_DB": 11, "LEVEL_DBM": -45}]},
        {"name": "B", "transponders": [
          {"FREQUENCY": 11034000, "POLARIZATION": "VERTICAL", "DELIVERY_SYSTEM": "DVBS", "SYMBOL_RATE": 27500000,
           "INNER_FEC": "3/4", "CN_DB": 11, "LEVEL_DBM": -45}]}]})";
}

class SecTool : public ::testing::Test {
protected:
    std::string sky(const std::string& installation)
    {
        const std::string path = (dir_.path() / ("scene" + std::to_string(scenes_++) + ".json")).string();
        std::ofstream(path) << scene(installation);
        return path;
    }

    // The transponders a scan found: (RF MHz rounded, polarisation letter, satellite).
    static std::vector<std::tuple<long, std::string, int>> found(const std::string& json_text)
    {
        std::vector<std::tuple<long, std::string, int>> out;
        const nlohmann::json j = nlohmann::json::parse(json_text);
        for (const auto& t : j)
            out.emplace_back(std::lround(t["frequency"].get<double>() / 1000.0),
                             t["polarization"].get<std::string>().substr(0, 1), t["satellite"].get<int>());
        std::sort(out.begin(), out.end());
        return out;
    }

    test::TempDir dir_;
    int scenes_ = 0;
};

// What `tune 11034 --lnb EXTENDED --pol V --sr 27500 --sat 1` needs on each kind of switch: the Linux
// DVB tools' sequence (the committed command, then burst B) reaches a committed and a tone-burst switch;
// an uncommitted switch is named. The committed command alone leaves a tone-burst switch on A.
TEST_F(SecTool, TuneReachesTheSecondSatelliteOnEachKindOfSwitch)
{
    struct Case {
        const char* what;
        const char* installation;
        std::vector<std::string> switch_words;
        int status;
    };
    const Case cases[] = {
        {"committed switch", R"("switch": ["A", "B"])", {}, 0},
        {"tone-burst switch", R"("switch": {"type": "TONE_BURST", "inputs": ["A", "B"]})", {}, 0},
        {"uncommitted switch",
         R"("switch": {"type": "UNCOMMITTED", "inputs": ["A", "B"]})",
         {"--switch", "uncommitted"},
         0},
        {"tone-burst switch, burst named",
         R"("switch": {"type": "TONE_BURST", "inputs": ["A", "B"]})",
         {"--switch", "burst"},
         0},
        {"tone-burst switch, committed command only",
         R"("switch": {"type": "TONE_BURST", "inputs": ["A", "B"]})",
         {"--switch", "committed"},
         1},
        {"uncommitted switch, the tools' sequence",
         R"("switch": {"type": "UNCOMMITTED", "inputs": ["A", "B"]})",
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> words = {"--sky",  sky(c.installation),
                                          "tune",   "11034",
                                          "--lnb",  "EXTENDED",
                                          "--pol",  "V",
                                          "--sr",   "27500",
                                          "--sat",  "1",
                                          "--once", "--timeout",
                                          "1"};
        words.insert(words.end(), c.switch_words.begin(), c.switch_words.end());
        const Outcome r = run(words);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.out.find("Lock   (0x1f)") != std::string::npos, c.status == 0) << r.out;
    }
}

// A scan of both satellites' vertical low band finds each satellite's own transponders through each kind
// of switch, and the satellite column says which.
TEST_F(SecTool, ScanSeparatesTheSatellitesOnEachKindOfSwitch)
{
    struct Case {
        const char* what;
        const char* installation;
        const char* sw;
    };
    const Case cases[] = {
        {"committed", R"("switch": ["A", "B"])", "auto"},
        {"tone burst", R"("switch": {"type": "TONE_BURST", "inputs": ["A", "B"]})", "auto"},
        {"uncommitted", R"("switch": {"type": "UNCOMMITTED", "inputs": ["A", "B"]})", "uncommitted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = run({"--sky", sky(c.installation), "scan", "--lnb", "EXTENDED", "--sat", "all", "--pol", "V",
                               "--band", "low", "--switch", c.sw, "--quiet", "--json"});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(found(r.out),
                  (std::vector<std::tuple<long, std::string, int>>{{11034, "V", 1}, {11318, "V", 0}, {11538, "V", 0}}))
            << r.out;
    }
}

constexpr const char* k_router =
    R"("switch": ["A", "B"], "single_cable": {"user_bands_mhz": [1210, 1420, 1680, 2040]})";

// Without its user band nothing a scan does reaches the router's cable; with it, the bank's scan finds
// the bank's transponders and nothing else, and each tunes and locks through any user band.
TEST_F(SecTool, ASingleCableBankScansAndEachFindTunes)
{
    const std::string path = sky(k_router);
    const std::vector<std::string> bank_a_v_low = {"--sky", path, "scan",   "--lnb", "EXTENDED", "--sat", "0",
                                                   "--pol", "V",  "--band", "low",   "--quiet",  "--json"};
    Outcome r = run(bank_a_v_low);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(found(r.out).empty()) << r.out;

    std::vector<std::string> words = bank_a_v_low;
    words.insert(words.end(), {"--user-band", "2", "--user-band-freq", "1680"});
    r = run(words);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto finds = found(r.out);
    EXPECT_EQ(finds, (std::vector<std::tuple<long, std::string, int>>{{11318, "V", 0}, {11538, "V", 0}})) << r.out;
    EXPECT_NE(r.out.find("\"cnr_db\""), std::string::npos) << r.out;  // measured by tuning each once more

    for (const auto& [mhz, pol, sat] : finds)
        for (const auto& [band, freq] : {std::pair{"2", "1680"}, std::pair{"0", "1210"}}) {
            SCOPED_TRACE(std::to_string(mhz) + " through user band " + band);
            const Outcome t = run({"--sky", path, "tune", std::to_string(mhz), "--lnb", "EXTENDED", "--pol", pol,
                                   "--sr", mhz == 11538 ? "22000" : "27500", "--sat", std::to_string(sat),
                                   "--user-band", band, "--user-band-freq", freq, "--once", "--timeout", "1"});
            EXPECT_EQ(t.status, 0) << t.out;
            EXPECT_NE(t.out.find("Lock   (0x1f)"), std::string::npos) << t.out;
        }
    // Another bank (B, vertical, low band) holds satellite B's transponder.
    const Outcome b = run({"--sky", path, "tune", "11034", "--lnb", "EXTENDED", "--pol", "V", "--sr", "27500", "--sat",
                           "1", "--user-band", "1", "--user-band-freq", "1420", "--once", "--timeout", "1"});
    EXPECT_EQ(b.status, 0) << b.out;
}

// Two receivers on one cable, each with its user band, scan quarters at the same time: together they find
// what one receiver finds alone, each quarter once.
TEST_F(SecTool, TwoReceiversOnTwoUserBandsScanAtOnce)
{
    const std::string path = sky(k_router);
    const std::vector<std::string> both = {"--sky", path,  "scan",    "--lnb", "EXTENDED",
                                           "--sat", "all", "--quiet", "--json"};
    std::vector<std::string> one = both;
    one.insert(one.end(), {"--user-band", "1", "--user-band-freq", "1420"});
    std::vector<std::string> two = both;
    two.insert(two.end(), {"--devices", "2", "--user-band", "1,3", "--user-band-freq", "1420,2040"});
    const Outcome alone = run(one);
    const Outcome together = run(two);
    ASSERT_EQ(alone.status, 0) << alone.out;
    ASSERT_EQ(together.status, 0) << together.out;
    const std::vector<std::tuple<long, std::string, int>> expected = {
        {11034, "V", 1}, {11250, "H", 0}, {11318, "V", 0}, {11538, "V", 0}, {12188, "H", 0}};
    EXPECT_EQ(found(alone.out), expected) << alone.out;
    EXPECT_EQ(found(together.out), expected) << together.out;
}

TEST_F(SecTool, BadEquipmentOptionsAreRefusedBeforeAnythingIsTouched)
{
    struct Case {
        std::vector<std::string> words;
        const char* says;
    };
    const std::vector<std::string> tune = {"tune", "11034", "--lnb", "EXTENDED", "--pol", "V", "--sr", "27500"};
    const auto with = [](std::vector<std::string> w, std::initializer_list<const char*> more) {
        w.insert(w.end(), more.begin(), more.end());
        return w;
    };
    const Case cases[] = {
        {with(tune, {"--switch", "diseqc2"}), "--switch 'diseqc2': give auto, committed, uncommitted, burst"},
        {with(tune, {"--switch", "burst", "--sat", "2"}), "satellite 2: a tone-burst switch has inputs 0 to 1"},
        {with(tune, {"--switch", "cascade", "--sat", "16"}),
         "satellite 16: a cascade of DiSEqC switches has inputs 0 to 15"},
        {with(tune, {"--sat", "4"}), "satellite 4: a DiSEqC switch has inputs 0 to 3"},
        {with(tune, {"--user-band", "8", "--user-band-freq", "1420"}), "--user-band 8: give a user band 0 to 7"},
        {with(tune, {"--user-band", "1", "--user-band-freq", "2151"}), "--user-band-freq '2151': give the user band's"},
        {with(tune, {"--user-band", "1", "--user-band-freq", "1420.5"}), "in whole MHz"},
        {with(tune, {"--user-band", "1"}), "needs each user band with its frequency"},
        {with(tune, {"--user-band", "1", "--user-band-freq", "1420", "--sat", "2"}),
         "satellite 2: a single-cable router has inputs 0 to 1"},
        {with(tune, {"--user-band", "1", "--user-band-freq", "1420", "--switch", "uncommitted"}),
         "a single-cable router is the installation's only switch"},
        {with(tune, {"--user-band", "1,2", "--user-band-freq", "1420,1680"}), "tune uses one frontend"},
        {{"tune", "1284", "--if", "--sr", "27500", "--user-band", "1", "--user-band-freq", "1420"},
         "through a single-cable router give the RF frequency"},
        {{"scan", "--devices", "2", "--user-band", "1", "--user-band-freq", "1420"},
         "each receiver on a single cable needs a user band of its own"},
        {{"scan", "--devices", "2", "--user-band", "1,1", "--user-band-freq", "1420,1420"}, "is named twice"},
        {{"scan", "--sat", "2", "--switch", "burst"},
         "--sat '2': give a position of a tone-burst switch 0 to 1, or all"},
        {{"scan", "--mount", "/nonexistent", "--pol", "H", "--band", "low", "--user-band", "1", "--user-band-freq",
          "1420"},
         "leave --user-band out"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& w : c.words)
            line += w + " ";
        SCOPED_TRACE(line);
        const Outcome r = run(c.words);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

TEST(CableFile, ALineReadsBackAsItsFacts)
{
    const CableFacts facts{
        1, host::Polarisation::horizontal, host::Band::low, "UNIVERSAL", "auto", SEC_VOLTAGE_18, SEC_TONE_OFF};
    const std::string line = cable_line(facts);
    EXPECT_EQ(line, "satellite=1 polarization=HORIZONTAL band=LOW lnb=UNIVERSAL switch=auto voltage=18 tone=off\n");
    const CableFacts back = parse_cable_line(line);
    EXPECT_EQ(back.satellite, 1u);
    EXPECT_EQ(back.polarisation, host::Polarisation::horizontal);
    EXPECT_EQ(back.band, host::Band::low);
    EXPECT_EQ(back.lnb, "UNIVERSAL");
    EXPECT_EQ(back.voltage, SEC_VOLTAGE_18);
    EXPECT_EQ(cable_line(CableFacts{}), "voltage=off tone=off\n");
    EXPECT_FALSE(parse_cable_line("voltage=off tone=off later=1\n").polarisation);
    for (const char* bad : {"polarization=H", "band=MID", "voltage=12", "tone=maybe", "satellite=x"})
        EXPECT_THROW(parse_cable_line(bad), std::runtime_error) << bad;
}

// `orv7 serve` with the dish equipment: it puts the quarter on the cable and says so in the file
// "cable", and `scan --mount` finds the quarter's transponders and refuses a --pol or --band against it.
TEST_F(SecTool, ServeSetsTheEquipmentAndTheMountedScanChecksIt)
{
    const std::string path = sky(R"("switch": {"type": "TONE_BURST", "inputs": ["A", "B"]})");
    const std::filesystem::path mount = dir_.path() / "mnt";
    std::filesystem::create_directory(mount);
    std::atomic<int> served{-1};
    std::thread server([&] {
        const std::vector<std::string> words = {"--sky", path, "serve",  "--mount", mount.string(), "--sat",   "1",
                                                "--pol", "V",  "--band", "low",     "--lnb",        "EXTENDED"};
        std::vector<const char*> argv = {"orv7"};
        for (const std::string& w : words)
            argv.push_back(w.c_str());
        const CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data());
        served = line.command ? run_command(*line.command) : line.status;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    struct stat st {};
    while (::stat((mount / "adapter0/frontend0/bs_ctrl").c_str(), &st) != 0 && served < 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (served == 1) {
        server.join();
        GTEST_SKIP() << "no FUSE mount possible here";
    }
    std::string cable;
    std::getline(std::ifstream(mount / "adapter0/frontend0/cable"), cable);
    EXPECT_EQ(cable, "satellite=1 polarization=VERTICAL band=LOW lnb=EXTENDED switch=auto voltage=13 tone=off");

    const std::vector<std::string> scan = {"scan",  "--mount", mount.string(), "--lnb", "EXTENDED",
                                           "--sat", "1",       "--quiet",      "--json"};
    const auto with = [&scan](std::initializer_list<const char*> more) {
        std::vector<std::string> w = scan;
        w.insert(w.end(), more.begin(), more.end());
        return w;
    };
    const Outcome ok = run(with({"--pol", "V", "--band", "low"}));
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_EQ(found(ok.out), (std::vector<std::tuple<long, std::string, int>>{{11034, "V", 1}})) << ok.out;
    const Outcome pol = run(with({"--pol", "H", "--band", "low"}));
    EXPECT_EQ(pol.status, 2);
    EXPECT_NE(pol.out.find("--pol H contradicts what the serving process put on the cable"), std::string::npos)
        << pol.out;
    EXPECT_NE(pol.out.find("give --pol V"), std::string::npos) << pol.out;
    const Outcome band = run(with({"--pol", "V", "--band", "high"}));
    EXPECT_EQ(band.status, 2);
    EXPECT_NE(band.out.find("give --band low"), std::string::npos) << band.out;

    ASSERT_TRUE(host::unmount_lazily(mount));
    server.join();
    EXPECT_EQ(served, 0);
}

TEST(Serve, RefusesHalfTheDishEquipment)
{
    test::TempDir dir;
    for (const ServeOptions& o :
         {ServeOptions{.mount = dir.path().string(), .polarisation = "H"},
          ServeOptions{.mount = dir.path().string(), .band = "low"},
          ServeOptions{.mount = dir.path().string(), .polarisation = "H", .band = "mid"},
          ServeOptions{.mount = dir.path().string(), .polarisation = "H", .band = "high", .lnb = "C-BAND"}})
        EXPECT_THROW(run_serve({}, o, adapter_files), UsageError);
}

}  // namespace
}  // namespace orv7::tool
