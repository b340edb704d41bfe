// Racing users: two boards in one process, each frontend used at once by several threads that open,
// tune, read properties and status, wait for events, start and stop blind scans through bs_ctrl, read
// bs_info and bs_progress, close, interrupt each other and release and re-attach the frontend, in a
// seeded random order, in virtual time. Every answer must be one the call may give, nothing of one
// board may show on the other, and the run must end. Then the DVB core's fault classes one by one, as
// small fixed scenarios.
//
// The longer run is one command (the figures go to stdout):
//   ORV7_RACE_ITERATIONS=100000 build/tsan/tests/orv7_e2e_tests --gtest_filter='RacingUsers*'
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "adapter/orv7_drv.h"
#include "host/dvbcore/frontend_node.h"
#include "host/scan/proc_control_file.h"
#include "kernel/clock.h"
#include "kernel/delay.h"
#include "kernel/errno.h"
#include "kernel/kthread.h"
#include "kernel/proc_fs.h"
#include "kernel/sched.h"
#include "tests/e2e/support/e2e_test.h"

namespace orv7::test {
namespace {

using namespace std::chrono_literals;
using sim::CodeRate;
using sim::DeliverySystem;
using sim::Modulation;

// A board under a sky of its own: the two skies' carriers lie in IF ranges 800 MHz apart, so a result,
// a cached frequency or a sweep position of one board is never mistaken for the other's.
class Device {
public:
    Device(E2eTest& test, int index, std::vector<sim::Transponder> sky, std::uint32_t scan_lo_mhz,
           std::uint32_t scan_hi_mhz)
        : index_(index), sky_(sky), scan_lo_mhz_(scan_lo_mhz), scan_hi_mhz_(scan_hi_mhz),
          board_(test.board(direct_if_sky(std::move(sky), 10 + index), options(index))),
          dir_name_("orv7_race" + std::to_string(index)), dir_(proc_mkdir(dir_name_.c_str(), nullptr))
    {
        attach();
    }
    ~Device()
    {
        node_.detach();
        proc_remove(dir_);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // As a board driver attaches: the frontend on the bus, its control files, its device node.
    void attach()
    {
        struct dvb_frontend* fe = orv7_attach(board_.bus());
        if (fe == nullptr)
            throw std::runtime_error("attach failed");
        auto frontend = std::make_unique<host::Frontend>(fe, index_);
        EXPECT_EQ(orv7_proc_init(fe, dir_), 0);
        EXPECT_EQ(node_.attach(std::move(frontend)), 0);
    }

    host::FrontendNode& node() { return node_; }
    host::Board& board() { return board_; }
    const std::vector<sim::Transponder>& sky() const { return sky_; }
    std::string path(const char* file) const { return dir_name_ + "/" + file; }
    std::string scan_request() const
    {
        return "1 " + std::to_string(scan_lo_mhz_) + " " + std::to_string(scan_hi_mhz_) + " 1 45\n";
    }

    // A frequency the frontend was asked for (exactly) or found (within the measurement's error).
    bool is_ours(std::uint32_t khz, std::uint32_t tolerance_khz) const
    {
        return std::any_of(sky_.begin(), sky_.end(), [&](const sim::Transponder& t) {
            return khz + tolerance_khz >= t.frequency_khz && khz <= t.frequency_khz + tolerance_khz;
        });
    }
    // The sweep's tuner position stays near the range asked for.
    bool sweeps_here(std::uint32_t khz) const
    {
        return khz + 100000 >= scan_lo_mhz_ * 1000 && khz <= scan_hi_mhz_ * 1000 + 100000;
    }

private:
    static host::SimBoardOptions options(int index)
    {
        host::SimBoardOptions o;
        o.index = index;
        return o;
    }

    int index_;
    std::vector<sim::Transponder> sky_;
    std::uint32_t scan_lo_mhz_, scan_hi_mhz_;
    host::SimBoard board_;
    std::string dir_name_;
    proc_dir_entry* dir_;
    host::FrontendNode node_;
};

std::vector<sim::Transponder> low_sky()
{
    return {transponder(1020000, DeliverySystem::dvbs, 27500000, Modulation::qpsk, CodeRate::r3_4, 12),
            transponder(1070000, DeliverySystem::dvbs2, 22000000, Modulation::qpsk, CodeRate::r2_3, 10)};
}

std::vector<sim::Transponder> high_sky()
{
    return {transponder(1820000, DeliverySystem::dvbs2, 27500000, Modulation::psk8, CodeRate::r3_4, 14),
            transponder(1870000, DeliverySystem::dvbs, 22000000, Modulation::qpsk, CodeRate::r5_6, 12)};
}

// A control file read or written as a program does it with pread/pwrite at position 0, through a file
// it keeps open (`held`, opened when empty): the bytes, -ENOENT when the file is not there (the frontend
// is between release and re-attach), -EIO through a file whose frontend has been released since it
// was opened (the file is then dropped, as a program closes it).
ssize_t file_io(std::unique_ptr<host::ProcControlFile>& held, const std::string& path, std::string* text,
                const std::string& write)
{
    if (!held) {
        try {
            held = std::make_unique<host::ProcControlFile>(path);
        } catch (const std::runtime_error&) {
            return -ENOENT;
        }
    }
    off_t pos = 0;
    ssize_t n = 0;
    if (!write.empty()) {
        n = held->write(write.data(), write.size(), &pos);
    } else {
        char buf[128];
        n = held->read(buf, sizeof buf - 1, &pos);
        if (n > 0)
            text->assign(buf, static_cast<size_t>(n));
    }
    if (n == -EIO)
        held.reset();
    return n;
}

ssize_t file_io(const std::string& path, std::string* text, const std::string& write)
{
    std::unique_ptr<host::ProcControlFile> once;
    return file_io(once, path, text, write);
}

std::vector<dtv_property> tune_request(const sim::Transponder& t)
{
    return {host::property(DTV_CLEAR), host::property(DTV_DELIVERY_SYSTEM, linux_system(t.system)),
            host::property(DTV_FREQUENCY, t.frequency_khz), host::property(DTV_SYMBOL_RATE, t.symbol_rate),
            host::property(DTV_TUNE)};
}

// ---------------------------------------------------------------------------------------------
// The random run

enum Op {
    op_open,
    op_close,
    op_tune,
    op_properties,
    op_read_status,
    op_event_poll,
    op_event_wait,
    op_scan_start,
    op_scan_stop,
    op_ctrl_read,
    op_info_select,
    op_info_read,
    op_progress_read,
    op_release,
    op_interrupt,
    op_count
};

constexpr std::array<const char*, op_count> k_op_names = {
    "open",      "close",     "tune",        "properties", "read_status",   "event_poll", "event_wait", "scan_start",
    "scan_stop", "ctrl_read", "info_select", "info_read",  "progress_read", "release",    "interrupt",
};

// How often each is picked, out of the sum: the calls of a tuned frontend most; what ends a scan (a stop,
// the last close, a release) seldom, so that a scan of 2.7 s sometimes runs to its end and bs_info has
// results to show.
constexpr std::array<int, op_count> k_op_weights = {8, 1, 8, 8, 8, 8, 6, 5, 1, 6, 4, 6, 6, 1, 3};

constexpr int k_threads_per_device = 3;

int env_int(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// The kernel's own restart code has no name in the C library.
std::string errno_name(int negative)
{
    if (negative == -ERESTARTSYS)
        return "ERESTARTSYS";
    const char* name = strerrorname_np(-negative);
    return name != nullptr ? name : std::to_string(negative);
}

// Both suites run in a virtual clock of their own that starts at 0, the test thread taking part.
class OwnClock : public E2eTest {
protected:
    OwnClock() : scope(std::make_shared<kernel::VirtualClock>()), me(scope.get()) {}
    static std::int64_t now_ms() { return kernel::clock().now() / 1ms; }

    kernel::ScopedClock scope;
    kernel::Clock::Participant me;
    const int alive_before = kernel::kthreads_alive();
};

class RacingUsers : public OwnClock {};

// What every thread shares: the devices, the figures, who is alive to be interrupted, who is stuck.
struct RaceRun {
    std::array<Device*, 2> devices{};
    std::uint32_t seed = 1;
    int iterations_per_thread = 0;

    std::mutex m;                                        // never held across a wait
    std::map<std::string, std::map<int, long>> results;  // op -> result class -> count
    std::array<task_struct*, 2 * k_threads_per_device> tasks{};
    std::array<std::atomic<int>, 2 * k_threads_per_device> doing{};
    int finished = 0;  // guarded by the clock's lock

    RaceRun()
    {
        for (auto& d : doing)
            d.store(-1);
    }

    void count(Op op, long result)
    {
        std::lock_guard lk(m);
        ++results[k_op_names[op]][static_cast<int>(result > 0 ? 1 : result)];
    }
};

class User {
public:
    User(RaceRun& run, int id)
        : run_(run), id_(id), device_(*run.devices[id / k_threads_per_device]), rng_(run.seed * 1000 + id)
    {
    }

    void run()
    {
        {
            std::lock_guard lk(run_.m);
            run_.tasks[id_] = current;
        }
        std::discrete_distribution<int> pick(k_op_weights.begin(), k_op_weights.end());
        for (int i = 0; i < run_.iterations_per_thread; ++i) {
            const Op op = static_cast<Op>(pick(rng_));
            run_.doing[id_].store(op);
            step(op);
            kernel::clear_signal(current);  // delivered when the call returned
            run_.doing[id_].store(-1);
            msleep(std::uniform_int_distribution<unsigned>(0, 200)(rng_));
        }
        user_.close();
        for (auto& f : files_)
            f.reset();
        {
            std::lock_guard lk(run_.m);
            run_.tasks[id_] = nullptr;  // its task goes with the thread
        }
        kernel::clock().notify([&] { ++run_.finished; });
    }

private:
    void expect_one_of(Op op, long result, std::initializer_list<long> allowed)
    {
        run_.count(op, result);
        if (std::find(allowed.begin(), allowed.end(), result) == allowed.end())
            ADD_FAILURE() << "thread " << id_ << " (device " << id_ / k_threads_per_device << "): " << k_op_names[op]
                          << " gave " << result;
        if (result == -ENODEV)
            user_.close();  // the device has gone: an application closes it
    }
    void expect_ours(Op op, bool ours, const std::string& what)
    {
        if (!ours)
            ADD_FAILURE() << "thread " << id_ << " (device " << id_ / k_threads_per_device << "): " << k_op_names[op]
                          << " shows what is not on its board: " << what;
    }

    // Through the thread's open file, which it sometimes closes and opens again, so that some reads and
    // writes go through a file opened before a release.
    ssize_t io(const char* file, std::string* text, const std::string& write)
    {
        const std::size_t i = file[3] == 'c' ? 0 : file[3] == 'i' ? 1 : 2;  // bs_ctrl, bs_info, bs_progress
        const ssize_t r = file_io(files_[i], device_.path(file), text, write);
        if (rng_() % 4 == 0)
            files_[i].reset();
        return r;
    }

    // The frontend calls need an open frontend: without one, the step opens it.
    bool have_frontend()
    {
        if (user_)
            return true;
        expect_one_of(op_open, device_.node().open(&user_), {0, -ENODEV});
        return false;
    }

    void step(Op op)
    {
        const long len = static_cast<long>(device_.scan_request().size());
        std::string text;
        switch (op) {
        case op_open:
            expect_one_of(op, device_.node().open(&user_), {0, -ENODEV});
            break;
        case op_close:
            user_.close();
            run_.count(op, 0);
            break;
        case op_tune: {
            if (!have_frontend())
                break;
            const auto& sky = device_.sky();
            std::vector<dtv_property> p = tune_request(sky[rng_() % sky.size()]);
            expect_one_of(op, user_->set_properties(p), {0, -ENODEV, -ERESTARTSYS});
            break;
        }
        case op_properties: {
            if (!have_frontend())
                break;
            std::vector<dtv_property> p = {
                host::property(DTV_FREQUENCY),       host::property(DTV_SYMBOL_RATE),
                host::property(DTV_DELIVERY_SYSTEM), host::property(DTV_MODULATION),
                host::property(DTV_STAT_CNR),        host::property(DTV_STAT_SIGNAL_STRENGTH)};
            const int r = user_->get_properties(p);
            expect_one_of(op, r, {0, -ENODEV, -ERESTARTSYS});
            if (r == 0)
                expect_ours(op, p[0].u.data == 0 || device_.is_ours(p[0].u.data, 0),
                            "frequency " + std::to_string(p[0].u.data));
            break;
        }
        case op_read_status: {
            if (!have_frontend())
                break;
            fe_status s{};
            const int r = user_->read_status(&s);
            expect_one_of(op, r, {0, -ENODEV, -ERESTARTSYS});
            if (r == 0 && s != 0 && s != 0x1f)
                ADD_FAILURE() << "status " << s;
            break;
        }
        case op_event_poll:
        case op_event_wait: {
            if (!have_frontend())
                break;
            dvb_frontend_event e{};
            const auto timeout = op == op_event_poll
                                     ? 0ms
                                     : std::chrono::milliseconds(std::uniform_int_distribution<int>(10, 1500)(rng_));
            const int r = user_->get_event(&e, timeout);
            expect_one_of(op, r, {0, -EWOULDBLOCK, -EOVERFLOW, -ENODEV, -ERESTARTSYS});
            if (r == 0)
                expect_ours(op, e.parameters.frequency == 0 || device_.is_ours(e.parameters.frequency, 0),
                            "event for " + std::to_string(e.parameters.frequency));
            break;
        }
        case op_scan_start:
            expect_one_of(op, io("bs_ctrl", &text, device_.scan_request()),
                          {len, -EBUSY, -EINTR, -ERESTARTSYS, -EIO, -ENOENT});
            break;
        case op_scan_stop:
            expect_one_of(op, io("bs_ctrl", &text, "0 0 0 0 0"), {9, -ERESTARTSYS, -EIO, -ENOENT});
            break;
        case op_ctrl_read: {
            const ssize_t r = io("bs_ctrl", &text, "");
            expect_one_of(op, r > 0 ? 1 : r, {1, -EIO, -ENOENT});
            int running = -1, count = -1, status = -1;
            if (r > 0 && (std::sscanf(text.c_str(), "%d %d %d", &running, &count, &status) != 3 || running < 0 ||
                          running > 1 || count < 0 || count > ORV7_BS_MAX_RESULTS || status != 0))
                ADD_FAILURE() << "bs_ctrl reads " << text;
            break;
        }
        case op_info_select:
            expect_one_of(op, io("bs_info", &text, std::to_string(rng_() % 3)), {1, -EINVAL, -EIO, -ENOENT});
            break;
        case op_info_read: {
            const ssize_t r = io("bs_info", &text, "");
            expect_one_of(op, r > 0 ? 1 : r, {1, -EIO, -ENOENT});
            int index = -1;
            unsigned khz = 0, sym_s = 0;
            if (r > 0 && (std::sscanf(text.c_str(), "%d %u %u", &index, &khz, &sym_s) != 3 || index < 0 ||
                          index >= ORV7_BS_MAX_RESULTS))
                ADD_FAILURE() << "bs_info reads " << text;
            if (r > 0)
                expect_ours(op, khz == 0 || device_.is_ours(khz, 3000), "result " + text);
            break;
        }
        case op_progress_read: {
            const ssize_t r = io("bs_progress", &text, "");
            expect_one_of(op, r > 0 ? 1 : r, {1, -EIO, -ENOENT});
            unsigned position = 0, pass = 0, candidates = 0, verified = 0;
            if (r > 0 && (std::sscanf(text.c_str(), "%u %u %u %u", &position, &pass, &candidates, &verified) != 4 ||
                          pass > 1 || verified > candidates))
                ADD_FAILURE() << "bs_progress reads " << text;
            if (r > 0)
                expect_ours(op, position == 0 || device_.sweeps_here(position), "progress " + text);
            break;
        }
        case op_release: {
            // The one who detached attaches again; a detach already under way answers -ENODEV.
            user_.close();
            const int r = device_.node().detach();
            expect_one_of(op, r, {0, -ENODEV});
            if (r == 0)
                device_.attach();
            break;
        }
        case op_interrupt: {
            {
                std::lock_guard lk(run_.m);  // keeps the target's task from going meanwhile
                const std::size_t target = rng_() % run_.tasks.size();
                if (run_.tasks[target] != nullptr)
                    kernel::raise_signal(run_.tasks[target]);
            }
            run_.count(op, 0);
            break;
        }
        case op_count:
            break;
        }
    }

    RaceRun& run_;
    int id_;
    Device& device_;
    std::mt19937 rng_;
    host::FrontendNode::User user_;
    std::array<std::unique_ptr<host::ProcControlFile>, 3> files_;
};

TEST_F(RacingUsers, TwoFrontendsManyThreadsRandomOrder)
{
    const int iterations = env_int("ORV7_RACE_ITERATIONS", 600);
    RaceRun run;
    run.seed = static_cast<std::uint32_t>(env_int("ORV7_RACE_SEED", 1));
    run.iterations_per_thread = std::max(1, iterations / static_cast<int>(run.tasks.size()));
    SCOPED_TRACE("ORV7_RACE_SEED=" + std::to_string(run.seed));
    const auto wall_start = std::chrono::steady_clock::now();
    kernel::Clock& clock = kernel::clock();
    {
        Device low(*this, 0, low_sky(), 1000, 1100);
        Device high(*this, 1, high_sky(), 1800, 1900);
        run.devices = {&low, &high};

        std::vector<std::unique_ptr<User>> users;
        std::vector<std::thread> threads;
        for (int id = 0; id < static_cast<int>(run.tasks.size()); ++id) {
            users.push_back(std::make_unique<User>(run, id));
            threads.push_back(clock.spawn([u = users.back().get()] { u->run(); }));
        }
        // The watchdog: a deadlock among the participants leaves only this timed wait, so virtual time
        // jumps to its end at once. A thread not done by then is stuck; its step is named.
        const auto budget = std::chrono::seconds(600) + run.iterations_per_thread * 5s;
        const int total = static_cast<int>(threads.size());
        if (!clock.wait_until([&] { return run.finished == total; }, clock.now() + budget)) {
            for (int id = 0; id < total; ++id)
                if (const int op = run.doing[id].load(); op >= 0)
                    std::fprintf(stderr, "racing users: thread %d (device %d) stuck in %s\n", id,
                                 id / k_threads_per_device, k_op_names[static_cast<std::size_t>(op)]);
            std::fprintf(stderr, "racing users: no end after %lld s of virtual time (seed %u)\n",
                         static_cast<long long>(budget / 1s), run.seed);
            std::abort();
        }
        for (std::thread& t : threads)
            t.join();
    }
    EXPECT_EQ(kernel::kthreads_alive(), alive_before);

    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    std::printf("racing users: %d operations in %d threads on 2 frontends, seed %u, %.1f s of virtual time, "
                "%.2f s wall time\n",
                run.iterations_per_thread * static_cast<int>(run.tasks.size()), static_cast<int>(run.tasks.size()),
                run.seed, std::chrono::duration<double>(clock.now()).count(), wall_s);
    for (const auto& [op, by_result] : run.results) {
        std::printf("  %-14s", op.c_str());
        for (const auto& [result, n] : by_result) {
            if (result > 0)
                std::printf(" ok %ld", n);
            else if (result == 0)
                std::printf(" 0 %ld", n);
            else
                std::printf(" %s %ld", errno_name(result).c_str(), n);
        }
        std::printf("\n");
    }
}

// ---------------------------------------------------------------------------------------------
// The DVB core's fault classes, one fixed scenario each

// Threads that take part in virtual time from their start; the test waits for them in virtual time
// before it joins them.
class Threads {
public:
    ~Threads() { join(); }
    void spawn(std::function<void()> body)
    {
        threads_.push_back(kernel::clock().spawn([this, body = std::move(body)] {
            body();
            kernel::clock().notify([this] { ++done_; });
        }));
    }
    void join()
    {
        const std::size_t n = threads_.size();
        kernel::clock().wait_until([&] { return done_ == n; }, std::nullopt);
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
        kernel::clock().notify([this] { done_ = 0; });
    }

private:
    std::vector<std::thread> threads_;
    std::size_t done_ = 0;  // guarded by the clock's lock
};

class DvbCoreFaults : public OwnClock {};

// A disconnect (the host driver's detach) while a user holds the frontend open and another open is
// under way: the users' calls fail with -ENODEV instead of reaching the driver, the release waits for
// the last close, and the device can be attached again afterwards.
TEST_F(DvbCoreFaults, OpenVersusDisconnect)
{
    Device dev(*this, 0, low_sky(), 1000, 1100);
    host::FrontendNode::User holder;
    ASSERT_EQ(dev.node().open(&holder), 0);
    std::atomic<std::int64_t> detached_at{-1};
    const std::int64_t start = now_ms();
    {
        Threads t;
        t.spawn([&] {
            EXPECT_EQ(dev.node().detach(), 0);
            detached_at.store(now_ms());
        });
        t.spawn([&] {
            host::FrontendNode::User late;
            const int r = dev.node().open(&late);
            EXPECT_TRUE(r == 0 || r == -ENODEV) << r;
            msleep(20);  // an open that won holds the frontend a little, then closes
        });
        msleep(100);
        fe_status status{};
        EXPECT_EQ(holder->read_status(&status), -ENODEV);
        std::vector<dtv_property> p = tune_request(low_sky()[0]);
        EXPECT_EQ(holder->set_properties(p), -ENODEV);
        EXPECT_EQ(detached_at.load(), -1);  // the release waits for the holder
        EXPECT_TRUE(kernel::proc_stat(dev.path("bs_ctrl")).has_value());
        holder.close();
        t.join();
    }
    EXPECT_EQ(detached_at.load(), start + 100);
    EXPECT_FALSE(kernel::proc_stat(dev.path("bs_ctrl")).has_value());
    EXPECT_EQ(dev.node().open(&holder), -ENODEV);
    dev.attach();
    ASSERT_EQ(dev.node().open(&holder), 0);
    EXPECT_GE(tune_and_wait(*holder, low_sky()[0].frequency_khz, low_sky()[0].symbol_rate, SYS_DVBS), 0);
    holder.close();
    EXPECT_EQ(dev.node().detach(), 0);
    EXPECT_EQ(kernel::kthreads_alive(), alive_before);
}

// The release comes while the frontend thread is inside the driver: in the connect (its bus transfers
// and settling delays), in the polls for lock, or tracking the lock. The thread is stopped and joined
// first, so the driver is never released under it: through the device node (a user holds it open
// meanwhile) and as a board goes (its open frontend destroyed).
TEST_F(DvbCoreFaults, ReleaseWhileTheFrontendThreadRuns)
{
    const sim::Transponder t = low_sky()[1];
    for (const int delay_ms : {0, 1, 4, 12, 30, 45, 300}) {
        SCOPED_TRACE("release " + std::to_string(delay_ms) + " ms after the tune");
        {
            Device dev(*this, 0, low_sky(), 1000, 1100);
            host::FrontendNode::User user;
            ASSERT_EQ(dev.node().open(&user), 0);
            std::vector<dtv_property> p = tune_request(t);
            ASSERT_EQ(user->set_properties(p), 0);
            msleep(delay_ms);
            Threads detacher;
            detacher.spawn([&] { EXPECT_EQ(dev.node().detach(), 0); });
            msleep(1);
            fe_status status{};
            EXPECT_EQ(user->read_status(&status), -ENODEV);
            user.close();
        }
        {
            host::SimBoard b = board(direct_if_sky(low_sky()));
            ASSERT_EQ(b.frontend().open(), 0);
            std::vector<dtv_property> p = tune_request(t);
            ASSERT_EQ(b.frontend().set_properties(p), 0);
            msleep(delay_ms);
        }
        EXPECT_EQ(kernel::kthreads_alive(), alive_before);
    }
}

// A scan is ended before its worker has taken a step (in the same instant as the start), or its
// worker could not be created at all: by a stop request, by the last close, by the release. Each ends
// at once (a scan that ran on would take 2.7 s), joins what exists and leaves no worker behind.
TEST_F(DvbCoreFaults, StoppingAWorkerThatNeverRan)
{
    enum class End { stop, close, release };
    struct Case {
        const char* what;
        End end;
        bool creation_fails;
    };
    const Case cases[] = {
        {"stop", End::stop, false},
        {"close", End::close, false},
        {"release", End::release, false},
        {"stop, no worker", End::stop, true},
        {"close, no worker", End::close, true},
        {"release, no worker", End::release, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device dev(*this, 0, low_sky(), 1000, 1100);
        host::FrontendNode::User user;
        if (c.end == End::close) {
            ASSERT_EQ(dev.node().open(&user), 0);
        }
        msleep(50);  // the frontend thread has woken the chip
        const std::string ctrl = dev.path("bs_ctrl");
        const std::string request = dev.scan_request();
        std::string text;
        const auto start = now_ms();
        if (c.creation_fails)
            kernel::fail_next_kthread_creations(1);
        ASSERT_EQ(file_io(ctrl, &text, request), c.creation_fails ? -ENOMEM : static_cast<ssize_t>(request.size()));
        switch (c.end) {
        case End::stop:
            EXPECT_EQ(file_io(ctrl, &text, "0 0 0 0 0"), 9);
            break;
        case End::close:
            user.close();
            break;
        case End::release:
            EXPECT_EQ(dev.node().detach(), 0);
            break;
        }
        // The library clears the abort request as its scan begins; the notification callback asks again
        // at the scan's first report, about 1.2 s into this range. A scan left to run takes 2.7 s.
        EXPECT_LT(now_ms() - start, 1500);
        if (c.end != End::release) {
            EXPECT_EQ(file_io(ctrl, &text, ""), 7);
            EXPECT_EQ(text, "0 0 0 \n");
        }
        EXPECT_EQ(kernel::kthreads_alive(), alive_before);
    }
}

// A blocking FE_GET_EVENT ended by a signal returns -ERESTARTSYS at once and takes nothing from the
// queue: the next call gets every event in order; with an event queued, a pending signal does not hide
// it. One blocked while its frontend is closed or released wakes in that instant with -ENODEV.
TEST_F(DvbCoreFaults, InterruptedGetEvent)
{
    const sim::Transponder t = low_sky()[0];
    Device dev(*this, 0, low_sky(), 1000, 1100);
    host::FrontendNode::User user;
    ASSERT_EQ(dev.node().open(&user), 0);
    ASSERT_GE(tune_and_wait(*user, t.frequency_khz, t.symbol_rate, SYS_DVBS), 0);

    std::atomic<task_struct*> waiter_task{nullptr};
    std::atomic<int> result{1};
    std::atomic<std::int64_t> woke_at{-1};
    auto wait_for_event = [&](std::chrono::milliseconds timeout) {
        waiter_task.store(current);
        dvb_frontend_event e{};
        result.store(user->get_event(&e, timeout));
        woke_at.store(now_ms());
    };
    {
        Threads t1;
        t1.spawn([&] { wait_for_event(5000ms); });
        msleep(100);
        const std::int64_t signal_at = now_ms();
        kernel::raise_signal(waiter_task.load());
        t1.join();
        EXPECT_EQ(result.load(), -ERESTARTSYS);
        EXPECT_EQ(woke_at.load(), signal_at);
    }
    std::vector<dtv_property> p = tune_request(t);
    ASSERT_EQ(user->set_properties(p), 0);  // queues the status 0 of the new tuning, then the lock comes
    kernel::raise_signal(current);
    dvb_frontend_event e{};
    EXPECT_EQ(user->get_event(&e, 3000ms), 0);
    EXPECT_EQ(e.status, 0);
    kernel::clear_signal(current);
    EXPECT_EQ(user->get_event(&e, 3000ms), 0);
    EXPECT_TRUE(e.status & FE_HAS_LOCK);

    {
        Threads t2;
        t2.spawn([&] { wait_for_event(10000ms); });
        msleep(100);
        EXPECT_EQ(user->close(), 0);  // the frontend itself closed: its thread ends
        const std::int64_t closed_at = now_ms();
        t2.join();
        EXPECT_EQ(result.load(), -ENODEV);
        EXPECT_EQ(woke_at.load(), closed_at);
    }
    user.close();
    ASSERT_EQ(dev.node().open(&user), 0);
    {
        Threads t3;
        t3.spawn([&] {
            wait_for_event(10000ms);
            user.close();  // as an application does on -ENODEV
        });
        msleep(100);
        const std::int64_t detach_at = now_ms();
        EXPECT_EQ(dev.node().detach(), 0);
        t3.join();
        EXPECT_EQ(result.load(), -ENODEV);
        // The waiter woke while the frontend thread was being stopped, and the release then waited for
        // the thread only, not for the get-event's timeout.
        EXPECT_LE(woke_at.load(), now_ms());
        EXPECT_LT(now_ms() - detach_at, 1000);
    }
    EXPECT_EQ(kernel::kthreads_alive(), alive_before);
}

}  // namespace
}  // namespace orv7::test
