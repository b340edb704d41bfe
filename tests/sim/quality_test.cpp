// The SNR estimator's samples and the error counters, read the way the driver reads them.
#include "sim/quality.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sim/physics.h"

namespace orv7::sim {
namespace {

using namespace std::chrono_literals;

// The driver's SNR from ten DVB-S2 samples: 10 log10(sum of A^2 / 2 over sum of n / 4).
double driver_s2_snr_db(double esn0_db, Rng& rng)
{
    double n = 0, s = 0;
    for (int i = 0; i < 10; ++i) {
        const SnrSample x = s2_snr_sample(esn0_db, true, rng);
        n += x.noise_raw / 4;
        s += (x.amplitude * x.amplitude) / 2;
    }
    return 10.0 * std::log10(s / std::max(n, 1.0));
}

double driver_s_snr_db(double esn0_db, Rng& rng)
{
    double sum = 0;
    for (int i = 0; i < 10; ++i)
        sum += s_snr_reading(esn0_db, true, rng);
    return sum < 81 ? 0.0 : 10.0 * std::log10(sum / 80.0);
}

TEST(SnrEstimator, TenSamplesGiveTheEsN0Within0_3dB)
{
    Rng rng(3);
    for (double cn = -3.0; cn <= 35.0; cn += 0.25) {
        SCOPED_TRACE(cn);
        for (int rep = 0; rep < 5; ++rep)
            EXPECT_NEAR(driver_s2_snr_db(cn, rng), cn, 0.3);
    }
    for (double cn = 0.5; cn <= 15.0; cn += 0.25) {
        SCOPED_TRACE(cn);
        for (int rep = 0; rep < 5; ++rep)
            EXPECT_NEAR(driver_s_snr_db(cn, rng), cn, 0.3);
    }
}

TEST(SnrEstimator, IdleEstimatorReadsAsNoSignal)
{
    Rng rng(3);
    const SnrSample x = s2_snr_sample(20.0, false, rng);
    EXPECT_EQ(x.amplitude, 0);
    EXPECT_EQ(x.noise_raw / 4, 4095);
    EXPECT_LT(s_snr_reading(20.0, false, rng), 8);
}

Plan locked_plan(DeliverySystem sys, double sr_ksps, double margin_db, CodeRate rate)
{
    Plan p;
    p.outcome = Outcome::locked;
    p.setup.dvbs2 = sys == DeliverySystem::dvbs2;
    p.carrier = Carrier{"tp", 1200000, sr_ksps, sys, Modulation::qpsk, rate, Rolloff::r35, false, false, 10, -40};
    p.margin_db = margin_db;
    p.lock_end = 10ms;
    return p;
}

TEST(ErrorCounters, FramesFollowTheFrameRateWhileLocked)
{
    // QPSK without pilots: 32490 symbols a frame; at 27.5 MSym/s that is 846.4 frames a second.
    const Plan p = locked_plan(DeliverySystem::dvbs2, 27500, 3.0, CodeRate::r3_4);
    Rng rng(1);
    ErrorCounters c;
    c.advance(kernel::TimePoint{5ms}, &p, rng);
    EXPECT_EQ(c.frames(), 0u);  // not yet locked
    c.advance(kernel::TimePoint{1010ms}, &p, rng);
    EXPECT_NEAR(c.frames(), 846.4, 1.0);
    EXPECT_EQ(c.packet_errors(), 0u);  // 3 dB over the QEF point
    c.set_frozen(true);
    c.advance(kernel::TimePoint{2010ms}, &p, rng);
    EXPECT_NEAR(c.frames(), 846.4, 1.0);
    c.set_frozen(false);
    c.restart();
    c.advance(kernel::TimePoint{3010ms}, &p, rng);
    EXPECT_NEAR(c.frames(), 846.4, 1.0);
}

TEST(ErrorCounters, ErrorsGrowAsTheMarginShrinks)
{
    Rng rng(1);
    std::uint32_t previous = 0;
    for (const double margin : {0.5, -0.1, -0.2, -0.28}) {
        SCOPED_TRACE(margin);
        const Plan p = locked_plan(DeliverySystem::dvbs2, 27500, margin, CodeRate::r3_4);
        ErrorCounters c;
        c.advance(kernel::TimePoint{10ms}, &p, rng);
        c.advance(kernel::TimePoint{10s}, &p, rng);
        EXPECT_GE(c.packet_errors(), previous);
        previous = c.packet_errors();
    }
    EXPECT_GT(previous, 100u);  // near the edge of the waterfall a good share of the frames fail
}

TEST(ErrorCounters, DvbsWindowRunsAtTheDecoderRateAndCountsViterbiErrors)
{
    // 2^23 bits at 2 x 3/4 x 27.5 Mbit/s take 203 ms; at the QEF point the bit error rate is 2e-4.
    const Plan p = locked_plan(DeliverySystem::dvbs, 27500, 0.0, CodeRate::r3_4);
    Rng rng(9);
    ErrorCounters c;
    c.advance(kernel::TimePoint{10ms}, &p, rng);
    c.start_window(false);
    c.advance(kernel::TimePoint{200ms}, &p, rng);
    EXPECT_TRUE(c.window_running());
    c.advance(kernel::TimePoint{215ms}, &p, rng);
    EXPECT_FALSE(c.window_running());
    EXPECT_NEAR(c.window_errors(), 0x800000 * 2e-4, 5 * std::sqrt(0x800000 * 2e-4));
}

}  // namespace
}  // namespace orv7::sim
