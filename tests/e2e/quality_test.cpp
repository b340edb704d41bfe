// Reception quality end to end: what the chip library's quality operations read from the simulated chip
// through the real register callbacks follows the sky - the SNR its C/N, the gain and strength its
// level, the error counts its margin over the QEF point - within what the model states and the
// driver's formulas can represent.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/physics.h"
#include "tests/e2e/support/e2e_test.h"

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

using QualityOnSim = E2eTest;

// Unlocked, the quality figure comes from the level detector (reg 0x8f): nothing over the noise on an
// empty frequency, something where a carrier stands that cannot be decoded.
TEST_F(QualityOnSim, TheLevelDetectorShowsACarrierThatDoesNotLock)
{
    const double threshold = sim::qef_threshold_db(DeliverySystem::dvbs2, Modulation::psk8, CodeRate::r3_4);
    auto sky = direct_if_sky({transponder(1400000, DeliverySystem::dvbs2, 27500000, Modulation::psk8, CodeRate::r3_4,
                                          threshold - 1.0, -50)});
    sky->noise_dbm_hz = sim::k_default_noise_dbm_hz;
    Rig board = rig(sky);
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
}

// The driver's SNR follows the carrier's C/N over the range its formula represents.
TEST_F(QualityOnSim, SnrTracksTheCarrierToNoiseWhileLocked)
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
        Rig board = rig(sky);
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
    }
}

// Where the formula cannot represent the C/N the reading stays at its limits: the DVB-S level register
// (reg 0xff, 8 x Es/N0) saturates at 255, so ten reads give at most 10 x log10(2550 / 80) = 15.03 dB;
// a DVB-S2 signal power not above the noise power reads 0, although QPSK 1/4 locks down to -2.15 dB
// (EN 302 307's -2.35 dB, the model's 0.5 dB implementation loss, 0.3 dB of lock margin). Up to 40 dB
// the DVB-S2 estimator keeps tracking, its noise reading down to a few units.
TEST_F(QualityOnSim, BeyondWhatItsFormulaRepresentsTheSnrStaysAtItsLimits)
{
    struct Case {
        DeliverySystem system;
        CodeRate rate;
        double from, to;
        double reads;  // negative: the C/N itself
        double tolerance;
    };
    const Case cases[] = {
        {DeliverySystem::dvbs, CodeRate::r1_2, 16.0, 25.0, 15.03, 0.01},
        {DeliverySystem::dvbs2, CodeRate::r1_4, -2.0, 0.0, 0.0, 0.0},
        {DeliverySystem::dvbs2, CodeRate::r1_2, 30.0, 40.0, -1, 0.5},
    };
    for (const Case& c : cases) {
        auto sky = direct_if_sky({transponder(1400000, c.system, 27500000, Modulation::qpsk, c.rate, c.from, -30)});
        // The tuner's own noise (-167 dBm/Hz) stays 50 dB under the carrier.
        sky->noise_dbm_hz = -170;
        Rig board = rig(sky);
        board.init();
        ASSERT_EQ(acquire(board.h(), 1400, 27500, mode_of(c.system)).verdict, VX_FE_LOCKED);
        for (double cn = c.from; cn <= c.to; cn += 1.0) {
            SCOPED_TRACE(testing::Message() << name(c.system) << " " << name(c.rate) << " C/N " << cn);
            sky->if_transponders[0].cn_db = cn;
            board.chip().set_sky(sky);
            msleep(100);
            ASSERT_TRUE(pure_lock(board.h()));
            EXPECT_NEAR(snr_db(board.h()), c.reads < 0 ? cn : c.reads, c.tolerance);
        }
    }
}

TEST_F(QualityOnSim, TheTunersTotalGainTracksTheLevel)
{
    auto sky = direct_if_sky(
        {transponder(1400000, DeliverySystem::dvbs2, 27500000, Modulation::qpsk, CodeRate::r3_4, 10, -60)});
    Rig board = rig(sky);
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
}

// The strength the quality operation reports over a sweep of the level, on a locked channel. The AGC
// sets a total gain of minus the level (0.01 dB units: g = -100 x level), and the tuner's
// characterisation maps it: g above 6500 to 3 x (8500 - g) / 100, halved and raised by 20 below 40
// while locked; g from 4501 to 6500 to 60 + 3 x (6500 - g) / 200; g up to 4500 to 90 + (4500 - g) / 500.
TEST_F(QualityOnSim, TheStrengthTracksTheLevel)
{
    auto sky = direct_if_sky(
        {transponder(1400000, DeliverySystem::dvbs2, 27500000, Modulation::qpsk, CodeRate::r3_4, 10, -40)});
    // Little noise on the cable, so that the weakest level here is 13 dB over the noise in the filter.
    sky->noise_dbm_hz = -170;
    Rig board = rig(sky);
    board.init();
    ASSERT_EQ(acquire(board.h(), 1400, 27500, VX_FE_MODE_DVBS2).verdict, VX_FE_LOCKED);
    struct Case {
        double level_dbm;
        int strength;
    };
    const Case cases[] = {
        {-76, 33},  // g 7600: 27, locked 27 / 2 + 20
        {-72, 39},  // g 7200: 39, locked 39 / 2 + 20 is 39 too
        {-68, 51},  // g 6800: 51
        {-62, 64},  // g 6200: 60 + 4.5
        {-52, 79},  // g 5200: 60 + 19.5
        {-44, 90},  // g 4400: 90 + 0.2
        {-30, 93},  // g 3000: 90 + 3
        {-20, 95},  // g 2000: 90 + 5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level_dbm << " dBm");
        sky->if_transponders[0].level_dbm = c.level_dbm;
        board.chip().set_sky(sky);
        msleep(250);
        ASSERT_TRUE(pure_lock(board.h()));
        std::uint8_t strength = 0;
        vx_fe_dmd_qz7k_get_strength(board.h(), &strength);
        // The AGC's steps leave the gain within 0.3 dB of the level: one unit of strength.
        EXPECT_NEAR(strength, c.strength, 1);
    }
}

TEST_F(QualityOnSim, ErrorCountersFollowTheFrameRateAndTheMargin)
{
    // DVB-S2 8PSK 2/3 with pilots: 22194 symbols a frame, 1239 frames a second at 27.5 MSym/s, each
    // 42960 bits of packets. 0.25 dB under the QEF point one frame in a hundred fails (about 60 in 5 s);
    // closer to it the failures are too rare for a 5 s count to show one for sure.
    const double threshold = sim::qef_threshold_db(DeliverySystem::dvbs2, Modulation::psk8, CodeRate::r2_3);
    for (const double margin : {3.0, -0.25}) {
        SCOPED_TRACE(margin);
        Rig board = rig(direct_if_sky({transponder(1400000, DeliverySystem::dvbs2, 27500000, Modulation::psk8,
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
    Rig board = rig(direct_if_sky(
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
}

// On one locked channel whose C/N the sky lowers step by step towards the threshold (the lock holds
// down to 0.3 dB under the QEF point), every reading of the error counts is at least the one before,
// zero well above the threshold and many near it. Each reading covers a whole measurement at one
// C/N: DVB-S2 more than 3000 frames (3 s at 1239 frames a second), DVB-S one window of 2^23 bits
// (203 ms at 41.25 Mbit/s after the Viterbi decoder).
TEST_F(QualityOnSim, ErrorCountsGrowNearTheThresholdAndStayZeroWellAboveIt)
{
    struct Case {
        DeliverySystem system;
        Modulation modulation;
        CodeRate rate;
        std::vector<double> margins_db;  // descending
        double zero_down_to_db;          // no errors at this margin and above
        std::chrono::milliseconds settle, measure;
    };
    using namespace std::chrono_literals;
    const Case cases[] = {
        // The LDPC code's waterfall: a frame error rate of 1e-7 at the QEF point, rising a decade per
        // 0.05 dB under it: of 3700 frames about 4 errored at 0.2 dB under it, 37 at 0.25, 150 at 0.28.
        {DeliverySystem::dvbs2, Modulation::psk8, CodeRate::r2_3, {3, 1, 0, -0.2, -0.25, -0.28}, 0, 3000ms, 3000ms},
        // Viterbi decoding: a bit error rate of 2e-4 at the QEF point, a decade per 0.6 dB: 36 errors a
        // window at 1 dB over it, under 1e-3 at 4 dB.
        {DeliverySystem::dvbs, Modulation::qpsk, CodeRate::r3_4, {4, 2, 1, 0, -0.25}, 4, 300ms, 300ms},
    };
    for (const Case& c : cases) {
        const double threshold = sim::qef_threshold_db(c.system, c.modulation, c.rate);
        auto sky = direct_if_sky({transponder(1400000, c.system, 27500000, c.modulation, c.rate,
                                              threshold + c.margins_db.front(), -35, true)});
        if (c.system == DeliverySystem::dvbs)
            sky->if_transponders[0].pilots = false;
        // The tuner's own noise (-167 dBm/Hz) stays 57 dB under the carrier: the sky's C/N is the margin.
        sky->noise_dbm_hz = -170;
        Rig board = rig(sky);
        board.init();
        ASSERT_EQ(acquire(board.h(), 1400, 27500, mode_of(c.system)).verdict, VX_FE_LOCKED);
        std::uint32_t previous = 0;
        for (const double margin : c.margins_db) {
            SCOPED_TRACE(testing::Message() << name(c.system) << " " << margin << " dB over the QEF point");
            sky->if_transponders[0].cn_db = threshold + margin;
            board.chip().set_sky(sky);
            std::uint32_t total = 0, errors = 0;
            // The measurement under way when the C/N changed is finished and a new one started.
            msleep(c.settle.count());
            vx_fe_dmd_qz7k_get_per(board.h(), &total, &errors);
            msleep(c.measure.count());
            vx_fe_dmd_qz7k_get_per(board.h(), &total, &errors);
            ASSERT_TRUE(pure_lock(board.h()));
            if (margin >= c.zero_down_to_db) {
                EXPECT_EQ(errors, 0u);
            }
            EXPECT_GE(errors, previous);
            previous = errors;
        }
        EXPECT_GT(previous, 100u);
    }
}

}  // namespace
}  // namespace orv7::test
