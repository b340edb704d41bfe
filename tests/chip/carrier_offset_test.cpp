/*
 * Checks the carrier-offset and co-channel-interference routines, building a fresh TestChip for
 * each case. Offsets in kHz are converted to and from signed 16-bit register pairs scaled by the
 * master clock. A selector in reg 0x5d picks which offset pair reads back. The interference check
 * waits for reg 0xb3 to settle, samples reg 0x59 up to fifteen times, and may switch the
 * cancellation off through bit 0 of reg 0x56. The expected logs pin register order, byte order and
 * each sleep.
 */
#include <gtest/gtest.h>

#include "tests/support/chip_fixture.h"

namespace {

using namespace orv7::test;

// One conversion case: value is what must reach the reg 0x5f:0x5e pair.
struct SetCase {
    std::int32_t offset_khz;
    std::uint32_t mclk_khz;
    std::uint16_t value;  // (offset x 131072 + mclk) / (2 x mclk) toward zero, as 16-bit two's complement
};

TEST(SetCarrierOffset, WritesHighByteThenLow)
{
    // Example: 3000 kHz at 96000 gives (393216000 + 96000) / 192000 = 2048.5, truncated to 2048 =
    // 0x0800. For -1000 the result is -682.16, truncated to -682 = 0xfd56. Adding mclk rounds
    // positive offsets to nearest, but negatives still truncate toward zero, as the -1 row shows.
    const SetCase cases[] = {
        {3000, 96000, 0x0800},                         // 2048
        {-1000, 96000, 0xfd56},                        // -682
        {0, 96000, 0x0000},      {-1, 96000, 0x0000},  // (-131072 + 96000) / 192000 is 0 toward zero
        {1, 96000, 0x0001},                            // 0.68 LSB rounds to 1
        {20000, 96000, 0x3555},                        // 13653: the product 20000 x 131072 exceeds 31 bits
        {-20000, 96000, 0xcaac},                       // -13652
        {6000, 110250, 0x0def},                        // 3567 at the fast clock
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.offset_khz);
        // A new chip per case keeps each log to this call's two writes.
        TestChip chip;
        chip.h.mclk_khz = c.mclk_khz;
        EXPECT_EQ(_vx_fe_dmd_qz7k_set_carrier_offset(&chip.h, c.offset_khz), 0);
        // The high byte goes to reg 0x5f before the low byte goes to reg 0x5e.
        EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dw(0x5f, hi(c.value)), dw(0x5e, lo(c.value))}));
        // The handle keeps the requested kHz, not the rounded register value.
        EXPECT_EQ(chip.h.carrier_offset_khz, c.offset_khz);
    }
}

TEST(SetCarrierOffset, WithoutAMasterClockWritesNothing)
{
    TestChip chip;
    // A zero clock would make the divisor 2 x mclk zero. The call returns -3 before writing
    // anything and leaves the stored 77 unchanged.
    chip.h.mclk_khz = 0;
    chip.h.carrier_offset_khz = 77;
    EXPECT_EQ(_vx_fe_dmd_qz7k_set_carrier_offset(&chip.h, 3000), -3);
    EXPECT_TRUE(chip.bus.log().empty());
    EXPECT_EQ(chip.h.carrier_offset_khz, 77);
}

// Selector 0 of reg 0x5d reads back the programmed offset; bits 7..3 of reg 0x5d are kept.
TEST(GetCarrierOffset, SelectsTheProgrammedOffsetAndConverts)
{
    TestChip chip;
    // Bits 2:0 of reg 0x5d hold the selector: 0xcd becomes 0xc8, keeping bits 7..3.
    chip.bus.preset(Dev::dmd, 0x5d, 0xcd);
    chip.bus.set(Dev::dmd, 0x5e, 0x00);
    chip.bus.set(Dev::dmd, 0x5f, 0xf8);  // -2048
    std::int32_t offset = 0;
    EXPECT_EQ(_vx_fe_dmd_qz7k_get_carrier_offset(&chip.h, &offset), 0);
    // Matches -2048 x 96000 / 65536 = -3000, read low byte (0x5e) then high byte (0x5f).
    EXPECT_EQ(offset, -3000);
    EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dr(0x5d, 0xcd), dw(0x5d, 0xc8), dr(0x5e, 0x00), dr(0x5f, 0xf8)}));
    EXPECT_EQ(chip.bus.value(Dev::dmd, 0x5d) & 0x07, 0);
}

struct TotalCase {
    std::uint16_t programmed;  // selector 0
    std::uint16_t correction;  // selector 6
    std::uint32_t mclk_khz;
    std::int32_t total_khz;  // (programmed - correction) x mclk / 65536, toward zero
};

TEST(GetTotalCarrierOffset, IsTheProgrammedOffsetLessTheCorrection)
{
    // The signed difference comes first: 0x0800 - 0xfc00 is 2048 - (-1024) = 3072, and 3072 x
    // 96000 / 65536 = 4500. In the 0x7fff/0x8000 row, 65535 x 110250 = 7225233750 passes 32 bits
    // before dividing to 110248.
    const TotalCase cases[] = {
        {0x0800, 0xfc00, 96000, 4500},     // 2048 - (-1024) = 3072
        {0xfc00, 0x0800, 96000, -4500},    //
        {0x0001, 0x0000, 96000, 1},        // 1.46 toward zero
        {0x0000, 0x0001, 96000, -1},       // -1.46 toward zero
        {0x7fff, 0x8000, 110250, 110248},  // a difference of 65535: the product needs 33 bits
        {0x0def, 0x0000, 110250, 6000},    // 3567 x 110250 / 65536 = 6000.7
    };
    for (const TotalCase& c : cases) {
        SCOPED_TRACE(c.total_khz);
        TestChip chip;
        chip.h.mclk_khz = c.mclk_khz;
        // The selector starts at 3 (0xcb) to show its bits are replaced, not merged.
        chip.bus.preset(Dev::dmd, 0x5d, 0xcb);
        // Each script answers successive reads: the first read of the pair returns the programmed
        // offset, the second the correction.
        chip.bus.script(Dev::dmd, 0x5e, {lo(c.programmed), lo(c.correction)});
        chip.bus.script(Dev::dmd, 0x5f, {hi(c.programmed), hi(c.correction)});
        std::int32_t offset = 0;
        EXPECT_EQ(_vx_fe_dmd_qz7k_get_total_carrier_offset(&chip.h, &offset), 0);
        EXPECT_EQ(offset, c.total_khz);
        EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dr(0x5d, 0xcb), dw(0x5d, 0xc8), dr(0x5e, lo(c.programmed)),
                                                       dr(0x5f, hi(c.programmed)), dw(0x5d, 0xce),
                                                       dr(0x5e, lo(c.correction)), dr(0x5f, hi(c.correction))}));
        // The selector is not restored, so a later single-offset read has to select 0 itself, as
        // GetCarrierOffset shows it does.
        EXPECT_EQ(chip.bus.value(Dev::dmd, 0x5d) & 0x07, 6);  // left at selector 6
    }
}

// ---- co-channel interference ----

std::vector<Access> reads_of(std::uint8_t reg, const std::vector<std::uint8_t>& values)
{
    // One read row per value, in the given order.
    std::vector<Access> out;
    for (std::uint8_t v : values)
        out.push_back(dr(reg, v));
    return out;
}

TEST(CheckCci, GivesUpAfterElevenUnsettledReads)
{
    TestChip chip;
    // 0x38 never settles. After the first read come ten retries 10 ms apart, eleven reads in all,
    // and then the status becomes UNLOCKED while the return stays 0. Reg 0x59 is never sampled.
    chip.bus.set(Dev::dmd, 0xb3, 0x38);
    std::uint32_t status = VX_FE_LOCK_SEARCHING;
    EXPECT_EQ(_vx_fe_dmd_qz7k_check_CCI(&chip.h, &status), 0);
    EXPECT_EQ(status, static_cast<std::uint32_t>(VX_FE_UNLOCKED));
    std::vector<Access> expected{dr(0xb3, 0x38)};
    for (int i = 0; i < 10; ++i) {
        expected.push_back(sleep_ms(10));
        expected.push_back(dr(0xb3, 0x38));
    }
    EXPECT_EQ(chip.bus.log(), expected);  // reg 0x56 untouched
}

TEST(CheckCci, AValueBelowFourIsUnsettledAndTheWaitEndsWhenItSettles)
{
    TestChip chip;
    // 0x03 is below four and 0x38 is also unsettled; the third read, 0x04, ends the wait after two
    // 10 ms sleeps.
    chip.bus.script(Dev::dmd, 0xb3, {0x03, 0x38, 0x04});
    chip.bus.set(Dev::dmd, 0x59, 0x05);
    std::uint32_t status = VX_FE_LOCK_SEARCHING;
    _vx_fe_dmd_qz7k_check_CCI(&chip.h, &status);
    // Steady samples of 5 keep the cancellation on and leave the status untouched; a 1 ms sleep
    // closes the check.
    EXPECT_EQ(status, static_cast<std::uint32_t>(VX_FE_LOCK_SEARCHING));
    const std::vector<Access> expected =
        rows({{dr(0xb3, 0x03), sleep_ms(10), dr(0xb3, 0x38), sleep_ms(10), dr(0xb3, 0x04)},
              reads_of(0x59, std::vector<std::uint8_t>(15, 0x05)),
              {sleep_ms(1)}});
    EXPECT_EQ(chip.bus.log(), expected);
}

struct CciCase {
    const char* what;
    std::vector<std::uint8_t> samples;  // reg 0x59 as read
    bool cancellation_stays_on;
};

TEST(CheckCci, TenStrongSamplesOfFifteenKeepTheCancellationOn)
{
    // In ten_of_15, every third sample is 1, leaving ten at 5. nine_of_15 drops one more 5. In
    // three_is_strong, ten 3s plus five 2s still keep it on, so 3 counts and ten strong samples
    // are enough.
    const std::vector<std::uint8_t> ten_of_15 = {5, 5, 1, 5, 5, 1, 5, 5, 1, 5, 5, 1, 5, 5, 1};
    const std::vector<std::uint8_t> nine_of_15 = {5, 5, 1, 5, 5, 1, 5, 5, 1, 5, 5, 1, 5, 1, 1};
    const std::vector<std::uint8_t> three_is_strong = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2};
    const CciCase cases[] = {
        {"10 of 15 at 5", ten_of_15, true},
        {"9 of 15 at 5", nine_of_15, false},
        {"3 counts as strong", three_is_strong, true},
    };
    for (const CciCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestChip chip;
        chip.bus.set(Dev::dmd, 0xb3, 0x20);
        chip.bus.script(Dev::dmd, 0x59, c.samples);
        // Preset so that switching off shows as bit 0 being set on 0x40.
        chip.bus.preset(Dev::dmd, 0x56, 0x40);
        std::uint32_t status = VX_FE_LOCK_SEARCHING;
        _vx_fe_dmd_qz7k_check_CCI(&chip.h, &status);
        EXPECT_EQ(status, static_cast<std::uint32_t>(VX_FE_LOCK_SEARCHING));
        const std::vector<Access> off = {dr(0x56, 0x40), dw(0x56, 0x41)};
        const std::vector<Access> expected = rows({{dr(0xb3, 0x20)},
                                                   reads_of(0x59, c.samples),
                                                   c.cancellation_stays_on ? std::vector<Access>{} : off,
                                                   {sleep_ms(1)}});
        EXPECT_EQ(chip.bus.log(), expected);
    }
}

TEST(CheckCci, ANegativeSampleSwitchesTheCancellationOffAtOnce)
{
    TestChip chip;
    chip.bus.set(Dev::dmd, 0xb3, 0x20);
    // 0x80 is negative as a signed byte. Sampling stops there and the fourth value is never read.
    // Reg 0x56, reading 0, gets bit 0 set at once.
    chip.bus.script(Dev::dmd, 0x59, {0x05, 0x05, 0x80, 0x05});
    std::uint32_t status = VX_FE_LOCK_SEARCHING;
    _vx_fe_dmd_qz7k_check_CCI(&chip.h, &status);
    EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dr(0xb3, 0x20), dr(0x59, 0x05), dr(0x59, 0x05), dr(0x59, 0x80),
                                                   dr(0x56, 0x00), dw(0x56, 0x01), sleep_ms(1)}));
}

TEST(SetCci, OneSwitchesTheCancellationOnAnythingElseOff)
{
    const struct {
        std::uint32_t on;
        std::uint8_t before, after;
    } cases[] = {{1, 0xa5, 0xa4}, {0, 0xa4, 0xa5}, {2, 0xa4, 0xa5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.on);
        TestChip chip;
        chip.bus.preset(Dev::dmd, 0x56, c.before);
        EXPECT_EQ(_vx_fe_dmd_qz7k_set_CCI(&chip.h, c.on), 0);
        EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dr(0x56, c.before), dw(0x56, c.after)}));
    }
}

TEST(GetCci, ReadsBothValuesLowByteFirst)
{
    const struct {
        std::uint8_t r5c, r5b, r5a, r59;
        std::int32_t first, second;
    } cases[] = {
        {0x34, 0x12, 0x00, 0xff, 0x1234, -2},  // -256 / 128
        {0x00, 0x80, 0x01, 0xff, -32768, -1},  // -255 / 128 toward zero
        {0xff, 0x7f, 0x80, 0x00, 32767, 1},    // 128 / 128
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        TestChip chip;
        chip.bus.set(Dev::dmd, 0x5c, c.r5c);
        chip.bus.set(Dev::dmd, 0x5b, c.r5b);
        chip.bus.set(Dev::dmd, 0x5a, c.r5a);
        chip.bus.set(Dev::dmd, 0x59, c.r59);
        std::int32_t first = 0, second = 0;
        EXPECT_EQ(_vx_fe_dmd_qz7k_get_CCI(&chip.h, &first, &second), 0);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
        EXPECT_EQ(chip.bus.log(),
                  (std::vector<Access>{dr(0x5c, c.r5c), dr(0x5b, c.r5b), dr(0x5a, c.r5a), dr(0x59, c.r59)}));
    }
}

}  // namespace
