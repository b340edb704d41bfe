#include <gtest/gtest.h>

#include <array>

#include "tests/support/chip_fixture.h"

namespace {

using namespace orv7::test;

// ---- select_mclk ----

struct MclkCase {
    const char* what;
    std::uint32_t freq_mhz;
    std::uint32_t sym_rate_ksps;
    std::uint32_t previous_mclk_khz;
    std::uint8_t r15;  // tuner reg 0x15 before
    std::uint32_t mclk_khz;
    std::uint8_t r_a0, r15_written, n, r11_after;
};

// Distances from the frequency to the nearest harmonic of 96, 93 and 99 MHz; the farthest wins and a
// tie keeps the earlier. The fast clock 110250 kHz (N = 0x73) goes with 45011 kSym/s and up.
TEST(SelectMclk, TakesTheClockWhoseHarmonicsAreFarthest)
{
    const MclkCase cases[] = {
        {"2000 MHz: 16, 46, 20", 2000, 27500, 96000, 0x00, 93000, 0x42, 0x00, 0x5c, 0x0a},
        {"1200 MHz: 48, 9, 12", 1200, 27500, 93000, 0x00, 96000, 0x44, 0x00, 0x60, 0x0a},
        {"1150 MHz: 2, 34, 38", 1150, 27500, 96000, 0x00, 99000, 0x46, 0x00, 0x64, 0x0a},
        {"960 MHz: 0, 30, 30 keeps 93", 960, 27500, 96000, 0x00, 93000, 0x42, 0x00, 0x5c, 0x0a},
        {"45010 kSym/s clears bit 1", 1200, 45010, 96000, 0x03, 96000, 0x44, 0x01, 0x60, 0x0a},
        {"45011 kSym/s: fast clock", 1200, 45011, 96000, 0x01, 110250, 0x4e, 0x03, 0x73, 0x0e},
        {"0 MHz: no candidate, N = 0x60", 0, 27500, 96000, 0x00, 96000, 0x44, 0x00, 0x60, 0x0a},
        // No candidate taken while the handle held another clock: the generator runs 96000 kHz (N =
        // 0x60), so mclk_khz and reg 0xa0 follow it rather than keeping the stale 93000.
        {"0 MHz after 93 MHz", 0, 27500, 93000, 0x00, 96000, 0x44, 0x00, 0x60, 0x0a},
    };
    for (const MclkCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestChip chip;
        chip.h.sym_rate_ksps = c.sym_rate_ksps;
        chip.h.mclk_khz = c.previous_mclk_khz;
        chip.bus.preset(Dev::tuner, 0x15, c.r15);
        EXPECT_EQ(_vx_fe_dmd_qz7k_select_mclk(&chip.h, c.freq_mhz), 0);
        EXPECT_EQ(chip.h.mclk_khz, c.mclk_khz);
        EXPECT_EQ(chip.bus.log(), select_mclk_rows(c.r_a0, c.r15, c.r15_written, c.n, c.r11_after));
    }
}

// ---- select_xm ----

struct XmRow {
    std::uint8_t n;
    std::array<std::uint32_t, 8> divisors;  // the dividers the generator offers for serial clocks
};
// Each entry is 36000 x (N + 32) / d, truncated.
constexpr XmRow k_xm_rows[] = {
    {0x60, {48, 45, 43, 42, 40, 36, 34, 32}},
    {0x5c, {48, 45, 40, 38, 36, 32, 31, 30}},
    {0x64, {48, 45, 44, 43, 40, 36, 33, 32}},
};

std::uint32_t xm_entry(std::uint8_t n, std::uint32_t d) { return 36000 * (n + 32u) / d; }

// With nothing measured the clearance is 2200 kHz; at 50 MHz every entry is far enough from a
// harmonic, so the lowest acceptable clock alone picks the entry: this walks every row.
TEST(SelectXm, OffersTheGeneratorsSerialClocksForEachMultiplier)
{
    for (const XmRow& row : k_xm_rows) {
        for (std::uint32_t d : row.divisors) {
            const std::uint32_t entry = xm_entry(row.n, d);
            SCOPED_TRACE(entry);
            TestChip chip;
            chip.bus.preset(Dev::tuner, 0x16, row.n);
            std::uint32_t xm = entry;
            EXPECT_EQ(_vx_fe_dmd_qz7k_select_xm(&chip.h, &xm, 50), 0);
            EXPECT_EQ(xm, entry);
            EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dr(0x6d, 0x00), dr(0x6e, 0x00), tr(0x16, row.n)}));
        }
    }
}

struct XmCase {
    const char* what;
    std::uint8_t n;
    std::uint16_t raw_sym_rate;  // regs 0x6d/0x6e at mclk 96000
    std::uint32_t minimum_khz;
    std::uint32_t freq_mhz;
    std::uint32_t chosen_khz;
};

TEST(SelectXm, TakesTheFirstClockClearOfTheChannelsHarmonics)
{
    const XmCase cases[] = {
        // 27000 kSym/s: clearance ((27000 x 135 / 200) + 2000) x 110 / 100 = 22247 kHz.
        {"1200 MHz is 48 MHz from 96's harmonics", 0x60, 0x4800, 33075, 1200, 96000},
        {"1152 MHz is a harmonic of 96", 0x60, 0x4800, 33075, 1152, 102400},  // 25600 kHz from 102.4's
        {"the minimum skips lower clocks", 0x60, 0x4800, 96001, 1200, 102400},
        // 11853 kSym/s (raw 8092): clearance exactly 11000 kHz, which is not enough.
        {"a distance equal to the clearance is too near", 0x60, 8092, 0, 107, 128000},
        {"one MHz more is clear", 0x60, 8092, 0, 108, 96000},
        {"a minimum above the row gives its last entry", 0x60, 0x4800, 200000, 1200, 144000},
        {"last entry for N = 0x5c", 0x5c, 0x4800, 200000, 1200, 148800},
        {"last entry for N = 0x64", 0x64, 0x4800, 200000, 1200, 148500},
        {"any other multiplier uses the 0x60 row", 0x73, 0x0000, 96001, 50, 102400},
    };
    for (const XmCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestChip chip;
        chip.bus.preset(Dev::tuner, 0x16, c.n);
        chip.bus.set(Dev::dmd, 0x6d, lo(c.raw_sym_rate));
        chip.bus.set(Dev::dmd, 0x6e, hi(c.raw_sym_rate));
        std::uint32_t xm = c.minimum_khz;
        _vx_fe_dmd_qz7k_select_xm(&chip.h, &xm, c.freq_mhz);
        EXPECT_EQ(xm, c.chosen_khz);
    }
}

// ---- set_clock_ratio ----

// A locked channel as the demodulator reports it: measured symbol rate (regs 0x6d/0x6e at 96000 kHz),
// the channel registers and the output mode in reg 0xfd.
struct Channel {
    std::uint32_t delivery;
    std::uint16_t raw_sym_rate;
    std::uint8_t r7e_or_re6;  // DVB-S2 modulation/code in reg 0x7e, DVB-S code in reg 0xe6
    std::uint8_t fd;
};

void set_channel(TestChip& chip, const Channel& c)
{
    chip.h.delivery_current = c.delivery;
    chip.bus.set(Dev::dmd, 0x6d, lo(c.raw_sym_rate));
    chip.bus.set(Dev::dmd, 0x6e, hi(c.raw_sym_rate));
    chip.bus.set(Dev::dmd, c.delivery == VX_FE_MODE_DVBS2 ? 0x7e : 0xe6, c.r7e_or_re6);
    chip.bus.preset(Dev::dmd, 0xfd, c.fd);
}

// The reads every set_clock_ratio with a measured rate begins with.
std::vector<Access> ratio_prologue(const Channel& c)
{
    const std::vector<Access> info = c.delivery == VX_FE_MODE_DVBS2
                                         ? std::vector<Access>{dr(0x7e, c.r7e_or_re6), dr(0x89, 0x00), dr(0xf2, 0x00)}
                                         : std::vector<Access>{dr(0xe6, c.r7e_or_re6), dr(0xe0, 0x00)};
    return rows({{dr(0x6d, lo(c.raw_sym_rate)), dr(0x6e, hi(c.raw_sym_rate)), dr(0x9d, 0x00), dw(0x9d, 0x08)},
                 info,
                 {dr(0xfd, c.fd)}});
}

TEST(SetClockRatio, WithoutAMeasuredRateWritesNothing)
{
    TestChip chip;
    EXPECT_EQ(_vx_fe_dmd_qz7k_set_clock_ratio(&chip.h), -3);
    EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dr(0x6d, 0x00), dr(0x6e, 0x00)}));
}

TEST(SetClockRatio, AFixedClockModeOnlyMarksTheRegisterAndTheMode)
{
    TestChip chip;
    chip.h.ts_auto_clock_parallel = 0;
    chip.h.ts_out_mode = 1;
    const Channel c{VX_FE_MODE_DVBS2, 0x4800, 0x03, 0x00};  // parallel output
    set_channel(chip, c);
    EXPECT_EQ(_vx_fe_dmd_qz7k_set_clock_ratio(&chip.h), 0);
    EXPECT_EQ(chip.bus.log(), ratio_prologue(c));
    EXPECT_EQ(chip.h.ts_out_mode, 2u);
    EXPECT_EQ(chip.h.ts_serial_mclk_khz, 96000u);  // untouched
}

// DVB-S2 QPSK 1/2 at 27000 kSym/s carries 2 x 27000 / 16 = 3375 kHz of bytes; serial output wants at
// least 49 x 3375 / 5 = 33075 kHz, and 96000 kHz is the first clock clear of 1200 MHz.
TEST(SetClockRatio, SerialOutputMovesTheMasterClockToAClearSerialClock)
{
    TestChip chip;
    chip.h.sym_rate_ksps = 27000;
    chip.h.tuner_freq_khz = 1200000;
    const Channel c{VX_FE_MODE_DVBS2, 0x4800, 0x03, 0x06};
    set_channel(chip, c);
    preset_ts_clock_144000(chip.bus);
    EXPECT_EQ(_vx_fe_dmd_qz7k_set_clock_ratio(&chip.h), 0);
    const std::vector<Access> expected = rows({
        ratio_prologue(c),
        get_ts_mclk_rows(0x00, 0x60, 0x01, 0x00, 0x00),    // 144000
        {dr(0x6d, 0x00), dr(0x6e, 0x48), tr(0x16, 0x60)},  // select_xm
        {dw(0x06, 0xe0)},
        set_ts_mclk_rows(0x06, 0x00, 0x60, 0x01, 0x03, 0xcc, 0xcc, 0x0a),  // serial, d = 48: four stages of 12
        {dw(0x06, 0x00)},
        get_ts_mclk_rows(0x00, 0x60, 0x03, 0xcc, 0xcc),  // 96000
        {dw(0x20, 0x55)},
    });
    EXPECT_EQ(chip.bus.log(), expected);
    EXPECT_EQ(chip.h.ts_serial_mclk_khz, 96000u);
}

TEST(SetClockRatio, SerialOutputLeavesAClockThatIsAlreadyRight)
{
    TestChip chip;
    chip.h.sym_rate_ksps = 27000;
    chip.h.tuner_freq_khz = 1200000;
    const Channel c{VX_FE_MODE_DVBS2, 0x4800, 0x03, 0x06};
    set_channel(chip, c);
    preset_ts_clock(chip.bus, 0x03, 0xcc, 0xcc);  // 96000 kHz already
    _vx_fe_dmd_qz7k_set_clock_ratio(&chip.h);
    const std::vector<Access> expected = rows({
        ratio_prologue(c),
        get_ts_mclk_rows(0x00, 0x60, 0x03, 0xcc, 0xcc),
        {dr(0x6d, 0x00), dr(0x6e, 0x48), tr(0x16, 0x60)},
        get_ts_mclk_rows(0x00, 0x60, 0x03, 0xcc, 0xcc),
        {dw(0x20, 0x55)},
    });
    EXPECT_EQ(chip.bus.log(), expected);
}

// 8PSK 3/4 at 48000 kSym/s: 3 x 48000 x 3 / 32 = 13500 kHz of bytes, so 49 x 13500 / 5 = 132300 kHz
// directly (no search from 45011 kSym/s up): d = 4608000 / 132300 = 34, three stages 11 + 12 + 11,
// which gives 135529 kHz, above 116000 kHz: reg 0x20 = 0x56.
TEST(SetClockRatio, FastSerialChannelsUseTheirOwnClockWithoutTheSearch)
{
    TestChip chip;
    chip.h.sym_rate_ksps = 48000;
    chip.h.tuner_freq_khz = 1200000;
    const Channel c{VX_FE_MODE_DVBS2, 0x8000, 0x46, 0x06};
    set_channel(chip, c);
    preset_ts_clock_144000(chip.bus);
    _vx_fe_dmd_qz7k_set_clock_ratio(&chip.h);
    const std::vector<Access> expected = rows({
        ratio_prologue(c),
        get_ts_mclk_rows(0x00, 0x60, 0x01, 0x00, 0x00),
        {dw(0x06, 0xe0)},
        set_ts_mclk_rows(0x06, 0x00, 0x60, 0x01, 0x02, 0x0c, 0xbb, 0x0e),
        {dw(0x06, 0x00)},
        get_ts_mclk_rows(0x00, 0x60, 0x02, 0x0c, 0xbb),
        {dw(0x20, 0x56)},
    });
    EXPECT_EQ(chip.bus.log(), expected);
    EXPECT_EQ(chip.h.ts_serial_mclk_khz, 135529u);
}

// DVB-S 1/2 at 27000 kSym/s: 2 x 27000 >> 4 = 3375 kHz; 5 % above is below the 6000 kHz floor, so
// the ratio is 96000 / 6000 = 16: pair (8, 8), stored as 7 and 7.
TEST(SetClockRatio, ParallelOutputDividesDownToTheFloor)
{
    TestChip chip;
    const Channel c{VX_FE_MODE_DVBS, 0x4800, 0x80, 0x00};
    set_channel(chip, c);
    preset_ts_clock_96000(chip.bus);
    chip.bus.preset(Dev::dmd, 0xfe, 0xa0);
    _vx_fe_dmd_qz7k_set_clock_ratio(&chip.h);
    const std::vector<Access> expected = rows({
        ratio_prologue(c),
        get_ts_mclk_rows(0x00, 0x60, 0x02, 0x00, 0x00),
        divide_ratio_rows(0xa0, 0xa1, 0xc7),
    });
    EXPECT_EQ(chip.bus.log(), expected);
    EXPECT_EQ(chip.h.ts_serial_mclk_khz, 72000u);  // 46 x 3375 / 5 = 31050
}

// 32APSK 9/10 at 36000 kSym/s: 9 x 36000 x 5 / 80 = 20250 kHz; D = 21262, 144000 / 21262 = 6: (3, 3).
TEST(SetClockRatio, ParallelAndSlowParallelDivideTheMasterClockByTheRate)
{
    for (std::uint8_t fd : {0x00, 0x01}) {
        SCOPED_TRACE(fd);
        TestChip chip;
        const Channel c{VX_FE_MODE_DVBS2, 0x6000, 0xca, fd};
        set_channel(chip, c);
        preset_ts_clock_144000(chip.bus);
        _vx_fe_dmd_qz7k_set_clock_ratio(&chip.h);
        const std::vector<Access> expected = rows({
            ratio_prologue(c),
            get_ts_mclk_rows(0x00, 0x60, 0x01, 0x00, 0x00),
            divide_ratio_rows(0x00, 0x00, 0x82),
        });
        EXPECT_EQ(chip.bus.log(), expected);
        EXPECT_EQ(chip.h.ts_serial_mclk_khz, 144000u);  // 49 x 20250 / 5 = 198450
    }
}

struct SerialClockCase {
    std::uint32_t delivery;
    std::uint16_t raw_sym_rate;
    std::uint8_t code;  // reg 0x7e or 0xe6
    std::uint32_t serial_khz;
};

// In the parallel modes the serial clock for a later switch is recorded by the payload rate R:
// DVB-S 46R/5 up to 72000 -> 72000, else 96000; DVB-S2 49R/5 against 72000, 96000, 115200.
TEST(SetClockRatio, ParallelModesRecordTheSerialClockForALaterSwitch)
{
    const SerialClockCase cases[] = {
        {VX_FE_MODE_DVBS, 0x4800, 0x00, 72000},    // 7/8 at 27000: R = 5906, 46R/5 = 54335
        {VX_FE_MODE_DVBS, 0x6000, 0x00, 96000},    // 7/8 at 36000: R = 7875, 46R/5 = 72450
        {VX_FE_MODE_DVBS2, 0x2000, 0xca, 72000},   // 32APSK 9/10 at 12000: R = 6750, 49R/5 = 66150
        {VX_FE_MODE_DVBS2, 0x2800, 0xca, 96000},   // at 15000: R = 8437, 49R/5 = 82682
        {VX_FE_MODE_DVBS2, 0x3000, 0xca, 115200},  // at 18000: R = 10125, 49R/5 = 99225
        {VX_FE_MODE_DVBS2, 0x6000, 0xca, 144000},  // at 36000: 198450
    };
    for (const SerialClockCase& c : cases) {
        SCOPED_TRACE(c.raw_sym_rate);
        TestChip chip;
        set_channel(chip, {c.delivery, c.raw_sym_rate, c.code, 0x00});
        preset_ts_clock_144000(chip.bus);
        _vx_fe_dmd_qz7k_set_clock_ratio(&chip.h);
        EXPECT_EQ(chip.h.ts_serial_mclk_khz, c.serial_khz);
    }
}

struct RateCase {
    const char* what;
    std::uint32_t delivery;
    std::uint8_t code;  // reg 0x7e (DVB-S2) or 0xe6 (DVB-S)
    std::uint32_t payload_khz;
};

// The payload byte rate R by standard, modulation and code rate, at 95998 kSym/s (raw 0xffff), seen
// through the divide pair it gives: ratio = 144000 / max(105 R / 100, 6000), halves (r/2, r - r/2).
// Each R is SR x bits per symbol x rate / 8, truncated.
TEST(SetClockRatio, PayloadRateFollowsModulationAndCodeRate)
{
    const RateCase cases[] = {
        {"S 1/2", VX_FE_MODE_DVBS, 0x80, 11999},          {"S 2/3", VX_FE_MODE_DVBS, 0x60, 15999},
        {"S 3/4", VX_FE_MODE_DVBS, 0x40, 17999},          {"S 5/6", VX_FE_MODE_DVBS, 0x20, 19999},
        {"S 7/8", VX_FE_MODE_DVBS, 0x00, 20999},          {"S undefined as 3/4", VX_FE_MODE_DVBS, 0xe0, 17999},
        {"S2 QPSK 1/4", VX_FE_MODE_DVBS2, 0x00, 5999},    {"S2 QPSK 1/3", VX_FE_MODE_DVBS2, 0x01, 7999},
        {"S2 QPSK 2/5", VX_FE_MODE_DVBS2, 0x02, 9599},    {"S2 QPSK 1/2", VX_FE_MODE_DVBS2, 0x03, 11999},
        {"S2 QPSK 3/5", VX_FE_MODE_DVBS2, 0x04, 14399},   {"S2 QPSK 2/3", VX_FE_MODE_DVBS2, 0x05, 15999},
        {"S2 QPSK 3/4", VX_FE_MODE_DVBS2, 0x06, 17999},   {"S2 QPSK 4/5", VX_FE_MODE_DVBS2, 0x07, 19199},
        {"S2 QPSK 5/6", VX_FE_MODE_DVBS2, 0x08, 19999},   {"S2 QPSK 8/9", VX_FE_MODE_DVBS2, 0x09, 21332},
        {"S2 QPSK 9/10", VX_FE_MODE_DVBS2, 0x0a, 21599},  {"S2 QPSK undefined as 2/3", VX_FE_MODE_DVBS2, 0x0f, 15999},
        {"S2 8PSK 3/4", VX_FE_MODE_DVBS2, 0x46, 26999},   {"S2 16APSK 3/4", VX_FE_MODE_DVBS2, 0x86, 35999},
        {"S2 32APSK 2/5", VX_FE_MODE_DVBS2, 0xc2, 23999},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestChip chip;
        set_channel(chip, {c.delivery, 0xffff, c.code, 0x00});
        preset_ts_clock_144000(chip.bus);
        _vx_fe_dmd_qz7k_set_clock_ratio(&chip.h);
        std::uint32_t d = 105 * c.payload_khz / 100;
        d = d < 6000 ? 6000 : d;
        const std::uint32_t ratio = 144000 / d;
        const std::uint32_t first = ratio / 2, second = ratio - ratio / 2;
        EXPECT_EQ(last_dmd_write(chip.bus, 0xea), static_cast<std::uint8_t>(((first - 1) & 3) << 6 | (second - 1)));
        EXPECT_EQ(last_dmd_write(chip.bus, 0xfe), static_cast<std::uint8_t>((first - 1) >> 2));
    }
}

}  // namespace
