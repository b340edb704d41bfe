#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "tests/support/scan_fixture.h"

namespace {

using namespace orv7::test;

constexpr std::uint32_t k_start = VX_FE_BS_EVT_START;
constexpr std::uint32_t k_progress = VX_FE_BS_EVT_PROGRESS;
constexpr std::uint32_t k_locked = VX_FE_BS_EVT_TP_LOCKED;
constexpr std::uint32_t k_finish = VX_FE_BS_EVT_FINISH;

// The search is ready at once and reports nothing; each look advances 36000 kHz (step word 0).
class BsScan : public ScanTest {
protected:
    BsScan()
    {
        bus.set(Dev::dmd, 0x0d, 0x01);
        bus.set(Dev::dmd, 0x9a, 0x00);
        bus.set(Dev::dmd, 0x95, 0x00);
        bus.set(Dev::dmd, 0x96, 0x00);
    }
    int scan(std::uint32_t begin_mhz, std::uint32_t end_mhz)
    {
        return vx_fe_dmd_qz7k_blindscan(&handle, begin_mhz, end_mhz, &info);
    }
};

// The global reset with reg 0x08 at 0x00: the core's bit 0 off and on around the reset pulse.
const std::vector<Access> k_global_reset = {dr(0x08, 0x00), dw(0x08, 0x00), dw(0x07, 0x80),
                                            dw(0x07, 0x00), dw(0xb2, 0x00), dw(0x08, 0x01)};

TEST_F(BsScan, ARecordWithoutRoomIsRefused)
{
    for (const bool no_list : {true, false}) {
        SCOPED_TRACE(no_list ? "no list" : "capacity 0");
        info.tp_list = no_list ? nullptr : list.data();
        info.tp_capacity = no_list ? 16 : 0;
        EXPECT_EQ(scan(950, 2150), -3);
        EXPECT_TRUE(bus.log().empty());
        EXPECT_TRUE(notices.empty());
    }
}

// An unknown strategy is found only in the first pass: the chip is reset and START sent by then.
TEST_F(BsScan, AnUnknownStrategyFinishesAtOnce)
{
    info.sweep_mode = 3;
    handle.bs_tp_count = 5;
    EXPECT_EQ(scan(950, 2150), -13);
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{k_start, k_finish}));
    EXPECT_EQ(bus.log(), k_global_reset);
    EXPECT_EQ(handle.bs_tp_count, 0);
    EXPECT_EQ(info.tp_found, 0);
}

TEST_F(BsScan, NoPasses)
{
    info.pass_count = 0;
    info.sweep_mode = 3;  // never looked at
    EXPECT_EQ(scan(950, 2150), 0);
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{k_start, k_finish}));
    EXPECT_EQ(bus.log(), rows({k_global_reset, {sleep_ms(1000)}}));
}

// Two passes of strategy B over 1000..1001 MHz. Pass 0 reports a carrier at 1000 MHz (rate word
// 0x100: 48000 at 96000 kHz, kept as 47600) that fails the gain screen; pass 1 one 64 x 187 = 11968 kHz
// above (rate word 0x20: 6000, kept as 5600) that locks as DVB-S, measured 3823 x 96000 / 65536 = 5600,
// tuned to 1012 MHz where the derotator reads 0: the carrier lies there. The failed candidate goes
// behind the transponder found.
TEST_F(BsScan, TwoPassesThenTheFailedBehind)
{
    info.pass_count = 2;
    info.sweep_mode = VX_FE_BS_SWEEP_B;
    handle.iq_inverted = 0;
    handle.unicable_enabled = 0;
    bus.script(Dev::dmd, 0x9a, {0x01});
    report({{0, 0x100}, {0x40, 0x20}});
    bus.set(Dev::dmd, 0x0d, 0x07);
    bus.set(Dev::dmd, 0xd1, 0x07);
    bus.set(Dev::dmd, 0xb3, 0x21);
    bus.set(Dev::dmd, 0x6d, 0xef);
    bus.set(Dev::dmd, 0x6e, 0x0e);
    gains = {9451, 0};
    EXPECT_EQ(scan(1000, 1001), 0);
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{k_start, k_progress, k_progress, k_locked, k_finish}));
    ASSERT_EQ(handle.bs_tp_count, 2);
    EXPECT_EQ(list[0].freq_khz, 1012000u);
    EXPECT_EQ(list[0].sym_rate_ksps, 5600);
    EXPECT_EQ(list[0].mode, VX_FE_MODE_DVBS);
    EXPECT_EQ(list[1], tp(1000000, 47600, VX_FE_BS_TP_FAILED));
    EXPECT_EQ(info.tp_found, 1);
    EXPECT_EQ(info.pass_index, 1);
    EXPECT_EQ(handle.bs_pass_count, 2);
    EXPECT_EQ(bus.log().back(), sleep_ms(1000));
}

// A range whose start lies beyond the band is empty, for both strategies, however large the start: in
// kHz it must not wrap below 2^32 and sweep from somewhere near 0. A reversed range is empty too.
TEST_F(BsScan, ARangeStartingBeyondTheBandIsEmpty)
{
    const struct {
        std::uint32_t begin_mhz, end_mhz;
    } cases[] = {{2151, 2150},       {4294967, 2150},          {4294968, 2150}, {4294968, 4294968},
                 {0xffffffff, 2150}, {0xffffffff, 0xffffffff}, {2150, 950}};
    for (const auto& c : cases) {
        for (const std::uint8_t sweep : {std::uint8_t{VX_FE_BS_SWEEP_A}, std::uint8_t{VX_FE_BS_SWEEP_B}}) {
            SCOPED_TRACE(testing::Message() << c.begin_mhz << " to " << c.end_mhz << " MHz, strategy " << int(sweep));
            notices.clear();
            tunes.clear();
            info.pass_count = 1;
            info.sweep_mode = sweep;
            EXPECT_EQ(scan(c.begin_mhz, c.end_mhz), 0);
            EXPECT_TRUE(tunes.empty());
            EXPECT_EQ(events(), (std::vector<std::uint32_t>{k_start, k_finish}));
        }
    }
}

// The effective inversion is the board's, turned over by a single-cable router.
TEST_F(BsScan, SpectrumInversionForTheScan)
{
    for (const auto& [iq, unicable, inverted] : {std::tuple{0u, 0u, 0u}, {1u, 0u, 1u}, {0u, 1u, 1u}, {1u, 1u, 0u}}) {
        SCOPED_TRACE(testing::Message() << iq << unicable);
        info.pass_count = 0;
        handle.iq_inverted = iq;
        handle.unicable_enabled = unicable;
        scan(950, 2150);
        EXPECT_EQ(handle.spectrum_invert, inverted);
    }
}

// A request during a pass ends it at the next check, skips the other passes and is cleared; the scan
// still settles, compacts and sends FINISH. A request made before the scan is not for it.
TEST_F(BsScan, AbortEndsThePasses)
{
    info.pass_count = 3;
    on_notice = [this](std::uint32_t event, void*) {
        if (event == k_progress)
            abort_scan();
    };
    EXPECT_EQ(scan(1000, 1200), 0);
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{k_start, k_progress, k_finish}));
    EXPECT_EQ(tunes.size(), 1u);
    EXPECT_EQ(handle.bs_abort, 0u);
    EXPECT_EQ(bus.log().back(), sleep_ms(1000));

    SCOPED_TRACE("requested before the scan");
    notices.clear();
    on_notice = nullptr;
    info.pass_count = 1;
    abort_scan();
    EXPECT_EQ(scan(1000, 1036), 0);
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{k_start, k_progress, k_finish}));
}

// Another thread's request ends a scan that would otherwise never end (the progress callback keeps
// moving the sweep back), and is taken by the scan, not lost.
TEST_F(BsScan, AbortFromAnotherThread)
{
    info.pass_count = 2;
    std::latch sweeping(1);
    int looks = 0;
    on_notice = [&](std::uint32_t event, void* data) {
        if (event != k_progress)
            return;
        *static_cast<std::uint32_t*>(data) = 1000000;
        if (++looks == 3)
            sweeping.count_down();
    };
    std::thread requester([&] {
        sweeping.wait();
        vx_fe_dmd_qz7k_blindscan_abort(&handle, 1);
    });
    EXPECT_EQ(scan(1000, 1100), 0);
    requester.join();
    EXPECT_EQ(events().back(), k_finish);
    EXPECT_EQ(info.pass_index, 0);
    EXPECT_EQ(handle.bs_abort, 0u);
}

}  // namespace
