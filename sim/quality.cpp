/*
 * Turns a carrier's Es/N0 and margin into what the demodulator reports. The two SNR functions each
 * draw one estimator reading with random noise and dither. ErrorCounters accumulates DVB-S2 frame
 * and packet-error counts, or a DVB-S bit-error window, as virtual time advances. advance counts
 * from the last point already counted, so it must be given the plan that was in force up to
 * `until`. start_window arms the DVB-S window, and advance closes it once enough decoded bits have
 * passed.
 */
#include "sim/quality.h"

#include <algorithm>
#include <cmath>

#include "sim/physics.h"

namespace orv7::sim {

namespace {

constexpr double k_estimator_noise = 0.03;
constexpr double k_noise_full_scale = 4095.0;
// The largest A * A / 2 the driver can form from an 8-bit amplitude.
constexpr double k_signal_full_scale = 255.0 * 255.0 / 2.0;  // 32512

}  // namespace

SnrSample s2_snr_sample(double esn0_db, bool measuring, Rng& rng)
{
    SnrSample s;
    double n = k_noise_full_scale;
    double sig = 0;
    if (measuring) {
        const double ratio = db_to_ratio(esn0_db) * (1.0 + k_estimator_noise * rng.normal());
        // At 20 dB (ratio 100), 100 x 4095 exceeds the signal scale, so sig saturates and n drops
        // to about 325; at 0 dB (ratio 1), sig is 4095 and n stays at full scale.
        if (ratio * k_noise_full_scale >= k_signal_full_scale) {
            sig = k_signal_full_scale;
            n = k_signal_full_scale / ratio;
        } else {
            sig = std::max(ratio, 0.0) * k_noise_full_scale;
        }
    }
    // The driver keeps raw / 4: a dithered floor gives it the right mean.
    const double n_kept = std::clamp(std::floor(n + rng.uniform()), 0.0, k_noise_full_scale);
    // The two random low bits stand in for those the driver drops; 4095 x 4 + 3 = 16383 still fits
    // in 14 bits.
    s.noise_raw = static_cast<std::uint16_t>(n_kept * 4 + static_cast<int>(rng.uniform() * 4));
    // The driver takes A * A / 2; pick between the two amplitudes around it with the right mean.
    const double a_lo = std::floor(std::sqrt(2.0 * sig));
    const double s_lo = std::floor(a_lo * a_lo / 2.0);
    const double s_hi = std::floor((a_lo + 1) * (a_lo + 1) / 2.0);
    double a = a_lo;
    // Example, sig 4095: a_lo 90, s_lo 4050, s_hi 4140, so 91 is chosen with probability 45 / 90
    // and the mean of A * A / 2 is 4095.
    if (s_hi > s_lo && rng.uniform() < (sig - s_lo) / (s_hi - s_lo))
        a += 1;
    s.amplitude = static_cast<std::uint8_t>(std::clamp(a, 0.0, 255.0));
    return s;
}

std::uint8_t s_snr_reading(double esn0_db, bool measuring, Rng& rng)
{
    if (!measuring)
        return static_cast<std::uint8_t>(rng.uniform() * 3);
    // At 10 dB this gives about 80; from about 15 dB, 8 x 31.6 reaches the 255 clamp.
    const double v = 8.0 * db_to_ratio(esn0_db) * (1.0 + k_estimator_noise * rng.normal());
    return static_cast<std::uint8_t>(std::clamp(std::floor(v + rng.uniform()), 0.0, 255.0));
}

void ErrorCounters::start_window(bool short_window)
{
    window_running_ = true;
    // The windows are 2^20 and 2^23 bits.
    window_bits_ = short_window ? 0x100000 : 0x800000;
    window_done_ = 0;
}

void ErrorCounters::advance(kernel::TimePoint until, const Plan* plan, Rng& rng)
{
    const kernel::TimePoint from = counted_until_;
    // counted_until_ never moves back, so each interval is counted only once even if `until` is
    // earlier.
    counted_until_ = std::max(until, counted_until_);
    if (plan == nullptr || plan->outcome != Outcome::locked || !plan->carrier)
        return;
    const kernel::TimePoint locked_from = plan->start + plan->lock_end;
    // Only the time after the lock completed produces frames or bits.
    const kernel::TimePoint begin = std::max(from, locked_from);
    if (until <= begin)
        return;
    const double seconds = std::chrono::duration<double>(until - begin).count();
    const Carrier& c = *plan->carrier;
    const double sr = c.symbol_rate_ksps * 1000.0;

    if (plan->setup.dvbs2) {
        if (frozen_)
            return;
        // Fractional frames carry over between calls, so many short advances lose none; frames_
        // wraps at 24 bits.
        frame_fraction_ += seconds * sr / plframe_symbols(c.modulation, c.pilots);
        const double whole = std::floor(frame_fraction_);
        frame_fraction_ -= whole;
        const auto new_frames = static_cast<std::uint64_t>(whole);
        frames_ = static_cast<std::uint32_t>((frames_ + new_frames) & 0xffffff);
        const std::uint64_t bad_frames =
            rng.poisson(static_cast<double>(new_frames) * frame_error_rate(plan->margin_db));
        // 1504 bits is one 188-byte TS packet; at rate 3/4, 48328 data bits give about 32.1
        // packets per frame.
        const double packets_per_frame = fecframe_data_bits(c.code_rate) / 1504.0;
        const double errors = packet_errors_ + std::round(static_cast<double>(bad_frames) * packets_per_frame);
        packet_errors_ = static_cast<std::uint32_t>(std::min(errors, 65535.0));
        return;
    }
    if (!window_running_)
        return;
    // Decoder output is symbol rate x 2 x code rate: 27500 kSym/s at 3/4 is 41.25 Mbit/s, so a
    // 2^20-bit window fills in about 25 ms.
    window_done_ += seconds * sr * 2.0 * code_rate_value(c.code_rate);
    if (window_done_ >= window_bits_) {
        // Errors are drawn once, when the window completes, over exactly window_bits_ rather than
        // the overshoot in window_done_.
        const std::uint64_t errors = rng.poisson(window_bits_ * post_viterbi_ber(plan->margin_db));
        window_errors_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(errors, 0xffff));
        window_running_ = false;
    }
}

}  // namespace orv7::sim
