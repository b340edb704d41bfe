// The AGC's stage settings give, by the chip's characterisation, the total gain the loop wants.
#include "sim/tuner_agc.h"

#include <gtest/gtest.h>

namespace orv7::sim {
namespace {

TEST(Agc, StagesAddUpToTheWantedGainAcrossBandsAndLevels)
{
    for (const double lo_mhz : {1000.0, 1500.0, 2000.0}) {
        for (double gain = 10.0; gain <= 85.0; gain += 0.7) {
            for (const double wideband : {-45.0, -25.0, -10.0}) {
                SCOPED_TRACE(testing::Message() << lo_mhz << " MHz, " << gain << " dB, wideband " << wideband);
                const AgcCodes c = distribute_gain(gain, wideband, lo_mhz);
                EXPECT_NEAR(agc_gain_centi_db(c, lo_mhz) / 100.0, gain, 0.2);
                EXPECT_LE(c.a, 12);
                EXPECT_LE(c.b, 11);
                EXPECT_LE(c.d, 13);
                EXPECT_GE(c.n, 1);
            }
        }
    }
}

TEST(Agc, StrongWidebandPowerTakesGainOffTheRfStages)
{
    const AgcCodes quiet = distribute_gain(50.0, -45.0, 1500.0);
    const AgcCodes loud = distribute_gain(50.0, -12.0, 1500.0);
    EXPECT_GT(quiet.a + quiet.b, loud.a + loud.b);
}

TEST(Agc, AllStagesAtZeroGiveTheCharacterisationsOffset)
{
    // Every code 0 (the baseband code 0 counts -50 dB) at 1200 MHz: 4 + 50 - 13 dB.
    EXPECT_EQ(agc_gain_centi_db(AgcCodes{0, 0, 0, 0, 0, 0, 0}, 1200.0), 4100);
}

}  // namespace
}  // namespace orv7::sim
