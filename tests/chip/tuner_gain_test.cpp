#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "chip/vx_fe_qz7000_internal.h"
#include "tests/support/chip_fixture.h"

namespace {

using namespace orv7::test;

TEST(BasebandCodeTable, FollowsTheLogCurve)
{
    EXPECT_EQ(bb_list_dBm[0], -5000);
    EXPECT_EQ(bb_list_dBm[1], -4999);
    EXPECT_EQ(bb_list_dBm[10], -2999);
    EXPECT_EQ(bb_list_dBm[100], -999);
    EXPECT_EQ(bb_list_dBm[102], -982);
    EXPECT_EQ(bb_list_dBm[134], -745);
    EXPECT_EQ(bb_list_dBm[255], -186);
    for (int i = 1; i < 256; ++i) {
        SCOPED_TRACE(i);
        const double curve = 2000.0 * std::log10(i) - 4998.7;
        const int lower = (i == 102 || i == 134) ? 1 : 0;  // the two codes characterised one step low
        EXPECT_LE(std::abs(bb_list_dBm[i] + lower - curve), 0.5);
        if (i > 1) {
            EXPECT_GE(bb_list_dBm[i], bb_list_dBm[i - 1]);
        }
    }
}

class Gain : public ChipTest {
protected:
    std::int32_t gain()
    {
        std::int32_t g = 0;
        EXPECT_EQ(vx_fe_tn_get_gain_qz7000(h(), &g), 0);
        return g;
    }
};

TEST_F(Gain, AllStagesAtZero)
{
    handle.tn_freq_mhz = 1200;
    // Stage 1 at code 0 adds 400, code 0 of the baseband table is -5000, the band below 1351 MHz takes 1300.
    EXPECT_EQ(gain(), 4100);
    EXPECT_EQ(bus.log(),
              (std::vector<Access>{tr(0x5a, 0), tr(0x5f, 0), tr(0x3f, 0), tr(0x77, 0), tr(0x76, 0), tr(0x96, 0)}));
}

// The same register values give different gains across the IF band.
TEST_F(Gain, DependsOnTheBand)
{
    bus.set(Dev::tuner, 0x5a, 0x03);  // stage 1 code 3
    bus.set(Dev::tuner, 0x5f, 0x04);  // stage 2 code 4
    bus.set(Dev::tuner, 0x3f, 0x20);  // c = 2
    bus.set(Dev::tuner, 0x77, 0x20);  // stage 3 code 2
    bus.set(Dev::tuner, 0x76, 0x0d);  // e_hi = 3, e_lo = 1
    bus.set(Dev::tuner, 0x96, 100);   // baseband -999
    struct Case {
        std::uint32_t f_mhz;
        std::int32_t gain;
    };
    // Low band: S1 = 285+285+275 + 100, S2 = 300+260+295+280, S3 = 286+275, K 1300:
    // 945 + 1135 + 561 + 290 + 138 - 580 + 999 - 1300 = 2188.
    // Middle band: S1 = 245+265+270 + 100, S2 = 300+230+270+268, K 1200: 880 + 1068 + 561 + 847 - 1200 = 2156.
    // High band: S1 = 210+245+265 + 100, S2 = 300+195+235+252, K 1400: 820 + 982 + 561 + 847 - 1400 = 1810.
    for (const Case c :
         {Case{1200, 2188}, Case{1350, 2188}, Case{1351, 2156}, Case{1750, 2156}, Case{1751, 1810}, Case{2150, 1810}}) {
        SCOPED_TRACE(c.f_mhz);
        handle.tn_freq_mhz = c.f_mhz;
        EXPECT_EQ(gain(), c.gain);
    }
}

TEST_F(Gain, CodesPastTheTablesCountAsTheLastEntry)
{
    handle.tn_freq_mhz = 2000;
    bus.set(Dev::tuner, 0x5a, 0x0f);
    bus.set(Dev::tuner, 0x5f, 0x0f);
    bus.set(Dev::tuner, 0x77, 0xf0);
    const std::int32_t saturated = gain();
    bus.set(Dev::tuner, 0x5a, 0x0c);
    bus.set(Dev::tuner, 0x5f, 0x0b);
    bus.set(Dev::tuner, 0x77, 0xd0);
    EXPECT_EQ(gain(), saturated);
}

TEST(StrengthFromGain, Bands)
{
    struct Case {
        std::int32_t gain;
        int unlocked, locked;
    };
    const Case cases[] = {
        {9000, 0, 20},  {8501, 0, 20},  {8500, 0, 20},     {8000, 15, 27}, {7200, 39, 39},
        {7167, 39, 39}, {7166, 40, 40}, {6501, 59, 59},    {6500, 60, 60}, {4501, 89, 89},
        {4500, 90, 90}, {0, 99, 99},    {-1000, 101, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain);
        EXPECT_EQ(_vx_fe_tn_strength_from_gain(c.gain, false), c.unlocked);
        EXPECT_EQ(_vx_fe_tn_strength_from_gain(c.gain, true), c.locked);
    }
}

// The strength reads the gain, then the lock bits of the programmed standard once.
TEST_F(Gain, StrengthReadsTheLockAfterTheGain)
{
    handle.tn_freq_mhz = 1200;
    handle.delivery_current = VX_FE_MODE_DVBS2;
    bus.set(Dev::dmd, 0x0d, 0x8f);
    EXPECT_EQ(vx_fe_tn_get_signal_strength_qz7000(h()), 90);  // gain 4100
    EXPECT_EQ(bus.log().back(), dr(0x0d, 0x8f));
    EXPECT_EQ(bus.log().size(), 7u);
}

}  // namespace
