// What the demodulator measures on a received carrier: the SNR estimator's samples, the frame and
// error counters, and the pre-lock level detector.
//
// - SNR (DVB-S2): a sample is a noise power n (14 bits in regs 0x8d/0x8c, the driver keeps n / 4) and a
//   signal amplitude A (reg 0x8e, the driver squares and halves it). The estimator scales both with one
//   exponent so the larger fills its register: A = 255 when the Es/N0 is high, n at full scale (4095
//   after the driver's division) when it is low. Each sample carries the estimator's own 3 % noise and
//   is dithered to the register's resolution, so the mean of the ten samples the driver takes gives the
//   Es/N0 to a few hundredths of a dB from -3 to about 40 dB.
// - SNR (DVB-S): reg 0xff reads 8 x Es/N0 (linear), 3 % noise, dithered; it saturates at 255 (15 dB).
// - Counters (DVB-S2): FECFRAMEs counted at the frame rate (symbol rate / PLFRAME length) while locked;
//   each frame is in error with the LDPC waterfall's probability at the carrier's margin, and an errored
//   frame counts all its TS packets (K_bch - 80 bits / 1504) as errors.
// - Counters (DVB-S): bit errors after the Viterbi decoder over a window of 2^20 or 2^23 bits (reg 0xf8
//   bit 3); the window runs while bit 4 is set, at the decoder's output rate, and the count is the
//   Poisson draw of the window's bits times the Viterbi bit error rate at the margin.
#pragma once

#include <cstdint>

#include "kernel/clock.h"
#include "sim/acquisition.h"
#include "sim/rng.h"

namespace orv7::sim {

struct SnrSample {
    std::uint16_t noise_raw = 0;  // 14 bits: reg 0x8d = bits 13:6, reg 0x8c bits 5:0 = bits 5:0
    std::uint8_t amplitude = 0;   // reg 0x8e
};

// A DVB-S2 estimator sample at an Es/N0, or the estimator's idle output (all noise) when not measuring.
SnrSample s2_snr_sample(double esn0_db, bool measuring, Rng& rng);
// A DVB-S reg 0xff reading.
std::uint8_t s_snr_reading(double esn0_db, bool measuring, Rng& rng);

class ErrorCounters {
public:
    // Counts everything the plan delivered up to `until`; call before the plan changes.
    void advance(kernel::TimePoint until, const Plan* plan, Rng& rng);

    // DVB-S2
    void restart() { frames_ = 0, frame_fraction_ = 0, packet_errors_ = 0; }
    void set_frozen(bool frozen) { frozen_ = frozen; }
    std::uint32_t frames() const { return frames_ & 0xffffff; }
    std::uint32_t packet_errors() const { return packet_errors_; }

    // DVB-S window
    void start_window(bool short_window);
    bool window_running() const { return window_running_; }
    std::uint32_t window_errors() const { return window_errors_; }

private:
    kernel::TimePoint counted_until_{};
    bool frozen_ = false;
    std::uint32_t frames_ = 0;
    double frame_fraction_ = 0;
    std::uint32_t packet_errors_ = 0;
    bool window_running_ = false;
    double window_bits_ = 0;
    double window_done_ = 0;
    std::uint32_t window_errors_ = 0;
};

}  // namespace orv7::sim
