// Reception quality end to end: what the chip library's quality operations read from the simulated chip
// through the real register callbacks follows the sky - the SNR its C/N, the gain its level, the error
// counts its margin over the QEF point - within what the model states and the driver's formulas can
// represent.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/physics.h"
#include "tests/host/support/board.h"

namespace orv7::test {
namespace {

using sim::CodeRate;
using sim::DeliverySystem;
using sim::Modulation;

bool pure_lock(vx_fe_qz7k_handle* h)
{
    vx_fe_lock_state pure = VX_FE_UNLOCKED;
    vx_fe_dmd_qz7k_get_pure_lock(h, &pure);
    return pure == VX_FE_LOCKED;
}

// Unlocked, the quality figure comes from the level detector (reg 0x8f): nothing over the noise on an
// empty frequency, something where a carrier stands that cannot be decoded.
TEST(QualityOnSim, TheLevelDetectorShowsACarrierThatDoesNotLock)
{
    const double threshold = sim::qef_threshold_db(DeliverySystem::dvbs2, Modulation::psk8, CodeRate::r3_4);
    auto sky = direct_if_sky({transponder(1400000, DeliverySystem::dvbs2, 27500000, Modulation::psk8, CodeRate::r3_4,
                                          threshold - 1.0, -50)});
    sky->noise_dbm_hz = sim::k_default_noise_dbm_hz;
    Board board(sky);
    board.init();
    std::uint8_t quality = 0xff;
    vx_fe_dmd_qz7k_connect(board.h(), 1100, 27500, VX_FE_MODE_DVBS2);
    msleep(200);
    vx_fe_dmd_qz7k_get_sat_quality(board.h(), &quality);
    EXPECT_EQ(quality, 0);
    vx_fe_dmd_qz7k_connect(board.h(), 1400, 27500, VX_FE_MODE_DVBS2);
    msleep(200);
    vx_fe_dmd_qz7k_get_sat_quality(board.h(), &quality);
    // The carrier stands 10.6 dB over the noise in the 38 MHz filter (-136 dBm/Hz): level code
    // 14 + 4 x 10.6 = 56, quality (56 - 14) x 29 / 121.
    EXPECT_NEAR(quality, 10, 1);
    EXPECT_TRUE(board.chip().log().empty()) << board.chip().log().to_string();
}

// The driver's SNR follows the carrier's C/N over the range its formula represents.
TEST(QualityOnSim, SnrTracksTheCarrierToNoiseWhileLocked)
{
    struct Case {
        DeliverySystem system;
        Modulation modulation;
        CodeRate rate;
        double from, to;
    };
    for (const Case& c : {Case{DeliverySystem::dvbs2, Modulation::qpsk, CodeRate::r1_2, 2.0, 30.0},
                          Case{DeliverySystem::dvbs, Modulation::qpsk, CodeRate::r1_2, 5.5, 15.0}}) {
        auto sky = direct_if_sky({transponder(1400000, c.system, 27500000, c.modulation, c.rate, c.from, -30)});
        Board board(sky);
        board.init();
        ASSERT_EQ(acquire(board.h(), 1400, 27500, mode_of(c.system)).verdict, VX_FE_LOCKED);
        for (double cn = c.from; cn <= c.to; cn += 0.5) {
            SCOPED_TRACE(testing::Message() << name(c.system) << " C/N " << cn);
            sky->if_transponders[0].cn_db = cn;
            board.chip().set_sky(sky);
            msleep(100);
            ASSERT_TRUE(pure_lock(board.h()));
            EXPECT_NEAR(snr_db(board.h()), cn, 0.3);
        }
        EXPECT_TRUE(board.chip().log().empty()) << board.chip().log().to_string();
    }
}

TEST(QualityOnSim, TheTunersTotalGainTracksTheLevel)
{
    auto sky = direct_if_sky(
        {transponder(1400000, DeliverySystem::dvbs2, 27500000, Modulation::qpsk, CodeRate::r3_4, 10, -60)});
    Board board(sky);
    board.init();
    vx_fe_dmd_qz7k_connect(board.h(), 1400, 27500, VX_FE_MODE_DVBS2);
    std::uint8_t previous_strength = 0;
    for (double level = -60; level <= -20; level += 5) {
        SCOPED_TRACE(level);
        sky->if_transponders[0].level_dbm = level;
        board.chip().set_sky(sky);
        std::int32_t gain = 0;
        vx_fe_tn_get_gain_qz7000(board.h(), &gain);
        // The AGC brings the power in the filter to 0 dBm: the gain is minus the level (the noise in a
        // 38 MHz filter, -74 dBm, is 14 dB under the weakest level here).
        EXPECT_NEAR(gain / 100.0, -board.chip().state().in_band_power_dbm, 0.2);
        EXPECT_NEAR(gain / 100.0, -level, 0.3);
        const auto strength = static_cast<std::uint8_t>(vx_fe_tn_get_signal_strength_qz7000(board.h()));
        EXPECT_GE(strength, previous_strength);
        previous_strength = strength;
    }
    EXPECT_TRUE(board.chip().log().empty()) << board.chip().log().to_string();
}

TEST(QualityOnSim, ErrorCountersFollowTheFrameRateAndTheMargin)
{
    // DVB-S2 8PSK 2/3 with pilots: 22194 symbols a frame, 1239 frames a second at 27.5 MSym/s, each
    // 42960 bits of packets.
    const double threshold = sim::qef_threshold_db(DeliverySystem::dvbs2, Modulation::psk8, CodeRate::r2_3);
    for (const double margin : {3.0, -0.15}) {
        SCOPED_TRACE(margin);
        Board board(direct_if_sky({transponder(1400000, DeliverySystem::dvbs2, 27500000, Modulation::psk8,
                                               CodeRate::r2_3, threshold + margin, -35, true)}));
        board.init();
        ASSERT_EQ(acquire(board.h(), 1400, 27500, VX_FE_MODE_DVBS2).verdict, VX_FE_LOCKED);
        std::uint32_t total = 0, errors = 0;
        msleep(3000);
        vx_fe_dmd_qz7k_get_per(board.h(), &total, &errors);  // past 3000 frames: restarts the counters
        msleep(5000);
        vx_fe_dmd_qz7k_get_per(board.h(), &total, &errors);
        EXPECT_NEAR(total, 5.0 * 27.5e6 / 22194 * 42960 / 1504, 200);
        if (margin > 0) {
            EXPECT_EQ(errors, 0u);
        } else {
            EXPECT_GT(errors, 0u);
        }
    }
    // DVB-S 5/6 at its QEF point: a bit error rate of 2e-4 after the Viterbi decoder, over 2^23 bits.
    const double s_threshold = sim::qef_threshold_db(DeliverySystem::dvbs, Modulation::qpsk, CodeRate::r5_6);
    Board board(direct_if_sky(
        {transponder(1400000, DeliverySystem::dvbs, 27500000, Modulation::qpsk, CodeRate::r5_6, s_threshold, -35)}));
    board.init();
    ASSERT_EQ(acquire(board.h(), 1400, 27500, VX_FE_MODE_DVBS).verdict, VX_FE_LOCKED);
    std::uint32_t total = 0, errors = 0;
    vx_fe_dmd_qz7k_get_per(board.h(), &total, &errors);  // starts a window
    EXPECT_EQ(total, 0x800000u);
    msleep(300);  // 2^23 bits at 45.8 Mbit/s take 183 ms
    vx_fe_dmd_qz7k_get_per(board.h(), &total, &errors);
    const double mean = 0x800000 * 2e-4;
    EXPECT_NEAR(errors, mean, 5 * std::sqrt(mean) + 0.05 * mean);
    EXPECT_TRUE(board.chip().log().empty()) << board.chip().log().to_string();
}

}  // namespace
}  // namespace orv7::test
