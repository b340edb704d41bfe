#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/scan_fixture.h"

namespace {

using namespace orv7::test;

using Sweep = int (*)(vx_fe_qz7k_handle*, std::uint32_t, std::uint32_t, vx_fe_bs_info*, std::uint8_t);

struct Strategy {
    const char* name;
    Sweep sweep;
};
const Strategy k_strategies[] = {{"A", &_vx_fe_dmd_qz7k_bs_A}, {"B", &_vx_fe_dmd_qz7k_bs_B}};

// A chip whose search is ready at once and reports nothing, with a step word of 0 unless set.
class BsSweep : public ScanTest {
protected:
    BsSweep()
    {
        handle.bs_pass_count = 1;
        handle.spectrum_invert = 0;
        bus.set(Dev::dmd, 0x0d, 0x01);
        bus.set(Dev::dmd, 0x9a, 0x00);
        step_word(0x00, 0x00);
    }
    // Regs 0x95 and 0x96 as the search leaves them; scripted, so the search program's own write of
    // reg 0x95 does not show in the reads.
    void step_word(std::uint8_t r95, std::uint8_t r96)
    {
        bus.set(Dev::dmd, 0x95, r95);
        bus.set(Dev::dmd, 0x96, r96);
    }
    std::vector<std::uint32_t> tuned() const
    {
        std::vector<std::uint32_t> out;
        for (const TuneCall& t : tunes)
            out.push_back(t.freq_khz);
        return out;
    }
    void reset()
    {
        bus.clear();
        tunes.clear();
        notices.clear();
        handle.bs_tp_count = 0;
        vx_fe_dmd_qz7k_blindscan_abort(&handle, 0);
    }
    std::size_t writes_of(std::uint8_t reg) const
    {
        const auto& log = bus.log();
        return static_cast<std::size_t>(
            std::count_if(log.begin(), log.end(), [&](const Access& a) { return a.op == Op::write && a.reg == reg; }));
    }
};

// One look at 1000 MHz, where the clock planning runs the master clock at 96000 kHz: the step word w
// (reg 0x95 bits 7..6, reg 0x96) gives w x 96000 / 512 kHz.
TEST_F(BsSweep, AdvanceRules)
{
    const struct {
        const char* what;
        std::uint8_t r95, r96;
        std::uint32_t unicable;
        std::uint32_t advance_khz;
    } cases[] = {
        {"no step: most of a window", 0x00, 0x00, 0, 36000},
        {"w 0x110: 51000", 0x40, 0x10, 0, 51000},
        {"reg 0x95 bits 5..0 are not the step", 0x7f, 0x10, 0, 51000},
        {"w 512: 96000 is believed", 0x80, 0x00, 0, 96000},
        {"w 513: 96187 is not", 0x80, 0x01, 0, 10000},
        {"w 0x3ff: 191812 is not", 0xc0, 0xff, 0, 10000},
        {"w 13: 2437", 0x00, 0x0d, 0, 2437},
        {"w 13 through a router: 4000", 0x00, 0x0d, 1, 4000},
        {"w 1 through a router: 4000", 0x00, 0x01, 1, 4000},
        {"w 21 through a router: 3937 -> 4000", 0x00, 0x15, 1, 4000},
        {"w 22 through a router: 4125", 0x00, 0x16, 1, 4125},
        {"no step through a router", 0x00, 0x00, 1, 36000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        step_word(c.r95, c.r96);
        handle.unicable_enabled = c.unicable;
        handle.unicable_ub_freq_mhz = 1400;  // (1000 + 1400) MHz is a multiple of 4: the router reaches 1000 MHz
        EXPECT_EQ(_vx_fe_dmd_qz7k_bs_B(&handle, 1000000, 1000001, &info, 0), 0);
        EXPECT_EQ(handle.mclk_khz, 96000u);
        EXPECT_EQ(progress(), (std::vector<std::uint32_t>{1000000 + c.advance_khz}));
        // Through the router the tuner sits on the user band's centre.
        EXPECT_EQ(tunes, (std::vector<TuneCall>{{c.unicable ? 1400000u : 1000000u, 40000, 0}}));
    }
}

// A look: the tuner's frequency to whole MHz and the window's rate in the handle, both clocks moved
// behind reg 0x06 and 10 ms to settle, the tuner at the position itself, the tuner's offset (250 kHz:
// 250 x 65536 / 96000 = 171, 0x00ab) as carrier offset, the report, the step.
TEST_F(BsSweep, OneLook)
{
    tuner_offset_khz = 250;
    EXPECT_EQ(_vx_fe_dmd_qz7k_bs_B(&handle, 1000499, 1000500, &info, 0), 0);
    EXPECT_EQ(handle.tuner_freq_khz, 1000000u);
    EXPECT_EQ(handle.sym_rate_ksps, 40000u);
    EXPECT_EQ(tunes, (std::vector<TuneCall>{{1000499, 40000, 0}}));
    const auto& log = bus.log();
    const auto search_end = find_run(log, {dw(0x00, 0x00), dw(0xb2, 0x00), dw(0x06, 0xe0)});
    const auto look_end = find_run(log, {dw(0x06, 0x00), sleep_ms(10), dw(0x5f, 0x00), dw(0x5e, 0xab), dr(0x0d, 0x01),
                                         sleep_ms(50), dw(0x9a, 0x80), dr(0x9a, 0x00), sleep_ms(10), dr(0x9a, 0x00),
                                         dr(0x95, 0x00), dr(0x96, 0x00), dr(0xfd, 0x00)});
    ASSERT_TRUE(search_end && look_end);
    EXPECT_LT(*search_end, *look_end);
    EXPECT_EQ(*look_end + 13, log.size());  // verification of an empty list reads the output mode only
}

// The first position at or past 2149000 kHz is pulled back to it, looked at once more, and the pass
// ends there whatever the end of the range.
TEST_F(BsSweep, BandTop)
{
    for (const Strategy& s : k_strategies) {
        for (const std::uint32_t end : {2150000u, 2400000u}) {
            SCOPED_TRACE(testing::Message() << s.name << ", end " << end);
            reset();
            EXPECT_EQ(s.sweep(&handle, 2114500, end, &info, 0), 0);
            EXPECT_EQ(tuned(), (std::vector<std::uint32_t>{2114500, 2149000}));
            EXPECT_EQ(progress(), (std::vector<std::uint32_t>{2149000, 2185000}));
        }
    }
}

// No look starts at or above the end of the range.
TEST_F(BsSweep, EndOfRange)
{
    for (const Strategy& s : k_strategies) {
        SCOPED_TRACE(s.name);
        reset();
        s.sweep(&handle, 1400000, 1500000, &info, 0);
        EXPECT_EQ(tuned(), (std::vector<std::uint32_t>{1400000, 1436000, 1472000}));
        EXPECT_EQ(progress(), (std::vector<std::uint32_t>{1436000, 1472000, 1508000}));
    }
}

// Three looks; the first and the third report one carrier each (at the look's position). Strategy A
// programs the search before every look and verifies after each look that found something; B programs
// it once and verifies both candidates at the end. Both candidates fail the gain screen (94.51 dB).
TEST_F(BsSweep, StrategyAVersusB)
{
    struct Seen {
        std::uint32_t freq_khz;
        bool look;  // a look of the sweep (40000 kSym/s), else a verification
        bool operator==(const Seen&) const = default;
    };
    const struct {
        const Strategy& strategy;
        std::size_t search_programs;
        std::vector<Seen> order;
    } cases[] = {
        {k_strategies[0], 3, {{1000000, true}, {1000000, false}, {1036000, true}, {1072000, true}, {1072000, false}}},
        {k_strategies[1], 1, {{1000000, true}, {1036000, true}, {1072000, true}, {1000000, false}, {1072000, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strategy.name);
        reset();
        gains = {9451};
        bus.script(Dev::dmd, 0x9a, {0x01, 0x01, 0x00, 0x00, 0x01, 0x01});
        report({{0, 0x100}, {0, 0x100}});
        EXPECT_EQ(c.strategy.sweep(&handle, 1000000, 1100000, &info, 0), 0);
        std::vector<Seen> order;
        for (const TuneCall& t : tunes)
            order.push_back({t.freq_khz, t.sym_rate_ksps == 40000});
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(writes_of(0x91), c.search_programs);
        ASSERT_EQ(handle.bs_tp_count, 2);
        EXPECT_EQ(list[0].mode, VX_FE_BS_TP_FAILED);
        EXPECT_EQ(list[1].mode, VX_FE_BS_TP_FAILED);
    }
}

// An empty range: A leaves the chip alone; B programs the search and verifies the list as it is.
TEST_F(BsSweep, EmptyRange)
{
    for (const Strategy& s : k_strategies) {
        SCOPED_TRACE(s.name);
        reset();
        gains = {9451};
        given({tp(1200000, 27500, VX_FE_MODE_AUTO)});
        EXPECT_EQ(s.sweep(&handle, 1200000, 1200000, &info, 0), 0);
        const bool b = s.sweep == &_vx_fe_dmd_qz7k_bs_B;
        EXPECT_EQ(bus.log().empty(), !b);
        EXPECT_EQ(writes_of(0x91), b ? 1u : 0u);
        EXPECT_EQ(tunes, (b ? std::vector<TuneCall>{{1200000, 27500, 0}} : std::vector<TuneCall>{}));
        EXPECT_TRUE(progress().empty());
    }
}

// Both slots the sweep calls must be there; without either nothing is done.
TEST_F(BsSweep, EmptyTunerSlots)
{
    for (const Strategy& s : k_strategies) {
        for (const bool offset_missing : {false, true}) {
            SCOPED_TRACE(testing::Message() << s.name << (offset_missing ? ", offset slot" : ", tuning slot"));
            const auto set_tuner = vx_fe_tn_set_tuner;
            const auto get_offset = vx_fe_tn_get_offset;
            reset();
            if (offset_missing)
                vx_fe_tn_get_offset = nullptr;
            else
                vx_fe_tn_set_tuner = nullptr;
            EXPECT_EQ(s.sweep(&handle, 1000000, 1100000, &info, 0), -11);
            EXPECT_TRUE(bus.log().empty());
            EXPECT_TRUE(notices.empty());
            vx_fe_tn_set_tuner = set_tuner;
            vx_fe_tn_get_offset = get_offset;
        }
    }
}

// The progress notification hands over the position itself: the sweep goes on from where it is left.
TEST_F(BsSweep, ProgressMayMoveThePosition)
{
    for (const Strategy& s : k_strategies) {
        SCOPED_TRACE(s.name);
        reset();
        bool moved = false;
        on_notice = [&](std::uint32_t event, void* data) {
            if (event == VX_FE_BS_EVT_PROGRESS && !moved) {
                *static_cast<std::uint32_t*>(data) = 1300000;
                moved = true;
            }
        };
        s.sweep(&handle, 1000000, 1350000, &info, 0);
        EXPECT_EQ(tuned(), (std::vector<std::uint32_t>{1000000, 1300000, 1336000}));
    }
}

// The request is seen between looks and before the first one.
TEST_F(BsSweep, AbortBetweenLooks)
{
    for (const Strategy& s : k_strategies) {
        SCOPED_TRACE(s.name);
        reset();
        on_notice = [this](std::uint32_t event, void*) {
            if (event == VX_FE_BS_EVT_PROGRESS)
                abort_scan();
        };
        EXPECT_EQ(s.sweep(&handle, 1000000, 1100000, &info, 0), 0);
        EXPECT_EQ(tunes, (std::vector<TuneCall>{{1000000, 40000, 0}}));
        EXPECT_EQ(progress().size(), 1u);

        SCOPED_TRACE("before the first look");
        reset();
        abort_scan();
        EXPECT_EQ(s.sweep(&handle, 1000000, 1100000, &info, 0), 0);
        EXPECT_TRUE(tunes.empty());
        EXPECT_EQ(bus.log().empty(), s.sweep == &_vx_fe_dmd_qz7k_bs_A);
    }
}

// Strategy B runs verification after an abort too; it returns at once and the candidates stay.
TEST_F(BsSweep, AfterAnAbortStrategyBLeavesTheCandidates)
{
    given({tp(1200000, 27500, VX_FE_MODE_AUTO)});
    on_notice = [this](std::uint32_t event, void*) {
        if (event == VX_FE_BS_EVT_PROGRESS)
            abort_scan();
    };
    EXPECT_EQ(_vx_fe_dmd_qz7k_bs_B(&handle, 1000000, 1100000, &info, 0), 0);
    EXPECT_EQ(tunes, (std::vector<TuneCall>{{1000000, 40000, 0}}));
    EXPECT_EQ(list[0], tp(1200000, 27500, VX_FE_MODE_AUTO));
}

// Through a single-cable router the look moves to the transponder frequency the router can place in
// the user band: (1000 MHz + 1400 MHz user band) / 4 is whole, so 1000.5 MHz becomes 1000 MHz. The
// router's DiSEqC command times out (reg 0xa1 bit 6 stays set); the look goes ahead as tuned.
TEST_F(BsSweep, SingleCableLooksWhereTheRouterReaches)
{
    handle.unicable_enabled = 1;
    handle.unicable_ub_freq_mhz = 1400;
    bus.set(Dev::dmd, 0xa1, 0x40);
    report({{0, 0x100}});
    bus.set(Dev::dmd, 0x9a, 0x01);
    gains = {9451};
    EXPECT_EQ(_vx_fe_dmd_qz7k_bs_B(&handle, 1000500, 1000501, &info, 0), 0);
    EXPECT_EQ(progress(), (std::vector<std::uint32_t>{1036000}));
    ASSERT_GE(handle.bs_tp_count, 1);
    EXPECT_EQ(list[0].freq_khz, 1000000u);
}

}  // namespace
