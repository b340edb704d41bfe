#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/chip_fixture.h"

namespace {

using namespace orv7::test;

std::vector<Access> repeated(const std::vector<Access>& rows_once, int times)
{
    std::vector<Access> out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), rows_once.begin(), rows_once.end());
    return out;
}

// DVB-S2 power registers, the same in each of the ten samples: noise n = (0x8d x 64 + (0x8c & 0x3f)) / 4
// and signal s = 0x8e^2 / 2 per sample.
void set_s2_power(TestChip& chip, std::uint8_t r8c, std::uint8_t r8d, std::uint8_t r8e)
{
    chip.h.delivery_current = VX_FE_MODE_DVBS2;
    chip.bus.set(Dev::dmd, 0x8c, r8c);
    chip.bus.set(Dev::dmd, 0x8d, r8d);
    chip.bus.set(Dev::dmd, 0x8e, r8e);
}

std::vector<Access> s2_power_rows(std::uint8_t r8c, std::uint8_t r8d, std::uint8_t r8e)
{
    return repeated({dr(0x8c, r8c), dr(0x8d, r8d), dr(0x8e, r8e)}, 10);
}

// ---- SNR ----

struct SnrCase {
    const char* what;
    std::uint8_t r8c, r8d, r8e;
    double snr;  // 0.001 dB: 10000 x log10(S / max(N, 1)), 0 when N is not below S
};

TEST(GetSnr, Dvbs2FromTheRatioOfSignalToNoisePower)
{
    const SnrCase cases[] = {
        {"S = N", 0x08, 0x00, 0x02, 0},                    // S = 10 x 2, N = 10 x 2
        {"N above S", 0x20, 0x00, 0x02, 0},                // N = 80, S = 20
        {"N = 0 counts as 1", 0x00, 0x00, 0x0a, 26989.7},  // S = 500
        {"S = 50000, N = 320", 0x00, 0x02, 0x64, 21938.2},
        {"only bits 5..0 of reg 0x8c", 0xc0, 0x02, 0x64, 21938.2},
    };
    for (const SnrCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestChip chip;
        set_s2_power(chip, c.r8c, c.r8d, c.r8e);
        std::uint32_t snr = 77;
        EXPECT_EQ(vx_fe_dmd_qz7k_get_snr(&chip.h, &snr), 0);
        EXPECT_NEAR(snr, c.snr, 1.0);  // the platform's log2 may differ in the last unit
        EXPECT_EQ(chip.bus.log(), s2_power_rows(c.r8c, c.r8d, c.r8e));
    }
}

TEST(GetSnr, DvbsFromTheLevelSumAgainstEighty)
{
    const struct {
        std::vector<std::uint8_t> levels;  // reg 0xff, ten reads
        double snr;                        // 10000 x log10(sum / 80) above 80, else 0
    } cases[] = {
        {{8, 8, 8, 8, 8, 8, 8, 8, 8, 7}, 0},
        {{8, 8, 8, 8, 8, 8, 8, 8, 8, 8}, 0},
        {{9, 8, 8, 8, 8, 8, 8, 8, 8, 8}, 53.95},
        {{80, 80, 80, 80, 80, 80, 80, 80, 80, 80}, 10000},
        {{255, 255, 255, 255, 255, 255, 255, 255, 255, 255}, 15034.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.snr);
        TestChip chip;
        chip.bus.script(Dev::dmd, 0xff, c.levels);
        std::uint32_t snr = 77;
        vx_fe_dmd_qz7k_get_snr(&chip.h, &snr);
        EXPECT_NEAR(snr, c.snr, 1.0);
        std::vector<Access> expected;
        for (std::uint8_t v : c.levels)
            expected.push_back(dr(0xff, v));
        EXPECT_EQ(chip.bus.log(), expected);
    }
}

TEST(GetSnr, SmallestRatioAboveEightyIsPositive)
{
    TestChip chip;
    chip.bus.script(Dev::dmd, 0xff, {9, 8});
    std::uint32_t snr = 0;
    vx_fe_dmd_qz7k_get_snr(&chip.h, &snr);
    EXPECT_GT(snr, 0u);
    EXPECT_LT(snr, 60u);
}

// ---- error counts ----

// A DVB-S2 channel at QPSK 1/2 (reg 0x7e code 3): 32128 data bits per frame, 188-byte packets.
void set_s2_counters(TestChip& chip, std::uint32_t frames, std::uint16_t errors, std::uint8_t r7e = 0x03)
{
    chip.h.delivery_current = VX_FE_MODE_DVBS2;
    chip.bus.set(Dev::dmd, 0x7e, r7e);
    chip.bus.set(Dev::dmd, 0xd7, static_cast<std::uint8_t>(frames >> 16));
    chip.bus.set(Dev::dmd, 0xd6, static_cast<std::uint8_t>(frames >> 8));
    chip.bus.set(Dev::dmd, 0xd5, static_cast<std::uint8_t>(frames));
    chip.bus.set(Dev::dmd, 0xf8, hi(errors));
    chip.bus.set(Dev::dmd, 0xf7, lo(errors));
}

std::vector<Access> s2_counter_rows(std::uint32_t frames, std::uint16_t errors, std::uint8_t r7e = 0x03)
{
    return {dr(0x7e, r7e),
            dr(0x89, 0x00),
            dr(0xf2, 0x00),
            dr(0xd7, static_cast<std::uint8_t>(frames >> 16)),
            dr(0xd6, static_cast<std::uint8_t>(frames >> 8)),
            dr(0xd5, static_cast<std::uint8_t>(frames)),
            dr(0xf8, hi(errors)),
            dr(0xf7, lo(errors))};
}

const std::vector<Access> k_restart_counters = {dw(0xd1, 0x01), dw(0xf9, 0x01), dw(0xf9, 0x00), dw(0xd1, 0x00)};

struct Counts {
    std::uint32_t total = 0, errors = 0;
};

Counts per(TestChip& chip)
{
    Counts c;
    EXPECT_EQ(vx_fe_dmd_qz7k_get_per(&chip.h, &c.total, &c.errors), 0);
    return c;
}

// Up to 3000 frames the counters keep running and the previous reading stands; the first one is
// the defaults' 0xffff packets, 0 errors.
TEST(GetPer, Dvbs2ReportsThePreviousReadingUntilMoreThan3000Frames)
{
    TestChip chip;
    set_s2_counters(chip, 3000, 0x0102);
    Counts c = per(chip);
    EXPECT_EQ(c.total, 0xffffu);
    EXPECT_EQ(c.errors, 0u);
    EXPECT_EQ(chip.bus.log(), s2_counter_rows(3000, 0x0102));

    // 3001 frames x 32128 / 1504 = 64106 packets: reported, and the counters restart.
    chip.bus.clear();
    set_s2_counters(chip, 3001, 0x0203);
    c = per(chip);
    EXPECT_EQ(c.total, 64106u);
    EXPECT_EQ(c.errors, 0x0203u);
    EXPECT_EQ(chip.bus.log(), rows({s2_counter_rows(3001, 0x0203), k_restart_counters}));

    // Exactly 3000 again: the reading of the call before (3001 frames), counters running.
    chip.bus.clear();
    set_s2_counters(chip, 3000, 0x0001);
    c = per(chip);
    EXPECT_EQ(c.total, 64106u);
    EXPECT_EQ(c.errors, 0x0203u);
    EXPECT_FALSE(wrote(chip.bus, Dev::dmd, 0xd1));

    // And the 3000-frame reading of that call (3000 x 32128 / 1504 = 64085) is what stands next.
    chip.bus.clear();
    set_s2_counters(chip, 10, 0x0009);
    c = per(chip);
    EXPECT_EQ(c.total, 64085u);
    EXPECT_EQ(c.errors, 0x0001u);
}

TEST(GetPer, Dvbs2PacketsFromFramesAndCodeRate)
{
    const struct {
        const char* what;
        std::uint32_t frames;
        std::uint8_t r7e;
        std::uint32_t total;
    } cases[] = {
        {"1/2: 3008 x 32128 / 1504", 3008, 0x03, 64256},
        {"an undecodable code rate counts no data bits", 5000, 0x0f, 0},
        {"24-bit counter at 9/10: 16777215 x 58112 / 1504 needs 40 bits", 0xffffff, 0x0a, 648243030},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestChip chip;
        set_s2_counters(chip, c.frames, 7, c.r7e);
        const Counts counts = per(chip);
        EXPECT_EQ(counts.total, c.total);
        EXPECT_EQ(counts.errors, 7u);
    }
}

// Each device keeps its own previous reading.
TEST(GetPer, TwoDevicesDoNotSeeEachOthersReadings)
{
    TestChip a;
    TestChip b;
    set_s2_counters(a, 3008, 0x0011);
    set_s2_counters(b, 100, 0x0022);
    EXPECT_EQ(per(a).total, 64256u);
    const Counts from_b = per(b);
    EXPECT_EQ(from_b.total, 0xffffu);  // b's own first reading, not a's
    EXPECT_EQ(from_b.errors, 0u);

    set_s2_counters(a, 20, 0x0033);
    const Counts from_a = per(a);
    EXPECT_EQ(from_a.total, 64256u);  // a's previous reading, not b's 100 frames
    EXPECT_EQ(from_a.errors, 0x11u);
    EXPECT_EQ(b.h.pre_err_packags, 0x22u);
}

// DVB-S counts bit errors over a window of 2^20 (reg 0xf8 bit 3 set) or 2^23 bits; reg 0xf8 bit 4
// clear means a window is complete: the count is taken and bit 4 set again starts the next.
TEST(GetPer, DvbsTakesTheCountOfACompletedWindow)
{
    TestChip chip;
    chip.h.pre_total_packags = 1234;
    chip.bus.preset(Dev::dmd, 0xf8, 0x00);
    chip.bus.set(Dev::dmd, 0xf6, 0x34);
    chip.bus.set(Dev::dmd, 0xf7, 0x12);
    Counts c = per(chip);
    EXPECT_EQ(c.total, 0x800000u);
    EXPECT_EQ(c.errors, 0x1234u);
    EXPECT_EQ(chip.bus.log(),
              (std::vector<Access>{dw(0xf9, 0x04), dr(0xf8, 0x00), dr(0xf6, 0x34), dr(0xf7, 0x12), dw(0xf8, 0x10)}));
    EXPECT_EQ(chip.h.pre_total_packags, 1234u);

    // The window now runs (bit 4 set, and bit 3 selects 2^20): no count, the register untouched.
    chip.bus.clear();
    chip.bus.preset(Dev::dmd, 0xf8, 0x18);
    c = per(chip);
    EXPECT_EQ(c.total, 0x100000u);
    EXPECT_EQ(c.errors, 0u);
    EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dw(0xf9, 0x04), dr(0xf8, 0x18)}));
}

TEST(GetPer, NullArguments)
{
    TestChip chip;
    std::uint32_t v = 0;
    EXPECT_EQ(vx_fe_dmd_qz7k_get_per(nullptr, &v, &v), -2);
    EXPECT_EQ(vx_fe_dmd_qz7k_get_per(&chip.h, nullptr, &v), -3);
    EXPECT_EQ(vx_fe_dmd_qz7k_get_per(&chip.h, &v, nullptr), -3);
    EXPECT_TRUE(chip.bus.log().empty());
}

// ---- strength ----

TEST(GetStrength, IsTheTunersFigure)
{
    TestChip chip;
    chip.h.tn_freq_mhz = 1200;
    chip.bus.set(Dev::tuner, 0x5a, 0x05);
    chip.bus.set(Dev::tuner, 0x96, 0x80);
    const std::int16_t figure = vx_fe_tn_get_signal_strength_qz7000(&chip.h);
    const std::vector<Access> figure_rows = chip.bus.log();
    chip.bus.clear();
    std::uint8_t strength = 0;
    EXPECT_EQ(vx_fe_dmd_qz7k_get_strength(&chip.h, &strength), 0);
    EXPECT_EQ(strength, static_cast<std::uint8_t>(figure & 0xff));
    EXPECT_EQ(chip.bus.log(), figure_rows);
}

// ---- quality figure ----

std::uint8_t quality(TestChip& chip)
{
    std::uint8_t q = 0xee;
    EXPECT_EQ(vx_fe_dmd_qz7k_get_sat_quality(&chip.h, &q), 0);
    return q;
}

// Unlocked: the average of three reads of reg 0x8f, 14..135 onto 0..29.
TEST(GetSatQuality, UnlockedFromTheAgcLevel)
{
    const struct {
        std::vector<std::uint8_t> levels;
        std::uint8_t quality;
    } cases[] = {
        {{13, 13, 13}, 0},  {{14, 14, 14}, 0},     {{10, 20, 30}, 1},  // (20 - 14) x 29 / 121
        {{75, 75, 75}, 14}, {{135, 135, 135}, 29}, {{136, 136, 136}, 29}, {{255, 255, 255}, 29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.levels[0]));
        TestChip chip;
        chip.bus.script(Dev::dmd, 0x8f, c.levels);
        EXPECT_EQ(quality(chip), c.quality);
        EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dr(0xd1, 0x00), dw(0x63, 0x4f), dr(0x8f, c.levels[0]),
                                                       dr(0x8f, c.levels[1]), dr(0x8f, c.levels[2])}));
    }
}

TEST(GetSatQuality, UnlockedDvbs2TestsItsOwnLockBits)
{
    TestChip chip;
    chip.h.delivery_current = VX_FE_MODE_DVBS2;
    chip.bus.set(Dev::dmd, 0x0d, 0x0f);  // bit 7 missing
    chip.bus.set(Dev::dmd, 0x8f, 135);
    EXPECT_EQ(quality(chip), 29);
    EXPECT_EQ(chip.bus.log().front(), dr(0x0d, 0x0f));
}

// Locked DVB-S: 30 + 70 x (average of ten reads of reg 0xff) / 256.
TEST(GetSatQuality, LockedDvbsFromTheLevel)
{
    const struct {
        std::uint8_t level;
        std::uint8_t quality;
    } cases[] = {{0, 30}, {128, 65}, {255, 99}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.level));
        TestChip chip;
        chip.bus.set(Dev::dmd, 0xd1, 0x07);
        chip.bus.set(Dev::dmd, 0x0d, 0x07);
        chip.bus.set(Dev::dmd, 0xff, c.level);
        EXPECT_EQ(quality(chip), c.quality);
        EXPECT_EQ(chip.bus.log(), rows({{dr(0xd1, 0x07), dr(0x0d, 0x07)}, repeated({dr(0xff, c.level)}, 10)}));
    }
}

struct S2QualityCase {
    const char* what;
    std::uint8_t r8c, r8d, r8e;  // n = (r8d x 64 + r8c) / 4, s = r8e^2 / 2 per sample
    std::uint8_t quality;        // (d + 5) x 70 / 25 + 30 for an SNR of d whole dB
};

// Locked DVB-S2: d = whole dB of the average power ratio (10 x log10, from the rounded table of
// 10000 x log10), -5 to 20 dB onto 30..100.
TEST(GetSatQuality, LockedDvbs2FromThePowerRatio)
{
    const S2QualityCase cases[] = {
        {"equal: 0 dB", 0x08, 0x00, 0x02, 44},
        {"no signal: 0 dB", 0x08, 0x00, 0x00, 44},
        {"no noise: 20 dB", 0x00, 0x00, 0x02, 100},
        {"signal 2x: 3 dB", 0x10, 0x00, 0x04, 52},                  // s = 8, n = 4
        {"signal 6x: 7 dB (table 7781)", 0x0c, 0x00, 0x06, 63},     // s = 18, n = 3
        {"signal 10x: 10 dB", 0x14, 0x00, 0x0a, 72},                // s = 50, n = 5
        {"signal 32x: 15 dB (table 15052)", 0x04, 0x00, 0x08, 86},  // s = 32, n = 1
        {"signal 100x: 20 dB", 0x08, 0x00, 0x14, 100},              // s = 200, n = 2
        {"signal 200x limited to 100x", 0x04, 0x00, 0x14, 100},
        {"noise 3x: -4 dB", 0x18, 0x00, 0x02, 32},  // s = 2, n = 6
        {"noise 4x: -6 dB, held at -5", 0x20, 0x00, 0x02, 30},
        {"noise 1000x", 0x00, 0x20, 0x02, 30},
    };
    for (const S2QualityCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestChip chip;
        set_s2_power(chip, c.r8c, c.r8d, c.r8e);
        chip.bus.set(Dev::dmd, 0x0d, 0x8f);
        EXPECT_EQ(quality(chip), c.quality);
        EXPECT_EQ(chip.bus.log(), rows({{dr(0x0d, 0x8f)}, s2_power_rows(c.r8c, c.r8d, c.r8e)}));
    }
}

TEST(Quality, NullArguments)
{
    TestChip chip;
    EXPECT_EQ(vx_fe_dmd_qz7k_get_snr(nullptr, nullptr), -2);
    EXPECT_EQ(vx_fe_dmd_qz7k_get_snr(&chip.h, nullptr), -3);
    EXPECT_EQ(vx_fe_dmd_qz7k_get_strength(&chip.h, nullptr), -3);
    EXPECT_EQ(vx_fe_dmd_qz7k_get_sat_quality(&chip.h, nullptr), -3);
    EXPECT_EQ(vx_fe_dmd_qz7k_get_sat_quality(nullptr, nullptr), -2);
    EXPECT_TRUE(chip.bus.log().empty());
}

}  // namespace
