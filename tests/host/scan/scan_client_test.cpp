// The scan client against control files that answer as the adapter's do: the lines it writes, the
// polling until the worker ends, the read-back, and what it does with a busy frontend, a rejected
// range, an interrupted start, a stop and a full table.
#include "host/scan/scan_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <utility>

#include "adapter/orv7_drv.h"
#include "host/bus/sim_board.h"
#include "host/scan/proc_control_file.h"
#include "kernel/clock.h"
#include "kernel/errno.h"
#include "kernel/proc_fs.h"
#include "tests/support/fake_control_file.h"
#include "tests/support/fake_scan_files.h"

using namespace std::chrono_literals;

namespace orv7::host {
namespace {

ScanEntry dvbs2(std::uint32_t if_khz, std::uint32_t symbol_rate = 27500000)
{
    return {if_khz, symbol_rate, SYS_DVBS2, INVERSION_OFF, PILOT_ON, FEC_3_4, PSK_8, ROLLOFF_25};
}

class ScanClientTest : public ::testing::Test {
protected:
    kernel::ScopedClock clock_{std::make_shared<kernel::VirtualClock>()};
    test::FakeScanFiles fake;
    ScanClient client{fake.files()};
};

TEST(ScanLines, ParsesTheAdaptersLinesAndRefusesOthers)
{
    const auto e = parse_scan_entry("3 1178000 27500000 6 0 0 3 9 2 \n");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->first, 3);
    EXPECT_EQ(e->second,
              (ScanEntry{1178000, 27500000, SYS_DVBS2, INVERSION_OFF, PILOT_ON, FEC_3_4, PSK_8, ROLLOFF_25}));
    EXPECT_FALSE(parse_scan_entry("3 1178000 27500000 6 0 0 3 9 \n"));
    // Numbers no enumeration holds, as a file served by another process could show.
    for (const char* line : {"3 1178000 27500000 99 0 0 3 9 2\n", "3 1178000 27500000 6 -1 0 3 9 2\n",
                             "3 1178000 27500000 6 0 7 3 9 2\n", "3 1178000 27500000 6 0 0 1000 9 2\n",
                             "3 1178000 27500000 6 0 0 3 99 2\n", "3 1178000 27500000 6 0 0 3 9 9\n"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(parse_scan_entry(line));
    }

    const auto s = parse_scan_state("1 0 0 \n");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->running);
    EXPECT_EQ(s->result_count, 0);
    EXPECT_FALSE(parse_scan_state("2 0 0 \n"));
    EXPECT_FALSE(parse_scan_state("0 -1 0 \n"));
    EXPECT_FALSE(parse_scan_state(""));

    const auto p = parse_scan_progress("1234500 1 17 5\n");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->position_khz, 1234500u);
    EXPECT_EQ(p->pass, 1u);
    EXPECT_EQ(p->candidates, 17u);
    EXPECT_EQ(p->verified, 5u);
    EXPECT_FALSE(parse_scan_progress(""));
}

TEST_F(ScanClientTest, StartsPollsUntilTheWorkerEndsAndReadsEveryResultBack)
{
    fake.transponders = {dvbs2(1000000), dvbs2(1178000), dvbs2(1500000, 1500000), dvbs2(2100000)};
    int polls = 0;
    const ScanOutcome out = client.run({950, 2000, 2, 45}, [&](const ScanPoll&) { ++polls; });
    EXPECT_EQ(out.error, 0) << out.what;
    EXPECT_FALSE(out.stopped);
    EXPECT_FALSE(out.table_full);
    EXPECT_EQ(fake.ctrl_writes, std::vector<std::string>{"1 950 2000 2 45\n"});
    // 1050 MHz of sweep at 2 ms per MHz, polled every 100 ms.
    EXPECT_GE(polls, 21);
    EXPECT_LE(polls, 23);
    EXPECT_EQ(out.entries, (std::vector<ScanEntry>{dvbs2(1000000), dvbs2(1178000)}));
}

TEST_F(ScanClientTest, ABusyFrontendOrARejectedRangeIsAnErrorWithNothingFound)
{
    fake.transponders = {dvbs2(1000000)};
    fake.start_foreign_scan();
    ScanOutcome out = client.run({950, 2150, 1, 45});
    EXPECT_EQ(out.error, -EBUSY);
    EXPECT_EQ(out.what, "starting the scan");
    EXPECT_TRUE(out.entries.empty());

    out = client.run({949, 2150, 1, 45});
    EXPECT_EQ(out.error, -EINVAL);
    EXPECT_TRUE(out.entries.empty());
}

TEST_F(ScanClientTest, AStartInterruptedByASignalIsRepeated)
{
    fake.transponders = {dvbs2(1000000)};
    fake.start_errors = {-EINTR, -ERESTARTSYS};
    const ScanOutcome out = client.run({950, 2150, 1, 45});
    EXPECT_EQ(out.error, 0) << out.what;
    EXPECT_EQ(fake.ctrl_writes.size(), 3u);
    EXPECT_EQ(out.entries.size(), 1u);
}

TEST_F(ScanClientTest, AStopEndsTheScanWithWhatWasFoundBelowTheSweep)
{
    fake.transponders = {dvbs2(1000000), dvbs2(1100000), dvbs2(2000000)};
    // The sweep passes 1200 MHz after 500 ms.
    const ScanOutcome out = client.run({950, 2150, 1, 45}, [&](const ScanPoll& p) {
        if (p.elapsed >= 500ms)
            client.request_stop();
    });
    EXPECT_EQ(out.error, 0) << out.what;
    EXPECT_TRUE(out.stopped);
    EXPECT_EQ(fake.ctrl_writes.back(), "0 0 0 0 0\n");
    EXPECT_EQ(out.entries, (std::vector<ScanEntry>{dvbs2(1000000), dvbs2(1100000)}));
    EXPECT_FALSE(fake.running());
}

TEST_F(ScanClientTest, AFullTableIsFollowedByAScanAboveItsHighestTransponder)
{
    // 450 narrow carriers 2 MHz apart: the first scan stores 200 of them.
    for (std::uint32_t i = 0; i < 450; ++i)
        fake.transponders.push_back(dvbs2(960000 + i * 2000, 1000000));
    const ScanOutcome out = client.run({950, 2150, 1, 45});
    EXPECT_EQ(out.error, 0) << out.what;
    EXPECT_TRUE(out.table_full);
    EXPECT_EQ(fake.ctrl_writes,
              (std::vector<std::string>{"1 950 2150 1 45\n", "1 1359 2150 1 45\n", "1 1759 2150 1 45\n"}));
    ASSERT_EQ(out.entries.size(), 450u);
    for (std::size_t i = 0; i < out.entries.size(); ++i)
        EXPECT_EQ(out.entries[i].frequency_khz, 960000 + i * 2000) << i;
}

// Another program's scan or stop coming in between is never reported as this scan's table: the client
// says what it saw (another program's scan, -EBUSY) instead of the 2 transponders of a scan of
// 1500-1600 MHz for the 23 of its own. Each case ends in what the adapter's lines show.
TEST_F(ScanClientTest, AnotherProgramsScanIsNotReportedAsThisOnes)
{
    for (std::uint32_t i = 0; i < 12; ++i)
        fake.transponders.push_back(dvbs2(1000000 + i * 90000, i == 6 ? 5000000 : 27500000));
    // Our scan ends between two polls.
    fake.time_per_mhz = 2010us;
    struct Case {
        const char* what;
        std::function<void()> meddle;  // at the scan's first poll
        const char* says;
    };
    const Case cases[] = {
        {"a scan of 1500-1600 MHz started when ours ended, and polled",
         [&] {
             fake.start_foreign_scan_when_this_ends({1500, 1600, 1, 45}, 300ms);
         },
         "bs_progress went back"},
        {"the same, over between two polls",
         [&] {
             fake.start_foreign_scan_when_this_ends({1500, 1600, 1, 45}, 10ms);
         },
         "bs_progress went back"},
        {"a scan of the whole range with other symbol rates, over between two polls",
         [&] {
             fake.start_foreign_scan_when_this_ends({950, 2150, 1, 45}, 10ms);
         },
         "lies outside this scan's ranges"},
        {"our scan stopped by another program", [&] { fake.stop_foreign(); }, "short of this scan's end"},
        {"a scan started during the read-back",
         [&] {
             fake.on_select = [&](int index) {
                 if (index == 2)
                     fake.start_foreign_scan();
             };
         },
         "another program's scan replaced them"},
        {"a scan run and over during the read-back",
         [&] {
             fake.on_select = [&](int index) {
                 if (index == 2) {
                     // Its table holds the same transponders, but bs_progress ends at 2100 MHz.
                     fake.start_foreign_scan({950, 2100, 10, 45});
                     clock_.get().sleep_for(10s);
                     EXPECT_FALSE(fake.running());
                 }
             };
         },
         "the results changed while they were read back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool first = true;
        fake.on_select = nullptr;
        const ScanOutcome out = client.run({950, 2150, 10, 45}, [&](const ScanPoll&) {
            if (std::exchange(first, false))
                c.meddle();
        });
        EXPECT_EQ(out.error, -EBUSY) << out.what;
        EXPECT_NE(out.what.find(c.says), std::string::npos) << out.what;
        EXPECT_TRUE(out.entries.empty());
        while (fake.running())
            clock_.get().sleep_for(1s);
    }
    // Left alone, the same scan reads back its own 11 transponders.
    fake.on_select = nullptr;
    const ScanOutcome out = client.run({950, 2150, 10, 45});
    EXPECT_EQ(out.error, 0) << out.what;
    EXPECT_EQ(out.entries.size(), 11u);
}

// Files that answer as no adapter does: every wait is bounded, and a count beyond the table's size is
// refused before a single entry is read (the client polled for ever, and read entries without end).
TEST(ScanClientHostileFiles, EveryWaitIsBoundedAndTheCountByTheTable)
{
    kernel::ScopedClock scope{std::make_shared<kernel::VirtualClock>()};
    kernel::Clock::Participant me{scope.get()};
    struct Case {
        const char* what;
        const char* ctrl;
        bool stop;
        int error;
        const char* says;
        std::chrono::seconds within;
    };
    const Case cases[] = {
        {"running for ever", "1 0 0 \n", false, -ETIMEDOUT, "still says the scan runs after 60 s", 61s},
        {"running for ever after a stop", "1 0 0 \n", true, -ETIMEDOUT, "runs 5 s after the stop", 6s},
        {"a count no table holds", "0 2147483647 0 \n", false, -EPROTO, "2147483647 transponders", 1s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ctrl = std::make_shared<test::FakeControlFile>("bs_ctrl", 0644, c.ctrl);
        auto info = std::make_shared<test::FakeControlFile>("bs_info", 0644, "0 1000000 27500000 6 0 0 3 9 2 \n");
        ScanClient client({ctrl.get(), info.get(), nullptr}, ScanWaits{100ms, 60s, 5s});
        if (c.stop)
            client.request_stop();
        const kernel::TimePoint t0 = scope.get().now();
        const ScanOutcome out = client.run({950, 2150, 1, 45});
        EXPECT_EQ(out.error, c.error);
        EXPECT_NE(out.what.find(c.says), std::string::npos) << out.what;
        EXPECT_LE(scope.get().now() - t0, c.within);
        EXPECT_TRUE(info->calls().empty());
    }
}

// The adapter's own files, made by orv7_proc_init and reached by path, over a simulated chip with two
// transponders straight on the cable: the whole road, with bs_progress showing the sweep.
TEST(ScanClientOnTheAdapter, FindsTheTranspondersOnTheCable)
{
    kernel::ScopedClock scope{std::make_shared<kernel::VirtualClock>()};
    kernel::Clock::Participant me{scope.get()};
    auto on_cable = [](std::uint32_t if_khz, sim::DeliverySystem system, std::uint32_t symbol_rate) {
        return sim::Transponder{"",
                                if_khz,
                                sim::Polarisation::vertical,
                                system,
                                symbol_rate,
                                sim::Modulation::qpsk,
                                sim::CodeRate::r3_4,
                                sim::Rolloff::r35,
                                false,
                                false,
                                12.0,
                                -40.0};
    };
    auto sky = std::make_shared<sim::Sky>();
    sky->direct_if = true;
    sky->noise_dbm_hz = -150.0;
    sky->if_transponders = {on_cable(1100000, sim::DeliverySystem::dvbs, 27500000),
                            on_cable(1300000, sim::DeliverySystem::dvbs2, 22000000)};
    SimBoard board(sky);
    proc_dir_entry* dir = proc_mkdir("scan_client_test", nullptr);
    ASSERT_EQ(orv7_proc_init(board.frontend().raw(), dir), 0);
    {
        // By name: bs_ctrl, bs_info, bs_progress, bs_quality.
        const auto files = proc_control_files("scan_client_test");
        ASSERT_EQ(files.size(), 4u);
        ScanClient client({files[0].get(), files[1].get(), files[2].get()});
        std::optional<ScanProgress> last;
        const ScanOutcome out = client.run({1000, 1400, 2, 45}, [&](const ScanPoll& p) {
            if (p.progress && p.progress->position_khz != 0)
                last = p.progress;
        });
        ASSERT_EQ(out.error, 0) << out.what;
        ASSERT_EQ(out.entries.size(), 2u);
        EXPECT_NEAR(out.entries[0].frequency_khz, 1100000, 30);  // the carrier loop's error, 1e-3 of the rate
        EXPECT_EQ(out.entries[0].delivery_system, SYS_DVBS);
        EXPECT_NEAR(out.entries[1].frequency_khz, 1300000, 30);
        EXPECT_EQ(out.entries[1].delivery_system, SYS_DVBS2);
        ASSERT_TRUE(last) << "bs_progress showed the sweep";
        EXPECT_GE(last->position_khz, 1000000u);
    }
    proc_remove(dir);
}

}  // namespace
}  // namespace orv7::host
