// Decoding the tuner's PLL registers into the LO, and the VCO calibration's choice of candidate.
#include "sim/tuner_pll.h"

#include <gtest/gtest.h>

namespace orv7::sim {
namespace {

TEST(DecodeLo, BothCandidatesOfOneFrequencyGiveTheSameLo)
{
    // 1000 MHz: setting A is divider 3 with the 18 MHz comparison clock (Nh 0x1e8), setting B divider 4
    // with the 27 MHz one (Nh 0x5d0).
    struct Case {
        std::uint8_t r27, r28, r36;
        unsigned divider, k;
    };
    for (const Case& c : {Case{0x91, 0xe8, 0x0a, 3, 18}, Case{0xc5, 0xd0, 0x13, 4, 27}}) {
        SCOPED_TRACE(c.divider);
        const LoDecode d = decode_lo(c.r27, c.r28, c.r36);
        EXPECT_TRUE(d.problem.empty()) << d.problem;
        EXPECT_EQ(d.divider, c.divider);
        EXPECT_EQ(d.k, c.k);
        EXPECT_DOUBLE_EQ(d.lo_khz, 1000000.0);
    }
}

TEST(DecodeLo, ASettingStillInCalibrationOrWithoutBandDoesNotLock)
{
    EXPECT_FALSE(decode_lo(0x11, 0xe8, 0x0a).problem.empty());
    EXPECT_FALSE(decode_lo(0xf1, 0xe8, 0x0a).problem.empty());  // band code 0x70 does not exist
}

TEST(VcoBand, ChoosesByTheVcoRangeUnlessTheCornerIsForced)
{
    // f = 1520 MHz: A = divider 3 (VCO 4560 MHz, above the range), B = divider 2 (3040 MHz).
    const unsigned na = 1520 * 3 - 1024, nb = 1520 * 2 - 1024;
    const auto a27 = static_cast<std::uint8_t>(0x10 + ((na >> 9) & 0x0f));
    const auto a28 = static_cast<std::uint8_t>((na >> 1) & 0xff);
    const auto b29 = static_cast<std::uint8_t>(0x00 + ((nb >> 9) & 0x0f));
    const auto b2a = static_cast<std::uint8_t>((nb >> 1) & 0xff);
    EXPECT_EQ(vco_band_select(a27, a28, b29, b2a, VcoChoice::by_range), 0x00);
    EXPECT_EQ(vco_band_select(a27, a28, b29, b2a, VcoChoice::first), 0x10);
    EXPECT_EQ(vco_band_select(a27, a28, b29, b2a, VcoChoice::second), 0x00);
    // f = 1400 MHz: A (4200 MHz) is in range and stands.
    const unsigned n2 = 1400 * 3 - 1024;
    EXPECT_EQ(vco_band_select(static_cast<std::uint8_t>(0x10 + ((n2 >> 9) & 0x0f)),
                              static_cast<std::uint8_t>((n2 >> 1) & 0xff), b29, b2a, VcoChoice::by_range),
              0x10);
}

}  // namespace
}  // namespace orv7::sim
