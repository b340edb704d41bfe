#include <gtest/gtest.h>

#include "tests/support/chip_fixture.h"

namespace {

using namespace orv7::test;

struct SetCase {
    std::uint32_t sym_rate_ksps;
    std::uint32_t mclk_khz;
    std::uint16_t value;  // sym_rate x 65536 / mclk, rounded to nearest
};

TEST(SetSymRate, WritesTheRateInMasterClockUnitsLowByteFirst)
{
    const SetCase cases[] = {
        {1000, 96000, 0x02ab},    // 682.67 -> 683
        {27500, 96000, 0x4955},   // 18773.33 -> 18773
        {45000, 110250, 0x687d},  // 26749.82 -> 26749 (the fast clock; the half-LSB term is 110250/4 = 27562)
        {0, 96000, 0x0000},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.sym_rate_ksps);
        TestChip chip;
        chip.h.mclk_khz = c.mclk_khz;
        EXPECT_EQ(_vx_fe_dmd_qz7k_set_sym_rate(&chip.h, c.sym_rate_ksps), 0);
        EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dw(0x61, lo(c.value)), dw(0x62, hi(c.value))}));
    }
}

// A master clock too small to divide by (a handle that never had its defaults) writes nothing.
TEST(SetSymRate, WithoutAMasterClockWritesNothing)
{
    for (std::uint32_t mclk : {0u, 1u}) {
        SCOPED_TRACE(mclk);
        TestChip chip;
        chip.h.mclk_khz = mclk;
        EXPECT_EQ(_vx_fe_dmd_qz7k_set_sym_rate(&chip.h, 27500), -3);
        EXPECT_TRUE(chip.bus.log().empty());
    }
}

struct GetCase {
    std::uint16_t raw;
    std::uint32_t mclk_khz;
    std::uint32_t sym_rate_ksps;  // raw x mclk / 65536, truncated
};

TEST(GetSymRate, ReadsTheMeasuredRateLowByteFirst)
{
    const GetCase cases[] = {
        {0x4800, 96000, 27000},
        {0x0000, 96000, 0},  // nothing measured
        {0x02ab, 96000, 1000},
        {0xffff, 110250, 110248},  // the product needs 33 bits: 65535 x 110250 / 65536 = 110248.3
        {0xffff, 96000, 95998},
    };
    for (const GetCase& c : cases) {
        SCOPED_TRACE(c.raw);
        TestChip chip;
        chip.h.mclk_khz = c.mclk_khz;
        chip.bus.set(Dev::dmd, 0x6d, lo(c.raw));
        chip.bus.set(Dev::dmd, 0x6e, hi(c.raw));
        std::uint32_t sr = 12345;
        EXPECT_EQ(_vx_fe_dmd_qz7k_get_sym_rate(&chip.h, &sr), 0);
        EXPECT_EQ(sr, c.sym_rate_ksps);
        EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dr(0x6d, lo(c.raw)), dr(0x6e, hi(c.raw))}));
    }
}

}  // namespace
