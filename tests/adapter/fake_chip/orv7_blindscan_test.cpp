// The blind-scan worker over a scripted library scan: the re-check of what the library found, the
// results, progress, and the start and stop of the worker against close, release and each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/kthread.h"
#include "kernel/sched.h"
#include "kernel/slab.h"
#include "tests/adapter/fake_chip/scan_fixture.h"

namespace {

using namespace orv7::test;
using Calls = std::vector<std::string>;

vx_fe_bs_tp tp(std::uint32_t khz, std::uint16_t ksps, std::uint32_t mode = VX_FE_MODE_DVBS2)
{
    return {khz, ksps, mode, 0};
}

std::vector<std::string> matching(const Calls& calls, const std::string& prefix)
{
    Calls out;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
                 [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    return out;
}

using Worker = ScanFrontend;

// The library scans with two passes of strategy A into a list of 1000; then each transponder found in
// the requested ranges is tuned and polled every 100 ms, up to 30 times, until it locks.
TEST_F(Worker, RechecksWhatTheLibraryFound)
{
    script({tp(1178000, 27500), tp(1200000, 1500), tp(1300000, 2000), tp(1400000, 30000, VX_FE_MODE_DVBS),
            tp(1500000, 45000), tp(2000000, 22000)});
    fake_chip().polls_to_lock = {{1178, 3}, {1300, 1}, {1400, -1}, {1500, 30}};
    fake_chip().info_by_mhz[1178] = {VX_FE_MODE_DVBS2, VX_FE_MOD_8PSK, VX_FE_ROLLOFF_25,
                                     VX_FE_CR_3_4,     VX_FE_PILOT_ON, VX_FE_SPECTRUM_NORMAL};
    fake_chip().info_by_mhz[1500] = {VX_FE_MODE_DVBS2, VX_FE_MOD_QPSK,  VX_FE_ROLLOFF_20,
                                     VX_FE_CR_1_4,     VX_FE_PILOT_OFF, VX_FE_SPECTRUM_INVERTED};
    ASSERT_EQ(ctrl("1 1100 1600 2 45\n"), 17);
    wait_for_scan_end();
    const Calls calls = fake_chip().take_calls();
    EXPECT_EQ(matching(calls, "blindscan"), (Calls{"blindscan 1100 1600 passes=2 sweep=1 capacity=1000"}));
    // 1500 kSym/s is below 2 MSym/s and 2000 MHz beyond the range; 45000 kSym/s is exactly the maximum.
    EXPECT_EQ(matching(calls, "connect"), (Calls{"connect 1178 27500 0x41", "connect 1300 2000 0x41",
                                                 "connect 1400 30000 0x40", "connect 1500 45000 0x41"}));
    EXPECT_EQ(matching(calls, "get_lock_state").size(), 3u + 1u + 30u + 30u);
    // Ten sweep steps, then the polls; the end is seen at the next 100 ms look.
    EXPECT_NEAR(now_ms(), 10 * 100 + (3 + 1 + 30 + 30) * 100, 100);

    EXPECT_EQ(ctrl_line(), "0 3 0 \n");
    EXPECT_EQ(info_line(), "0 1178000 27500000 6 0 0 3 9 2 \n");
    ASSERT_EQ(select("2"), 1);
    EXPECT_EQ(info_line(), "2 1500000 45000000 6 1 1 9 0 1 \n");
}

// Progress as the library reports it in the scanning thread: sweep position, pass, candidates,
// verified; reset when the next scan starts.
TEST_F(Worker, ShowsProgress)
{
    EXPECT_EQ(progress_line(), "0 0 0 0\n");
    script({}, 10);
    fake_chip().scan.steps[3].pass = 1;
    ASSERT_GT(ctrl("1 950 2150 1 45"), 0);
    msleep(450);  // four steps made
    EXPECT_EQ(progress_line(), "1250000 1 3 1\n");
    wait_for_scan_end();
    EXPECT_EQ(progress_line(), "1850000 0 9 4\n");
    EXPECT_EQ(fake_chip().scan.events.front(), static_cast<std::uint32_t>(VX_FE_BS_EVT_START));
    fake_chip().scan.steps.clear();
    ASSERT_GT(ctrl("1 950 2150 1 45"), 0);
    EXPECT_EQ(progress_line(), "0 0 0 0\n");
    wait_for_scan_end();
}

// The table holds 200 results: the walk ends when it is full, without re-checking the rest.
TEST_F(Worker, StopsAtAFullTable)
{
    std::vector<vx_fe_bs_tp> found;
    for (std::uint32_t i = 0; i < 250; ++i)
        found.push_back(tp(1000000 + 4000 * i, 27500));
    script(found, 1);
    fake_chip().lock_state = VX_FE_LOCKED;
    ASSERT_GT(ctrl("1 950 2150 1 45"), 0);
    wait_for_scan_end();
    EXPECT_EQ(matching(fake_chip().take_calls(), "connect").size(), 200u);
    EXPECT_EQ(ctrl_line(), "0 200 0 \n");
    ASSERT_GT(select("199"), 0);
    EXPECT_EQ(info_line().substr(0, 12), "199 1796000 ");
    EXPECT_EQ(select("200"), -EINVAL);
}

// Without memory for the candidate list the worker ends at once, with nothing found.
TEST_F(Worker, WithoutMemoryForTheCandidates)
{
    script({tp(1178000, 27500)});
    orv7::kernel::fail_next_allocations(1);
    ASSERT_GT(ctrl("1 950 2150 1 45"), 0);
    wait_for_scan_end();
    EXPECT_TRUE(matching(fake_chip().take_calls(), "blindscan").empty());
    EXPECT_EQ(ctrl_line(), "0 0 0 \n");
}

// A stop ends the library scan at its next check point and the re-check at the next record; what was
// stored until then is published.
TEST_F(Worker, StopKeepsWhatWasStored)
{
    script({tp(1100000, 27500), tp(1200000, 27500), tp(1300000, 27500)});
    fake_chip().polls_to_lock = {{1100, 2}, {1200, 2}, {1300, 2}};
    ASSERT_GT(ctrl("1 950 2150 1 45"), 0);
    msleep(10 * 100 + 2 * 100 + 150);  // the second transponder is being polled
    EXPECT_EQ(ctrl("0 0 0 0 0"), 9);
    EXPECT_EQ(ctrl_line(), "0 2 0 \n");
    EXPECT_EQ(matching(fake_chip().take_calls(), "connect").size(), 2u);

    EXPECT_EQ(ctrl("0 0 0 0 0"), 9);  // nothing runs: nothing done
    EXPECT_TRUE(fake_chip().take_calls().empty());
}

// A stop that comes before the library has begun its scan (which clears the abort request) still ends
// it at its first check point, not minutes later.
TEST_F(Worker, StopBeforeTheLibraryScanBegins)
{
    script({tp(1178000, 27500)}, 100);
    fake_chip().scan.reset_ms = 200;
    fake_chip().scan.step_ms = 1000;
    ASSERT_GT(ctrl("1 950 2150 1 45"), 0);
    EXPECT_EQ(ctrl("0 0 0 0 0"), 9);
    EXPECT_EQ(now_ms(), 200 + 1000);  // the reset, and the one step in progress
    const Calls calls = fake_chip().take_calls();
    EXPECT_EQ(matching(calls, "blindscan aborted"), (Calls{"blindscan aborted at 950000"}));
    EXPECT_TRUE(matching(calls, "connect").empty());
    EXPECT_FALSE(running());
}

using ScanLifecycle = ScanFrontend;

// A scan started with the frontend closed wakes the chip for itself and puts it back to sleep; with
// the frontend open the chip is left awake, also when it was opened during the scan.
TEST_F(ScanLifecycle, ChipStateAroundAScan)
{
    script({}, 3);
    ASSERT_GT(ctrl("1 950 2150 1 45"), 0);
    wait_for_scan_end();
    EXPECT_EQ(matching(fake_chip().take_calls(), ""),
              (Calls{"wake_up", "blindscan 950 2150 passes=2 sweep=1 capacity=1000", "sleep"}));

    EXPECT_EQ(orv7_init(fe), 0);
    fake_chip().take_calls();
    ASSERT_GT(ctrl("1 950 2150 1 45"), 0);
    wait_for_scan_end();
    EXPECT_EQ(fake_chip().take_calls(), (Calls{"blindscan 950 2150 passes=2 sweep=1 capacity=1000"}));
    EXPECT_EQ(orv7_sleep(fe), 0);
    fake_chip().take_calls();

    ASSERT_GT(ctrl("1 950 2150 1 45"), 0);
    msleep(150);
    EXPECT_EQ(orv7_init(fe), 0);  // leaves the chip to the worker
    wait_for_scan_end();
    EXPECT_EQ(fake_chip().take_calls(), (Calls{"wake_up", "blindscan 950 2150 passes=2 sweep=1 capacity=1000"}));
}

// After a scan the frontend reconnects to what the DVB core asked for, also to a request made during
// the scan, and reports no lock until it has.
TEST_F(ScanLifecycle, TuningAfterAScan)
{
    orv7_init(fe);
    fake_chip().lock_state = VX_FE_LOCKED;
    set_request(1550000, 27500000, SYS_DVBS2);
    tune(true);
    tune(false);
    EXPECT_EQ(state->tune_state, static_cast<std::uint32_t>(ORV7_TUNE_LOCKED));
    script({tp(1178000, 27500)});
    ASSERT_GT(ctrl("1 950 2150 1 45"), 0);
    wait_for_scan_end();
    fake_chip().take_calls();

    fe_status status{};
    EXPECT_EQ(orv7_read_status(fe, &status), 0);
    EXPECT_EQ(status, 0);  // the chip is on the scan's last transponder
    tune(false);
    EXPECT_EQ(fake_chip().take_calls(), (Calls{"connect 1550 27500 0x41"}));

    ASSERT_GT(ctrl("1 950 2150 1 45"), 0);
    set_request(1600000, 22000000, SYS_DVBS);
    EXPECT_EQ(tune(true).delay, 750u);
    wait_for_scan_end();
    fake_chip().take_calls();
    tune(false);
    EXPECT_EQ(fake_chip().take_calls(), (Calls{"connect 1600 22000 0x40"}));
    EXPECT_EQ(tune(false).status, 0x1f);
}

// A worker stopped before it ever ran leaves no running bit behind, and the next close still works.
TEST_F(ScanLifecycle, WorkerStoppedBeforeItRan)
{
    set_bit(ORV7_BS_RUNNING, &state->bs_flags);
    state->bs_task = kthread_create(orv7_do_blindscan, state, "orv7-blindscan");
    EXPECT_EQ(orv7_sleep(fe), 0);
    EXPECT_FALSE(running());
    EXPECT_EQ(orv7_sleep(fe), 0);
    EXPECT_EQ(matching(fake_chip().take_calls(), "blindscan "), Calls{});
}

// A worker that ended on its own is joined by the next start, stop, close or release.
TEST_F(ScanLifecycle, FinishedWorkersAreJoined)
{
    script({}, 1);
    for (int scan = 0; scan < 3; ++scan) {
        ASSERT_GT(ctrl("1 950 2150 1 45"), 0);
        wait_for_scan_end();
        EXPECT_EQ(orv7::kernel::kthreads_alive(), alive_before + 1);
    }
    orv7_sleep(fe);
    EXPECT_EQ(orv7::kernel::kthreads_alive(), alive_before);
}

// The worker cannot be created: the error, and no scan; the chip was never moved, so a locked tuning
// still reports its lock (no retune is owed).
TEST_F(ScanLifecycle, WorkerCannotBeCreated)
{
    fake_chip().lock_state = VX_FE_LOCKED;
    state->tune_state = ORV7_TUNE_LOCKED;
    orv7::kernel::fail_next_kthread_creations(1);
    EXPECT_EQ(ctrl("1 950 2150 1 45"), -ENOMEM);
    EXPECT_FALSE(running());
    EXPECT_EQ(ctrl_line(), "0 0 0 \n");
    fe_status status{};
    EXPECT_EQ(orv7_read_status(fe, &status), 0);
    EXPECT_TRUE(status & FE_HAS_LOCK);
    EXPECT_EQ(test_bit(ORV7_BS_RETUNE, &state->bs_flags), 0);
    EXPECT_EQ(orv7_sleep(fe), 0);
}

struct Stopper {
    struct dvb_frontend* fe;
    std::string ctrl;
};

int close_frontend(void* data) { return orv7_sleep(static_cast<Stopper*>(data)->fe); }
int write_stop(void* data) { return static_cast<int>(write_once(static_cast<Stopper*>(data)->ctrl, "0 0 0 0 0")); }

// A close and a stop request at the same moment: one of them stops the worker, once.
TEST_F(ScanLifecycle, CloseAndStopRequestTogether)
{
    script({}, 50);
    ASSERT_GT(ctrl("1 950 2150 1 45"), 0);
    msleep(250);
    Stopper stopper{fe, path("bs_ctrl")};
    task_struct* a = kthread_create(close_frontend, &stopper, "close");
    task_struct* b = kthread_create(write_stop, &stopper, "stop");
    wake_up_process(a);
    wake_up_process(b);
    EXPECT_EQ(kthread_stop(a), 0);
    EXPECT_EQ(kthread_stop(b), 9);
    EXPECT_FALSE(running());
    EXPECT_LT(now_ms(), 500);
    EXPECT_EQ(fake_chip().take_calls().back(), "sleep");
}

// Two frontends, each with a user starting and stopping scans and another opening and closing the
// frontend, all at once; then both are released with scans possibly running. Nothing is left behind.
struct Device {
    struct dvb_frontend* fe;
    std::string ctrl;
};

int start_and_stop(void* data)
{
    auto* d = static_cast<Device*>(data);
    for (int round = 0; round < 15; ++round) {
        write_once(d->ctrl, "1 950 2150 1 45");
        msleep(70 + 10 * (round % 4));
        write_once(d->ctrl, "0 0 0 0 0");
        write_once(d->ctrl, "1 950 2150 1 45");
    }
    return 0;
}

int open_and_close(void* data)
{
    auto* d = static_cast<Device*>(data);
    for (int round = 0; round < 15; ++round) {
        orv7_init(d->fe);
        msleep(50 + 20 * (round % 3));
        orv7_sleep(d->fe);
    }
    return 0;
}

TEST(ScanRaces, StartStopCloseReleaseOnTwoFrontends)
{
    orv7::kernel::ScopedClock clock_scope(std::make_shared<orv7::kernel::VirtualClock>());
    orv7::kernel::Clock::Participant me(clock_scope.get());
    fake_chip().reset();
    for (int i = 0; i < 40; ++i)
        fake_chip().scan.steps.push_back({950000u + 30000u * i});
    fake_chip().scan.step_ms = 10;
    const int alive = orv7::kernel::kthreads_alive();
    RecordingI2c bus;
    proc_dir_entry* dir = proc_mkdir("orv7_race_test", nullptr);
    Device devices[2];
    std::vector<task_struct*> users;
    for (int i = 0; i < 2; ++i) {
        const std::string name = "fe" + std::to_string(i);
        proc_dir_entry* sub = proc_mkdir(name.c_str(), dir);
        devices[i] = {orv7_attach(bus.adapter()), "orv7_race_test/" + name + "/bs_ctrl"};
        ASSERT_EQ(orv7_proc_init(devices[i].fe, sub), 0);
        users.push_back(kthread_create(start_and_stop, &devices[i], "user%d", i));
        users.push_back(kthread_create(open_and_close, &devices[i], "core%d", i));
    }
    for (task_struct* t : users)
        wake_up_process(t);
    for (task_struct* t : users)
        kthread_stop(t);
    for (Device& d : devices) {
        const ssize_t started = write_once(d.ctrl, "1 950 2150 1 45");  // the user's last scan may still run
        EXPECT_TRUE(started == 15 || started == -EBUSY) << started;
        orv7_release(d.fe);
    }
    proc_remove(dir);
    EXPECT_EQ(orv7::kernel::kthreads_alive(), alive);
}

}  // namespace
