// A dish scan over simulated boards whose control files answer as the adapter's do: each quarter put on
// the cable before its scan starts, IF to RF, the transponders tuned again for C/N, quarters shared
// between two frontends, a stop, and a frontend that cannot scan.
#include "tools/orv7/scan_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "tests/support/fake_scan_files.h"
#include "tools/orv7/session.h"

namespace orv7::tool {
namespace {

using Seen = std::tuple<std::uint32_t, sim::Polarisation, sim::Band, unsigned>;  // IF start, what the cable carried

class ScanRunTest : public ::testing::Test {
protected:
    // Astra 28.2E's 11719.5 H (DVB-S2, 29.5 MSym/s) arrives at IF 1119.5 MHz on the high band; the fake
    // reports it in every quarter.
    void make(unsigned boards)
    {
        session = std::make_unique<Session>(GlobalOptions{}, host::find_lnb("EXTENDED"),
                                            SessionBoards{.count = static_cast<int>(boards), .open = true});
        fakes.resize(boards);
        for (unsigned i = 0; i < boards; ++i) {
            fakes[i] = std::make_unique<test::FakeScanFiles>();
            fakes[i]->transponders = {
                {1119500, 29500000, SYS_DVBS2, INVERSION_OFF, PILOT_ON, FEC_3_4, QPSK, ROLLOFF_35}};
            sim::Qz7000* chip = session->sim_chip(static_cast<int>(i));
            fakes[i]->on_start = [this, chip](const host::ScanRange& r) {
                const sim::CableState c = chip->cable_state();
                seen.insert({r.if_min_mhz, c.polarisation, c.band, c.port});
                if (stop_at_first_start)
                    stop = true;
            };
            devices.push_back({&session->board(static_cast<int>(i)).frontend(), fakes[i]->files()});
        }
    }
    ScanReport run()
    {
        host::ScanPlanRequest plan;
        plan.lnb = host::find_lnb("EXTENDED");
        ScanProgressView view(ScanProgressView::Style::quiet, stderr, devices.size());
        const kernel::TimePoint t0 = kernel::clock().now();
        ScanReport r = scan_quarters(devices, host::plan_scan(plan), options, view, stop);
        took = kernel::clock().now() - t0;
        return r;
    }

    std::unique_ptr<Session> session;
    std::vector<std::unique_ptr<test::FakeScanFiles>> fakes;
    std::vector<ScanDevice> devices;
    std::set<Seen> seen;
    ScanRunOptions options;
    std::atomic<bool> stop{false};
    bool stop_at_first_start = false;
    kernel::Duration took{0};
};

const std::set<Seen> k_four_quarters = {{950, sim::Polarisation::horizontal, sim::Band::low, 0},
                                        {1100, sim::Polarisation::horizontal, sim::Band::high, 0},
                                        {950, sim::Polarisation::vertical, sim::Band::low, 0},
                                        {1100, sim::Polarisation::vertical, sim::Band::high, 0}};

TEST_F(ScanRunTest, EachQuarterIsOnTheCableBeforeItsScanAndItsFindsComeBackInRf)
{
    make(1);
    const ScanReport r = run();
    EXPECT_EQ(seen, k_four_quarters);
    ASSERT_EQ(r.quarters.size(), 4u);
    for (const QuarterResult& q : r.quarters)
        EXPECT_TRUE(q.scanned && q.error.empty()) << quarter_name(q.quarter) << ": " << q.error;
    EXPECT_FALSE(r.stopped);
    // The same IF is 10869.5 MHz on the low band and 11719.5 MHz on the high one; only the high band's H
    // quarter has a transponder there, so only it locks when tuned again.
    std::map<std::string, FoundTransponder> by_quarter;
    for (const FoundTransponder& t : r.found)
        by_quarter[quarter_name(r.quarters[t.quarter].quarter)] = t;
    ASSERT_EQ(by_quarter.size(), 4u);
    EXPECT_EQ(by_quarter["sat 0 H high"].rf_khz, 11719500u);
    EXPECT_EQ(by_quarter["sat 0 V low"].rf_khz, 10869500u);
    ASSERT_TRUE(by_quarter["sat 0 H high"].reading.cnr_db);
    EXPECT_GT(*by_quarter["sat 0 H high"].reading.cnr_db, 5.0);
    EXPECT_TRUE(by_quarter["sat 0 H high"].reading.status & FE_HAS_LOCK);
}

// What the adapter measured when its re-check locked a find (bs_quality) is the find's C/N and signal,
// without a second tune; a find bs_quality has no figure for ("-") is tuned again.
TEST_F(ScanRunTest, CnAndSignalComeFromBsQualityWithoutASecondTune)
{
    make(1);
    fakes[0]->transponders.push_back(
        {1500000, 27500000, SYS_DVBS, INVERSION_OFF, PILOT_OFF, FEC_3_4, QPSK, ROLLOFF_35});
    fakes[0]->quality = std::vector<std::string>{"- -", "12345 40000"};
    const ScanReport r = run();
    const kernel::Duration with_quality = took;
    ASSERT_EQ(r.found.size(), 8u);
    for (const FoundTransponder& t : r.found) {
        SCOPED_TRACE(quarter_name(r.quarters[t.quarter].quarter) + " " + std::to_string(t.rf_khz));
        EXPECT_TRUE(t.measured);
        if (t.entry.frequency_khz == 1500000) {
            ASSERT_TRUE(t.reading.cnr_db && t.reading.signal_pct);
            EXPECT_DOUBLE_EQ(*t.reading.cnr_db, 12.345);
            EXPECT_DOUBLE_EQ(*t.reading.signal_pct, 40000 * 100.0 / 65535);
            EXPECT_TRUE(t.reading.status & FE_HAS_LOCK);
            EXPECT_FALSE(t.reading.post_ber());  // not measured: left out, not 0
        }
    }
    // The "-" find is tuned again in each quarter: only the high band's horizontal one locks.
    const auto locked = std::count_if(r.found.begin(), r.found.end(), [](const FoundTransponder& t) {
        return t.entry.frequency_khz == 1119500 && (t.reading.status & FE_HAS_LOCK);
    });
    EXPECT_EQ(locked, 1);

    // --retune tunes every find again: the 1500 MHz ones too, each waiting out its lock timeout.
    options.retune = true;
    seen.clear();
    const ScanReport again = run();
    EXPECT_GT(took, with_quality + 4 * std::chrono::seconds(2));
    for (const FoundTransponder& t : again.found) {
        if (t.entry.frequency_khz == 1500000) {
            EXPECT_FALSE(t.reading.status & FE_HAS_LOCK);
        }
    }
}

TEST_F(ScanRunTest, TwoFrontendsShareTheQuartersAndTakeAboutHalfTheTime)
{
    // Threads in step cost the host a switch per bus transfer: keep the futile waits for lock short.
    options.lock_timeout = std::chrono::milliseconds(100);
    make(1);
    run();
    const kernel::Duration one = took;
    seen.clear();
    session.reset();
    devices.clear();
    make(2);
    const ScanReport r = run();
    EXPECT_EQ(seen, k_four_quarters);
    EXPECT_EQ(r.found.size(), 4u);
    EXPECT_EQ(fakes[0]->ctrl_writes.size() + fakes[1]->ctrl_writes.size(), 4u);
    EXPECT_FALSE(fakes[0]->ctrl_writes.empty());
    EXPECT_FALSE(fakes[1]->ctrl_writes.empty());
    EXPECT_LT(took, one * 6 / 10) << "one frontend: " << one.count() << " ns, two: " << took.count() << " ns";
}

TEST_F(ScanRunTest, AStopKeepsWhatTheRunningScanFoundAndStartsNoMore)
{
    make(1);
    stop_at_first_start = true;
    const ScanReport r = run();
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(r.quarters[0].scanned);
    for (std::size_t i = 1; i < r.quarters.size(); ++i)
        EXPECT_FALSE(r.quarters[i].scanned) << i;
    EXPECT_EQ(fakes[0]->ctrl_writes.back(), "0 0 0 0 0\n");
}

TEST_F(ScanRunTest, AFrontendThatCannotScanSaysWhyForEachQuarter)
{
    make(1);
    fakes[0]->start_foreign_scan();
    fakes[0]->time_per_mhz = std::chrono::seconds(1);  // longer than the whole run
    const ScanReport r = run();
    EXPECT_TRUE(r.found.empty());
    for (const QuarterResult& q : r.quarters) {
        EXPECT_FALSE(q.scanned);
        EXPECT_NE(q.error.find("starting the scan: the frontend is busy"), std::string::npos) << q.error;
    }
}

}  // namespace
}  // namespace orv7::tool
