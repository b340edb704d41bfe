// Physical-layer numbers: thresholds, frame lengths, spectra.
#include "sim/physics.h"

#include <gtest/gtest.h>

namespace orv7::sim {
namespace {

TEST(Physics, QefThresholdsFollowTheStandards)
{
    // DVB-S 3/4: Eb/N0 5.5 dB + 10 log10(2 x 3/4 x 188/204) = 6.91 dB Es/N0, plus the implementation loss.
    EXPECT_NEAR(*ideal_qef_esn0_db(DeliverySystem::dvbs, Modulation::qpsk, CodeRate::r3_4), 6.906, 0.01);
    EXPECT_DOUBLE_EQ(*ideal_qef_esn0_db(DeliverySystem::dvbs2, Modulation::psk8, CodeRate::r2_3), 6.62);
    EXPECT_DOUBLE_EQ(qef_threshold_db(DeliverySystem::dvbs2, Modulation::qpsk, CodeRate::r1_2),
                     1.00 + k_implementation_loss_db);
    EXPECT_FALSE(is_valid(DeliverySystem::dvbs2, Modulation::psk8, CodeRate::r1_2));
    EXPECT_FALSE(is_valid(DeliverySystem::dvbs2, Modulation::qpsk, CodeRate::r7_8));
    EXPECT_FALSE(is_valid(DeliverySystem::dvbs, Modulation::psk8, CodeRate::r3_4));
    EXPECT_FALSE(is_valid(DeliverySystem::dvbs, Modulation::qpsk, CodeRate::r9_10));
    EXPECT_TRUE(is_valid(DeliverySystem::dvbs2, Modulation::apsk32, CodeRate::r9_10));
}

TEST(Physics, PlframeLengths)
{
    EXPECT_EQ(plframe_symbols(Modulation::qpsk, false), 32490u);
    EXPECT_EQ(plframe_symbols(Modulation::qpsk, true), 33282u);
    EXPECT_EQ(plframe_symbols(Modulation::psk8, false), 21690u);
    EXPECT_EQ(plframe_symbols(Modulation::psk8, true), 22194u);
    EXPECT_EQ(plframe_symbols(Modulation::apsk32, false), 13050u);
    EXPECT_EQ(fecframe_data_bits(CodeRate::r3_4), 48328u);
}

TEST(Physics, TransportStreamRates)
{
    // DVB-S 3/4 at 27.5 MSym/s: 27500 x 2 x 3/4 x 188/204.
    EXPECT_NEAR(ts_rate_kbit_s(DeliverySystem::dvbs, Modulation::qpsk, CodeRate::r3_4, false, 27500), 38014.7, 0.1);
    // DVB-S2 8PSK 2/3 with pilots: 42960 bits every 22194 symbols.
    EXPECT_NEAR(ts_rate_kbit_s(DeliverySystem::dvbs2, Modulation::psk8, CodeRate::r2_3, true, 27500), 53230.6, 0.1);
}

TEST(Physics, RaisedCosineSpectrum)
{
    EXPECT_NEAR(power_fraction(-1e9, 1e9, 27500, 0.35), 1.0, 1e-12);
    EXPECT_NEAR(power_fraction(0, 1e9, 27500, 0.20), 0.5, 1e-12);
    // Inside the flat part the spectrum is 1/SR per kHz.
    EXPECT_NEAR(power_fraction(-1000, 1000, 27500, 0.35), 2000.0 / 27500, 1e-12);
    // A co-channel twin leaks through the matched filter about 1 - alpha/4 of its power.
    EXPECT_NEAR(matched_filter_leak(0, 27500, 0.35, 27500, 0.35), 1.0 - 0.35 / 4, 0.002);
    EXPECT_EQ(matched_filter_leak(40000, 27500, 0.35, 27500, 0.35), 0.0);
}

}  // namespace
}  // namespace orv7::sim
