#include <gtest/gtest.h>

#include "tests/support/chip_fixture.h"

namespace {

using namespace orv7::test;

int change(TestChip& chip, std::uint32_t mode) { return vx_fe_dmd_qz7k_change_ts_out_mode(&chip.h, mode); }

const std::vector<Access> k_finish_clear_timing = {dw(0x20, 0x00), dr(0x29, 0x00), dw(0x29, 0x00)};

// A locked DVB-S2 channel of 30000 kSym/s (raw 0x5000 at 96000 kHz), QPSK 3/4, from serial output to
// parallel with an adapting clock: the fast TS master clock (d = 32: two stages of 16), then the clock
// ratio for 3 x 30000 x 2 / 32 = 5625 kHz of bytes: the 6000 kHz floor, 144000 / 6000 = 24: (12, 12).
TEST(ChangeTsOutMode, ParallelOnALockedFastDvbs2ChannelReplansTheClock)
{
    TestChip chip;
    chip.h.delivery_current = VX_FE_MODE_DVBS2;
    chip.h.sym_rate_ksps = 30000;
    chip.bus.preset(Dev::dmd, 0xfd, 0x06);
    chip.bus.set(Dev::dmd, 0x0d, 0x8f);
    chip.bus.set(Dev::dmd, 0x6e, 0x50);
    chip.bus.set(Dev::dmd, 0x7e, 0x06);
    preset_ts_clock_96000(chip.bus);
    EXPECT_EQ(change(chip, 2), 0);
    const std::vector<Access> expected = rows({
        {dr(0xfd, 0x06), dw(0xfd, 0x82), dr(0x0d, 0x8f)},
        get_ts_mclk_rows(0x00, 0x60, 0x02, 0x00, 0x00),  // 96000
        {dr(0x6d, 0x00), dr(0x6e, 0x50)},                // measured 30000
        {dw(0x06, 0xe0)},
        set_ts_mclk_rows(0x82, 0x00, 0x60, 0x02, 0x01, 0x00, 0x00, 0x0a),
        {dw(0x06, 0x00)},
        {dr(0x6d, 0x00), dr(0x6e, 0x50), dr(0x9d, 0x00), dw(0x9d, 0x08), dr(0x7e, 0x06), dr(0x89, 0x00), dr(0xf2, 0x00),
         dr(0xfd, 0x82)},
        get_ts_mclk_rows(0x00, 0x60, 0x01, 0x00, 0x00),  // 144000
        divide_ratio_rows(0x00, 0x02, 0xcb),
        k_finish_clear_timing,
    });
    EXPECT_EQ(chip.bus.log(), expected);
    EXPECT_EQ(chip.h.ts_out_mode, 2u);
}

TEST(ChangeTsOutMode, AMasterClockAlreadyRightIsLeftAlone)
{
    TestChip chip;
    chip.h.delivery_current = VX_FE_MODE_DVBS2;
    chip.bus.preset(Dev::dmd, 0xfd, 0x06);
    chip.bus.set(Dev::dmd, 0x0d, 0x8f);
    chip.bus.set(Dev::dmd, 0x6e, 0x50);
    preset_ts_clock_144000(chip.bus);
    change(chip, 2);
    EXPECT_FALSE(wrote(chip.bus, Dev::dmd, 0x06));
    EXPECT_FALSE(wrote(chip.bus, Dev::tuner, 0x1d));
    EXPECT_TRUE(wrote(chip.bus, Dev::dmd, 0x9d));  // the clock ratio still runs
}

// Unlocked DVB-S (reg 0xd1 incomplete: reg 0x0d not read) to parallel with a fixed byte clock of
// 16000 kHz: the master clock 96000 kHz stays, r = ceil(96000 / 16000) = 6: (3, 3).
TEST(ChangeTsOutMode, ParallelWithAFixedByteClock)
{
    TestChip chip;
    chip.h.ts_auto_clock_parallel = 0;
    chip.h.ts_parallel_clock_sel = 2;
    chip.bus.preset(Dev::dmd, 0xfd, 0x06);
    chip.bus.set(Dev::dmd, 0xd1, 0x03);
    chip.bus.set(Dev::dmd, 0x0d, 0x07);
    preset_ts_clock_96000(chip.bus);
    change(chip, 2);
    const std::vector<Access> expected = rows({
        {dr(0xfd, 0x06), dw(0xfd, 0x02), dr(0xd1, 0x03)},
        get_ts_mclk_rows(0x00, 0x60, 0x02, 0x00, 0x00),
        divide_ratio_rows(0x00, 0x00, 0x82),
        k_finish_clear_timing,
    });
    EXPECT_EQ(chip.bus.log(), expected);
}

// Slow parallel, fixed, on an unlocked DVB-S2 channel tuned at 30000 kSym/s: 144000 kHz, and
// 144000 / 6000 = 24: (12, 12). Reg 0x29 bit 5 as the board wants it.
TEST(ChangeTsOutMode, SlowParallelWithAFixedByteClock)
{
    TestChip chip;
    chip.h.delivery_current = VX_FE_MODE_DVBS2;
    chip.h.sym_rate_ksps = 30000;
    chip.h.ts_auto_clock_slow_parallel = 0;
    chip.h.r29_bit5_set = 1;
    chip.bus.preset(Dev::dmd, 0xfd, 0x06);
    preset_ts_clock_96000(chip.bus);
    change(chip, 3);
    const std::vector<Access> expected = rows({
        {dr(0xfd, 0x06), dw(0xfd, 0x83), dr(0x0d, 0x00)},
        get_ts_mclk_rows(0x00, 0x60, 0x02, 0x00, 0x00),
        {dw(0x06, 0xe0)},
        set_ts_mclk_rows(0x83, 0x00, 0x60, 0x02, 0x01, 0x00, 0x00, 0x0a),
        {dw(0x06, 0x00)},
        divide_ratio_rows(0x00, 0x02, 0xcb),
        {dw(0x20, 0x00), dr(0x29, 0x00), dw(0x29, 0x20)},
    });
    EXPECT_EQ(chip.bus.log(), expected);
    EXPECT_EQ(chip.h.ts_out_mode, 3u);
}

// Parallel on DVB-S2 wants 96000 kHz up to 18000 kSym/s, measured when locked.
TEST(ChangeTsOutMode, ParallelDvbs2ClockBySymbolRate)
{
    const struct {
        bool locked;
        std::uint32_t tuned_ksps;
        std::uint16_t measured_raw;
        bool fast;
    } cases[] = {
        {false, 18000, 0x0000, false},
        {false, 18001, 0x0000, true},
        {true, 30000, 0x3000, false},  // measured 18000
        {true, 10000, 0x5000, true},   // measured 30000
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tuned_ksps);
        TestChip chip;
        chip.h.delivery_current = VX_FE_MODE_DVBS2;
        chip.h.sym_rate_ksps = c.tuned_ksps;
        chip.h.ts_auto_clock_parallel = 0;
        chip.bus.preset(Dev::dmd, 0xfd, 0x06);
        chip.bus.set(Dev::dmd, 0x0d, c.locked ? 0x8f : 0x00);
        chip.bus.set(Dev::dmd, 0x6d, lo(c.measured_raw));
        chip.bus.set(Dev::dmd, 0x6e, hi(c.measured_raw));
        preset_ts_clock(chip.bus, 0x03, 0xcc, 0xcc);  // 96000 serial-style, so any change shows
        change(chip, 2);
        EXPECT_EQ(wrote(chip.bus, Dev::tuner, 0x1d), c.fast);
        EXPECT_EQ(read(chip.bus, Dev::dmd, 0x6d), c.locked);
    }
}

// Serial with an adapting clock while unlocked: back to the serial clock of the last plan (96000 kHz
// by default: d = 48, four stages of 12); no re-plan, and reg 0x20 keeps the serial timing.
TEST(ChangeTsOutMode, SerialReturnsToTheLastSerialClock)
{
    TestChip chip;
    chip.bus.preset(Dev::dmd, 0xfd, 0x00);
    preset_ts_clock_144000(chip.bus);
    change(chip, 1);
    const std::vector<Access> expected = rows({
        {dr(0xfd, 0x00), dw(0xfd, 0x04), dr(0xd1, 0x00)},
        get_ts_mclk_rows(0x00, 0x60, 0x01, 0x00, 0x00),
        {dw(0x06, 0xe0)},
        set_ts_mclk_rows(0x04, 0x00, 0x60, 0x01, 0x03, 0xcc, 0xcc, 0x0a),
        {dw(0x06, 0x00)},
        {dr(0x29, 0x00), dw(0x29, 0x00)},
    });
    EXPECT_EQ(chip.bus.log(), expected);
    EXPECT_EQ(chip.h.ts_out_mode, 1u);
}

TEST(ChangeTsOutMode, SerialOnALockedChannelReplans)
{
    TestChip chip;
    chip.bus.preset(Dev::dmd, 0xfd, 0x00);
    chip.bus.set(Dev::dmd, 0xd1, 0x07);
    chip.bus.set(Dev::dmd, 0x0d, 0x07);
    preset_ts_clock(chip.bus, 0x03, 0xcc, 0xcc);  // 96000 kHz, the serial clock: unchanged
    change(chip, 1);
    const std::vector<Access> expected = rows({
        {dr(0xfd, 0x00), dw(0xfd, 0x04), dr(0xd1, 0x07), dr(0x0d, 0x07)},
        get_ts_mclk_rows(0x00, 0x60, 0x03, 0xcc, 0xcc),
        {dr(0x6d, 0x00), dr(0x6e, 0x00)},  // the re-plan (nothing measured: it stops there)
        {dr(0x29, 0x00), dw(0x29, 0x00)},
    });
    EXPECT_EQ(chip.bus.log(), expected);
}

TEST(ChangeTsOutMode, SerialWithAFixedClockUsesTheDeliveryModesClock)
{
    const struct {
        std::uint32_t delivery;
        std::uint32_t auto_serial;
        std::uint32_t serial_mclk_khz;
        std::uint8_t r1e;  // stage counts written: 96000 is 0xcc, 144000 two stages of 16 (0x00)
    } cases[] = {
        {VX_FE_MODE_DVBS2, 0, 96000, 0x00},
        {VX_FE_MODE_DVBS, 0, 144000, 0xcc},
        // A serial clock never planned (a handle without defaults) falls back to the fixed clock
        // rather than dividing by zero.
        {VX_FE_MODE_DVBS, 1, 0, 0xcc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delivery);
        TestChip chip;
        chip.h.delivery_current = c.delivery;
        chip.h.ts_auto_clock_serial = c.auto_serial;
        chip.h.ts_serial_mclk_khz = c.serial_mclk_khz;
        chip.bus.preset(Dev::dmd, 0xfd, 0x00);
        preset_ts_clock(chip.bus, 0x02, 0x11, 0x11);  // 4608000 / 3 = 1536000 kHz: anything else differs
        change(chip, 1);
        EXPECT_EQ(last_dmd_write(chip.bus, 0x06), 0x00);
        const auto& log = chip.bus.log();
        const auto it = std::find_if(log.begin(), log.end(), [](const Access& a) {
            return a.op == Op::write && a.dev == Dev::tuner && a.reg == 0x1e;
        });
        ASSERT_NE(it, log.end());
        EXPECT_EQ(it->value, c.r1e);
    }
}

// Any other mode: encoded as slow parallel in reg 0xfd, clocked as serial, finished as the parallel
// modes (reg 0x20 cleared), and kept as given.
TEST(ChangeTsOutMode, AnUnknownModeIsEncodedAsSlowParallelAndClockedAsSerial)
{
    TestChip chip;
    chip.bus.preset(Dev::dmd, 0xfd, 0x06);
    preset_ts_clock(chip.bus, 0x03, 0xcc, 0xcc);
    change(chip, 7);
    const std::vector<Access> expected = rows({
        {dr(0xfd, 0x06), dw(0xfd, 0x03), dr(0xd1, 0x00)},
        get_ts_mclk_rows(0x00, 0x60, 0x03, 0xcc, 0xcc),
        k_finish_clear_timing,
    });
    EXPECT_EQ(chip.bus.log(), expected);
    EXPECT_EQ(chip.h.ts_out_mode, 7u);
}

TEST(ChangeTsOutMode, NullHandle) { EXPECT_EQ(vx_fe_dmd_qz7k_change_ts_out_mode(nullptr, 1), -2); }

}  // namespace
