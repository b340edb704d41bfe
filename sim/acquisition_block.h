// The demodulator's acquisition and what it reports: it runs while the demodulator's mode says it
// acquires (DemodMode::acquiring), planned whole at its start from what it was programmed with (its own
// registers: the symbol rate, the carrier offset, the equaliser, the co-channel canceller, the blind-scan
// settings, the master clock named in reg 0xa0), the tuner's output and the cable (acquisition.h), and
// read off that plan at each access's time: lock bits, the acquisition state, the carrier-offset and
// symbol-rate read-backs with their latches, the channel it decoded, the SNR estimator, the error
// counters (quality.h), the co-channel detector and the equaliser taps. It starts over at every restart
// event; when the signal changes under it, it follows its carrier while the margin allows. It tells the
// device what it will deliver (lock_changed) whenever its plan changes.
//
// Carrier-offset read-back (regs 0x5e/0x5f, selector in reg 0x5d bits 2:0), in master clock / 65536:
// selector 0 is the derotator, which starts at the programmed offset and, once the carrier is found,
// holds LO - carrier plus the carrier loop's remaining error; selector 6 is that remaining error (the
// frequency detector's residual); selector 1 is the programmed value. So selector 0 minus selector 6 is
// the true offset between the LO and the carrier, and selector 0 alone what the loop settled on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "sim/acquisition.h"
#include "sim/block.h"
#include "sim/model_log.h"
#include "sim/quality.h"
#include "sim/rng.h"

namespace orv7::sim {

class AcquisitionBlock final : public Block {
public:
    AcquisitionBlock(DeviceEvents& events, ModelLog& log, Rng& rng, const RegisterFile& demod);

    static std::span<const RegDesc> demod_rows();

    const std::optional<Plan>& plan() const { return plan_; }

    void mode_changed(const DemodMode& mode, kernel::TimePoint now) override;
    void tuner_changed(const TunerOutput& tuner, kernel::TimePoint) override { tuner_ = tuner; }
    void restart(Restart why, kernel::TimePoint now) override;
    void signal_changed(const Cable& cable, kernel::TimePoint now) override;
    void report(Qz7000State& s, kernel::TimePoint now) const override;

private:
    // ---- the plan's life (acquisition_block.cpp) ----
    AcquisitionSetup setup_now() const;
    void start_plan(kernel::TimePoint now);
    void stop_plan(kernel::TimePoint now);
    void advance_counters(kernel::TimePoint now);
    Progress progress(kernel::TimePoint now) const;
    double to_khz(std::int32_t value) const;  // a register value in master clock / 65536 units
    std::int32_t to_units(double khz) const;

    void on_cci_switch(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now);
    void on_counter_hold(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now);
    void on_counter_reset(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now);
    void on_error_window(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now);

    // ---- what it reports (acquisition_readback.cpp) ----
    std::uint8_t read_lock_bits(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_s_lock_bits(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_acq_state(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_offset_low(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_offset_high(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_sr_low(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_sr_high(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_s2_modcod(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_s2_inversion(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_s2_rolloff(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_s_code_rate(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_s_inversion(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_snr_noise_low(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_snr_noise_high(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_snr_signal(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_s_snr(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_frames_high(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_frames_mid(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_frames_low(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_errors_f8(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_errors_f7(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_errors_f6(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_cci_level_high(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_cci_level_low(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_cci_offset_high(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_cci_offset_low(const RegDesc& r, kernel::TimePoint now);
    std::int32_t current_tap(kernel::TimePoint now) const;
    std::uint8_t read_tap_low(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_tap_high(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_equaliser_mode(const RegDesc& r, kernel::TimePoint now);

    DeviceEvents& events_;
    ModelLog& log_;
    Rng& rng_;
    const RegisterFile& regs_;
    DemodMode mode_;
    TunerOutput tuner_;
    const Cable* cable_ = nullptr;

    std::optional<Plan> plan_;
    ErrorCounters counters_;

    // Multi-byte values latch on their first byte, so the bytes read belong together.
    std::int32_t offset_latch_ = 0;
    std::uint16_t sr_latch_ = 0;
    SnrSample sample_latch_;
    std::uint32_t frames_latch_ = 0;
    std::uint32_t errors_latch_ = 0;
    std::int16_t cci_level_latch_ = 0;
    std::int16_t cci_offset_latch_ = 0;
};

}  // namespace orv7::sim
