// Inside the QZ7000 model: the two register files with their descriptor tables, the microcontroller,
// the tuner's PLL and clock generator, the acquisition plan and the measurements. Qz7000 wraps one Device
// behind its lock; the Device itself is single-threaded.
//
// Split by concern: bus_face.cpp (I2C messages, the gate, register dispatch, misuse), demod_control.cpp
// (the demodulator's table and its control registers: holds, resets, power, microcode, counters),
// demod_status.cpp (what the demodulator reports), tuner.cpp (the tuner's table: PLL, filter, clock
// generator, AGC), device.cpp (the signal on the cable and the acquisition's life).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "kernel/i2c.h"
#include "sim/acquisition.h"
#include "sim/clock_gen.h"
#include "sim/microcontroller.h"
#include "sim/model_log.h"
#include "sim/quality.h"
#include "sim/qz7000.h"
#include "sim/registers.h"
#include "sim/rng.h"
#include "sim/sec_block.h"
#include "sim/tuner_agc.h"

namespace orv7::sim {

class Device {
public:
    Device(std::shared_ptr<const Sky> sky, Qz7000Config config);

    // bus face
    int transfer(struct i2c_msg* msgs, int num);

    // sky face
    void set_sky(std::shared_ptr<const Sky> sky);
    std::shared_ptr<const Sky> sky() const { return sky_; }
    void set_cable_state(const CableState& state);
    CableState cable_state() const { return cable_state_; }

    ModelLog& log() { return log_; }
    Qz7000::State state();
    std::uint8_t peek_demod(std::uint8_t reg) const { return demod_.stored(reg, bank()); }
    std::uint8_t peek_tuner(std::uint8_t reg) const { return tuner_.stored(reg); }

    // Moves the model's time to the process clock's (never backwards), running what the satellite
    // equipment does in between at its own time.
    void sync_time();

    // The satellite-equipment block (sec_face.cpp).
    SecBlock& sec() { return sec_; }

private:
    static std::span<const RegDesc> demod_table();
    static std::span<const RegDesc> tuner_table();

    // ---- bus face (bus_face.cpp) ----
    bool demod_message(struct i2c_msg& msg);
    bool tuner_message(struct i2c_msg& msg);
    std::uint8_t read_reg(RegisterFile& file, const char* space, std::uint8_t reg, unsigned bank);
    void write_reg(RegisterFile& file, const char* space, std::uint8_t reg, std::uint8_t value, unsigned bank);
    void misuse(const char* format, ...) __attribute__((format(printf, 2, 3)));
    std::uint16_t tuner_address() const;

    // ---- demodulator control (demod_control.cpp) ----
    void on_soft_reset(std::uint8_t old_value, std::uint8_t value);
    void on_gate(std::uint8_t old_value, std::uint8_t value);
    void on_power(std::uint8_t old_value, std::uint8_t value);
    void on_reset(std::uint8_t old_value, std::uint8_t value);
    void on_mcu_hold(std::uint8_t old_value, std::uint8_t value);
    void on_microcode(std::uint8_t old_value, std::uint8_t value);
    void on_cci_switch(std::uint8_t old_value, std::uint8_t value);
    void on_counter_hold(std::uint8_t old_value, std::uint8_t value);
    void on_counter_reset(std::uint8_t old_value, std::uint8_t value);
    void on_error_window(std::uint8_t old_value, std::uint8_t value);
    void on_sec(std::uint8_t old_value, std::uint8_t value);
    std::uint8_t read_sec();
    std::uint8_t read_chip_id();
    std::uint8_t read_strap();
    std::uint8_t read_hold_status();
    std::uint8_t read_microcode_port();

    // ---- demodulator status (demod_status.cpp) ----
    std::uint8_t read_lock_bits();
    std::uint8_t read_s_lock_bits();
    std::uint8_t read_acq_state();
    std::uint8_t read_offset_low();
    std::uint8_t read_offset_high();
    std::uint8_t read_sr_low();
    std::uint8_t read_sr_high();
    std::uint8_t read_s2_modcod();
    std::uint8_t read_s2_inversion();
    std::uint8_t read_s2_rolloff();
    std::uint8_t read_s_code_rate();
    std::uint8_t read_s_inversion();
    std::uint8_t read_snr_noise_low();
    std::uint8_t read_snr_noise_high();
    std::uint8_t read_snr_signal();
    std::uint8_t read_level();
    std::uint8_t read_s_snr();
    std::uint8_t read_frames_high();
    std::uint8_t read_frames_mid();
    std::uint8_t read_frames_low();
    std::uint8_t read_errors_f8();
    std::uint8_t read_errors_f7();
    std::uint8_t read_errors_f6();
    std::uint8_t read_cci_level_high();
    std::uint8_t read_cci_level_low();
    std::uint8_t read_cci_offset_high();
    std::uint8_t read_cci_offset_low();
    std::int32_t current_tap() const;
    std::uint8_t read_tap_low();
    std::uint8_t read_tap_high();
    std::uint8_t read_equaliser_mode();

    // ---- tuner (tuner.cpp) ----
    void on_tune(std::uint8_t old_value, std::uint8_t value);
    void on_tuner_power(std::uint8_t old_value, std::uint8_t value);
    void on_calibration(std::uint8_t old_value, std::uint8_t value);
    void on_clockgen(std::uint8_t old_value, std::uint8_t value);
    void on_clockgen_hold(std::uint8_t old_value, std::uint8_t value);
    void on_filter(std::uint8_t old_value, std::uint8_t value);
    std::uint8_t read_vco_band();
    std::uint8_t read_vco_count();
    std::uint8_t read_agc_a();
    std::uint8_t read_agc_b();
    std::uint8_t read_agc_c();
    std::uint8_t read_agc_d();
    std::uint8_t read_agc_e();
    std::uint8_t read_agc_n();
    bool tuner_awake() const;
    unsigned filter_mhz() const { return tuner_.stored(0x40); }
    ClockGenRegs clockgen() const;
    std::uint32_t master_clock() const { return master_clock_khz(clockgen()); }
    struct AgcView {
        double in_band_dbm;
        double noise_dbm;  // the noise alone inside the filter
        double gain_db;
        AgcCodes codes;
    };
    AgcView agc() const;
    // The AGC settles anew when the LO, the filter, the tuner's power or the signal change.
    mutable std::optional<AgcView> agc_cache_;

    // ---- the satellite equipment (sec_face.cpp) ----
    void run_equipment(kernel::TimePoint until);
    // The cable the scene states, or the one the satellite equipment selects.
    CableState wanted_cable() const;
    void follow_equipment();
    void change_cable(const CableState& state);

    // ---- the signal and the acquisition's life (device.cpp) ----
    unsigned bank() const { return (demod_.stored(0x08) & 0x04) ? 1 : 0; }
    bool dvbs2_programmed() const { return bank() == 1; }
    bool demod_awake() const;
    bool active() const;
    AcquisitionSetup setup_now() const;
    void update_activity();
    void restart_acquisition();
    void start_plan();
    void signal_changed();
    void advance_counters();
    Progress progress() const;
    double to_khz(std::int32_t value) const;  // a register value in master clock / 65536 units
    std::int32_t to_units(double khz) const;

    Qz7000Config config_;
    std::shared_ptr<const Sky> sky_;
    CableState cable_state_;
    Cable cable_;
    ModelLog log_;
    kernel::TimePoint now_{};
    Rng rng_;
    std::uint64_t seed_ = 0;
    bool seeded_ = false;

    RegisterFile demod_;
    RegisterFile tuner_;
    std::uint8_t demod_pointer_ = 0;
    std::uint8_t tuner_pointer_ = 0;
    std::uint8_t hook_reg_ = 0;  // the register whose write or read hook runs
    bool gate_open_ = false;

    Microcontroller mcu_;
    double lo_khz_ = 0;
    std::uint8_t vco_band_ = 0;
    std::uint8_t vco_count_ = 0;
    std::uint32_t running_master_clock_ = 0;
    bool tuner_awake_ = false;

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

    SecBlock sec_;
};

}  // namespace orv7::sim
