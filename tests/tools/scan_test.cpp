// orv7 scan end to end on the default dish: the whole first satellite (Astra 28.2E, four quarters behind
// an EXTENDED LNB) scanned through the adapter's control files on the simulated chip. Its channel file
// holds every transponder the sky lets through with a margin, each where the satellite has it, and
// nothing else; and each of its entries, read back with libdvbv5, locks when `orv7 tune` tunes it.
// Last, one quarter of a fixed cable scanned through the files a real `orv7 serve` mounts.
#include <gtest/gtest.h>
#include <libdvbv5/dvb-file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

#include "host/fuse/fuse_mount.h"
#include "host/fuse/fuse_server.h"
#include "host/scan/lnb.h"
#include "sim/acquisition.h"
#include "sim/physics.h"
#include "tests/support/fake_control_file.h"
#include "tests/support/temp_dir.h"
#include "tools/orv7/commands.h"
#include "tools/orv7/session.h"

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
// within the LNB's oscillator error plus the carrier loop's remaining error (up to 1e-3 of the rate)
// and a step of the derotator's read-back (2 kHz).
bool is_transponder(const Entry& e, const sim::Transponder& tp, const sim::Lnb& lnb)
{
    const double tolerance_khz = std::abs(lnb.lo_error_khz) + 1e-6 * tp.symbol_rate + 2.0;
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

// A scene whose cable carries one quarter, fixed whatever the chip asks for: Sat's horizontal high band.
// The vertical and low-band transponders are not on the cable.
constexpr const char* k_cable_scene = R"({"seed": 3,
 "lnb": {"lo_low_mhz": 9750, "lo_high_mhz": 10600, "switch_mhz": 11700, "lo_error_khz": 300},
 "cable": {"satellite": "Sat", "polarization": "HORIZONTAL", "band": "HIGH"},
 "satellites": [{"name": "Sat", "transponders": [
   {"FREQUENCY": 12090000, "POLARIZATION": "HORIZONTAL", "DELIVERY_SYSTEM": "DVBS2", "SYMBOL_RATE": 22000000,
    "MODULATION": "PSK/8", "INNER_FEC": "2/3", "CN_DB": 14},
   {"FREQUENCY": 12515000, "POLARIZATION": "HORIZONTAL", "DELIVERY_SYSTEM": "DVBS2", "SYMBOL_RATE": 30000000,
    "MODULATION": "QPSK", "INNER_FEC": "3/4", "CN_DB": 14},
   {"FREQUENCY": 12226000, "POLARIZATION": "HORIZONTAL", "DELIVERY_SYSTEM": "DVBS", "SYMBOL_RATE": 27500000,
    "MODULATION": "QPSK", "INNER_FEC": "3/4", "CN_DB": 14},
   {"FREQUENCY": 12300000, "POLARIZATION": "VERTICAL", "DELIVERY_SYSTEM": "DVBS2", "SYMBOL_RATE": 27500000,
    "MODULATION": "QPSK", "INNER_FEC": "3/4", "CN_DB": 14},
   {"FREQUENCY": 11200000, "POLARIZATION": "HORIZONTAL", "DELIVERY_SYSTEM": "DVBS", "SYMBOL_RATE": 27500000,
    "MODULATION": "QPSK", "INNER_FEC": "3/4", "CN_DB": 14}]}]})";

// `orv7 scan --mount` through the files of a real `orv7 serve` mounted in a temporary directory, and the
// same quarter scanned in process: both find the cable's transponders, each where the satellite has it.
class MountedScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(scene_) << k_cable_scene;
        global_.sky_file = scene_.string();
    }

    // The scan's channel file, or nothing when the scan failed.
    std::vector<Entry> scan(ScanOptions o)
    {
        o.polarisation = "H";
        o.band = "high";
        o.quiet = true;
        o.channel_file = (dir_.path() / "channels.conf").string();
        testing::internal::CaptureStdout();
        status_ = run_scan(global_, o);
        table_ = testing::internal::GetCapturedStdout();
        std::vector<Entry> entries = read_channel_file(o.channel_file);
        std::filesystem::remove(o.channel_file);
        return entries;
    }

    // The transponders on the cable inside the quarter the scan covers; each found exactly once, and
    // nothing else.
    void expect_the_cable(const std::vector<Entry>& entries)
    {
        const auto sky = load_sky(scene_.string(), global_.seed);
        std::size_t wanted = 0;
        for (const sim::Transponder& tp : sky->satellite_on(0)->transponders) {
            if (tp.polarisation != sim::Polarisation::horizontal || tp.frequency_khz < 11800000)
                continue;
            ++wanted;
            EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                    [&](const Entry& e) { return is_transponder(e, tp, sky->lnb); }),
                      1)
                << "wanted " << tp.frequency_khz << " kHz";
        }
        EXPECT_EQ(wanted, 3u);
        EXPECT_EQ(entries.size(), wanted);
    }

    test::TempDir dir_;
    std::filesystem::path scene_ = dir_.path() / "scene.json";
    std::filesystem::path mount_ = dir_.path() / "mnt";
    GlobalOptions global_;
    int status_ = -1;
    std::string table_;
};

TEST_F(MountedScanTest, FindsTheCablesTranspondersAsTheInProcessScan)
{
    const std::vector<Entry> in_process = scan({});
    ASSERT_EQ(status_, 0) << table_;
    expect_the_cable(in_process);

    std::filesystem::create_directory(mount_);
    std::atomic<int> served{-1};
    std::thread server([&] { served = run_serve(global_, {.mount = mount_.string(), .devices = 1}, adapter_files); });
    // The mount lives outside virtual time: it is waited for on the real clock, with a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    struct stat st {};
    while (::stat((mount_ / "adapter0/frontend0/bs_ctrl").c_str(), &st) != 0 && served < 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (served == 1) {
        server.join();
        GTEST_SKIP() << "no FUSE mount possible here";
    }

    ScanOptions o;
    o.mount = mount_.string();
    const std::vector<Entry> mounted = scan(o);
    EXPECT_EQ(status_, 0) << table_;
    expect_the_cable(mounted);
    // Nothing here tunes them again: C/N and signal are what the serving adapter measured (bs_quality).
    EXPECT_EQ(table_.find("      -      -\n"), std::string::npos) << table_;

    o.json = true;
    scan(o);
    EXPECT_NE(table_.find("\"cnr_db\":"), std::string::npos) << table_;
    EXPECT_NE(table_.find("\"symbol_rate\""), std::string::npos) << table_;

    // Another adapter than the one served: no bs_ctrl there.
    o.adapter = 1;
    o.polarisation = "H";
    o.band = "high";
    try {
        run_scan(global_, o);
        ADD_FAILURE() << "scanned through adapter1";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no bs_ctrl in"), std::string::npos) << e.what();
    }
    ASSERT_TRUE(host::unmount_lazily(mount_));
    server.join();
    EXPECT_EQ(served, 0);
}

}  // namespace
}  // namespace orv7::tool

namespace orv7::tool {
namespace {

// A bs_ctrl whose server takes a read and does not answer it until released: a hung or hostile server.
class HeldCtrl : public host::ControlFile {
public:
    const std::string& name() const override { return name_; }
    unsigned mode() const override { return 0644; }
    ssize_t read(char* buf, std::size_t count, off_t* pos) override
    {
        std::unique_lock lk(m_);
        ++reads_;
        cv_.notify_all();
        cv_.wait(lk, [this] { return released_; });
        const std::string line = "1 0 0 \n";
        const std::size_t n = *pos >= static_cast<off_t>(line.size()) ? 0 : std::min(count, line.size());
        std::memcpy(buf, line.data(), n);
        *pos += static_cast<off_t>(n);
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char*, std::size_t count, off_t*) override { return static_cast<ssize_t>(count); }

    void await_read()
    {
        std::unique_lock lk(m_);
        cv_.wait(lk, [this] { return reads_ > 0; });
    }
    void release()
    {
        std::lock_guard lk(m_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::string name_ = "bs_ctrl";
    std::mutex m_;
    std::condition_variable cv_;
    int reads_ = 0;
    bool released_ = false;
};

// No signal of the process waits for delivery: the handler of the last one has run.
bool no_signal_pending(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string key, value; status >> key >> value;)
        if ((key == "SigPnd:" || key == "ShdPnd:") && value.find_first_not_of('0') != std::string::npos)
            return false;
    return true;
}

// `scan --mount` on a server that leaves a call unanswered: the first Ctrl-C asks the scan to stop, the
// second ends the process as soon as the kernel lets the stuck call go (a call the server has taken is
// waited out, even by SIGKILL), instead of polling on. The scan's calls run beside the thread that takes
// the signals; on that thread itself both signals waited behind the call, and the tool went on.
TEST(MountedScanOfAHungServer, ASecondSignalEndsTheProcess)
{
    test::TempDir dir;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(go[1]);
        char c = 0;
        if (::read(go[0], &c, 1) != 1)
            ::_exit(3);
        ScanOptions o;
        o.mount = dir.path().string();
        o.polarisation = "H";
        o.band = "low";
        o.quiet = true;
        ::_exit(run_scan({}, o));
    }
    ::close(go[0]);
    auto ctrl = std::make_shared<HeldCtrl>();
    std::optional<host::FuseServer> server;
    try {
        server.emplace(dir.path(),
                       std::vector<host::ServedFile>{
                           {"adapter0/frontend0", ctrl},
                           {"adapter0/frontend0", std::make_shared<test::FakeControlFile>("bs_info", 0644)}});
    } catch (const host::FuseError& e) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        if (e.unavailable())
            GTEST_SKIP() << "no FUSE mount possible here";
        throw;
    }
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    ctrl->await_read();
    // Each signal is sent once the last one's handler has run (two pending at once are one); a signal
    // that stays pending behind the stuck call is the fault, given up on after a few seconds.
    const auto handled = [child] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!no_signal_pending(child) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return no_signal_pending(child);
    };
    ::kill(child, SIGINT);
    EXPECT_TRUE(handled());
    ::kill(child, SIGINT);
    ctrl->release();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
}

}  // namespace
}  // namespace orv7::tool
