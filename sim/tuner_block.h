// The tuner: the local-oscillator PLL with its VCO calibration (tuner_pll.h), the baseband filter, power,
// the clock generator of the whole chip (clock_gen.h), and the AGC (tuner_agc.h) with its stage read-backs
// and the demodulator's level detector that reads it (demodulator regs 0x63 and 0x8f). The block tells the
// device its output (TunerOutput) whenever it changes, and that the demodulator's loops start over at a
// new LO (the start strobe, tuner reg 0x00), a new master clock, or a change of its power.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "sim/block.h"
#include "sim/clock_gen.h"
#include "sim/model_log.h"
#include "sim/rng.h"
#include "sim/tuner_agc.h"

namespace orv7::sim {

class TunerBlock final : public Block {
public:
    TunerBlock(DeviceEvents& events, ModelLog& log, Rng& rng, const RegisterFile& tuner, const RegisterFile& demod,
               VcoChoice vco_choice);

    static std::span<const RegDesc> tuner_rows();
    static std::span<const RegDesc> demod_rows();

    TunerOutput output() const;

    void power_on(kernel::TimePoint now) override;
    void mode_changed(const DemodMode& mode, kernel::TimePoint) override { demod_awake_ = mode.awake; }
    void signal_changed(const Cable& cable, kernel::TimePoint now) override;
    void report(Qz7000State& s, kernel::TimePoint now) const override;

private:
    void on_tune(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now);
    void on_power(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now);
    void on_calibration(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now);
    void on_clockgen(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now);
    void on_clockgen_hold(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now);
    void on_filter(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now);
    std::uint8_t read_vco_band(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_vco_count(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_agc_a(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_agc_b(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_agc_c(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_agc_d(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_agc_e(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_agc_n(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_level(const RegDesc& r, kernel::TimePoint now);

    bool awake() const;
    ClockGenRegs clockgen() const;
    std::uint32_t master_clock() const { return master_clock_khz(clockgen()); }
    struct AgcView {
        double in_band_dbm;
        double noise_dbm;  // the noise alone inside the filter
        double gain_db;
        AgcCodes codes;
    };
    AgcView agc() const;

    DeviceEvents& events_;
    ModelLog& log_;
    Rng& rng_;
    const RegisterFile& regs_;
    const RegisterFile& demod_;
    VcoChoice vco_choice_;
    const Cable* cable_ = nullptr;
    bool demod_awake_ = false;  // the level detector measures only while the demodulator is awake

    double lo_khz_ = 0;
    std::uint8_t vco_band_ = 0;
    std::uint8_t vco_count_ = 0;
    std::uint32_t running_master_clock_ = 0;
    bool awake_ = false;
    // The AGC settles anew when the LO, the filter, the tuner's power or the signal change.
    mutable std::optional<AgcView> agc_cache_;
};

}  // namespace orv7::sim
