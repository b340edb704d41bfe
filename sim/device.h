// Inside the QZ7000 model: the two register files with their descriptor tables, the microcontroller,
// the tuner's PLL and clock generator, the acquisition plan and the measurements, and the blocks of the
// chip. Qz7000 wraps one Device behind its lock; the Device itself is single-threaded.
//
// Split by concern: bus_face.cpp (I2C messages, the gate, register dispatch), demod_registers.cpp and
// tuner_registers.cpp (the two register tables), demod_control.cpp (the demodulator's control
// registers: holds, resets, power, microcode, counters), demod_status.cpp (what the demodulator
// reports), tuner.cpp (PLL, filter, clock generator, AGC), sec_face.cpp (the satellite-equipment
// block's wiring), search_face.cpp (the spectrum search's wiring), device.cpp (the signal on the cable and the
// acquisition's life).
//
// Hooks. A register's descriptor names what a write or read of it triggers: a write hook
// `void on_x(const RegDesc& r, std::uint8_t old_value, std::uint8_t value)` runs after the value is
// stored, a read hook `std::uint8_t read_x(const RegDesc& r)` supplies the descriptor's chip bits. Both
// are told the register they serve, so one hook serves a whole block of registers, and a misuse line
// names the register (`r.reg`, `r.name`). Misuse goes to the model log: `log_.add(now_, format, ...)`.
//
// Blocks. A part of the chip with registers and a life of its own (the satellite-equipment block,
// sec_block.h) is a self-contained class that owns its registers' behaviour and is told the model's
// time; the Device holds it and routes to it. Plugging a block in takes:
//  1. a member below, built in the constructor (with log_ when it logs misuse);
//  2. in <block>_face.cpp, one write hook and one read hook that hand the register they serve to the
//     block, e.g. `void Device::on_sec(const RegDesc& r, std::uint8_t, std::uint8_t value)
//     { if (sec_.write(r, value, now_)) follow_equipment(); }`;
//  3. the block's rows in demod_registers.cpp naming those two hooks;
//  4. what the block must hear of registers it does not own (the hold release of reg 0xb2, a status bit
//     it shares in reg 0x0d) is a call from that register's hook (on_mcu_hold, read_lock_bits);
//  5. a block whose work ends at its own time either answers from a plan at each access's time, as
//     acquisition does, or, when its end changes the cable, is run to that time by sync_time(), as the
//     satellite-equipment block is (run_equipment).
#pragma once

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
#include "sim/qz7000_types.h"
#include "sim/registers.h"
#include "sim/rng.h"
#include "sim/search_block.h"
#include "sim/sec_block.h"
#include "sim/sky.h"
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
    Qz7000State state();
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
    std::uint16_t tuner_address() const;

    // ---- demodulator control (demod_control.cpp) ----
    void on_soft_reset(const RegDesc& r, std::uint8_t old_value, std::uint8_t value);
    void on_gate(const RegDesc& r, std::uint8_t old_value, std::uint8_t value);
    void on_power(const RegDesc& r, std::uint8_t old_value, std::uint8_t value);
    void on_reset(const RegDesc& r, std::uint8_t old_value, std::uint8_t value);
    void on_mcu_hold(const RegDesc& r, std::uint8_t old_value, std::uint8_t value);
    void on_microcode(const RegDesc& r, std::uint8_t old_value, std::uint8_t value);
    void on_cci_switch(const RegDesc& r, std::uint8_t old_value, std::uint8_t value);
    void on_counter_hold(const RegDesc& r, std::uint8_t old_value, std::uint8_t value);
    void on_counter_reset(const RegDesc& r, std::uint8_t old_value, std::uint8_t value);
    void on_error_window(const RegDesc& r, std::uint8_t old_value, std::uint8_t value);
    std::uint8_t read_chip_id(const RegDesc& r);
    std::uint8_t read_strap(const RegDesc& r);
    std::uint8_t read_hold_status(const RegDesc& r);
    std::uint8_t read_microcode_port(const RegDesc& r);

    // ---- demodulator status (demod_status.cpp) ----
    std::uint8_t read_lock_bits(const RegDesc& r);
    std::uint8_t read_s_lock_bits(const RegDesc& r);
    std::uint8_t read_acq_state(const RegDesc& r);
    std::uint8_t read_offset_low(const RegDesc& r);
    std::uint8_t read_offset_high(const RegDesc& r);
    std::uint8_t read_sr_low(const RegDesc& r);
    std::uint8_t read_sr_high(const RegDesc& r);
    std::uint8_t read_s2_modcod(const RegDesc& r);
    std::uint8_t read_s2_inversion(const RegDesc& r);
    std::uint8_t read_s2_rolloff(const RegDesc& r);
    std::uint8_t read_s_code_rate(const RegDesc& r);
    std::uint8_t read_s_inversion(const RegDesc& r);
    std::uint8_t read_snr_noise_low(const RegDesc& r);
    std::uint8_t read_snr_noise_high(const RegDesc& r);
    std::uint8_t read_snr_signal(const RegDesc& r);
    std::uint8_t read_level(const RegDesc& r);
    std::uint8_t read_s_snr(const RegDesc& r);
    std::uint8_t read_frames_high(const RegDesc& r);
    std::uint8_t read_frames_mid(const RegDesc& r);
    std::uint8_t read_frames_low(const RegDesc& r);
    std::uint8_t read_errors_f8(const RegDesc& r);
    std::uint8_t read_errors_f7(const RegDesc& r);
    std::uint8_t read_errors_f6(const RegDesc& r);
    std::uint8_t read_cci_level_high(const RegDesc& r);
    std::uint8_t read_cci_level_low(const RegDesc& r);
    std::uint8_t read_cci_offset_high(const RegDesc& r);
    std::uint8_t read_cci_offset_low(const RegDesc& r);
    std::int32_t current_tap() const;
    std::uint8_t read_tap_low(const RegDesc& r);
    std::uint8_t read_tap_high(const RegDesc& r);
    std::uint8_t read_equaliser_mode(const RegDesc& r);

    // ---- tuner (tuner.cpp) ----
    void on_tune(const RegDesc& r, std::uint8_t old_value, std::uint8_t value);
    void on_tuner_power(const RegDesc& r, std::uint8_t old_value, std::uint8_t value);
    void on_calibration(const RegDesc& r, std::uint8_t old_value, std::uint8_t value);
    void on_clockgen(const RegDesc& r, std::uint8_t old_value, std::uint8_t value);
    void on_clockgen_hold(const RegDesc& r, std::uint8_t old_value, std::uint8_t value);
    void on_filter(const RegDesc& r, std::uint8_t old_value, std::uint8_t value);
    std::uint8_t read_vco_band(const RegDesc& r);
    std::uint8_t read_vco_count(const RegDesc& r);
    std::uint8_t read_agc_a(const RegDesc& r);
    std::uint8_t read_agc_b(const RegDesc& r);
    std::uint8_t read_agc_c(const RegDesc& r);
    std::uint8_t read_agc_d(const RegDesc& r);
    std::uint8_t read_agc_e(const RegDesc& r);
    std::uint8_t read_agc_n(const RegDesc& r);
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

    // ---- the satellite-equipment block (sec_face.cpp) ----
    void on_sec(const RegDesc& r, std::uint8_t old_value, std::uint8_t value);
    std::uint8_t read_sec(const RegDesc& r);
    void run_equipment(kernel::TimePoint until);
    // The cable the scene states, or the one the satellite equipment selects.
    CableState wanted_cable() const;
    void follow_equipment();
    void change_cable(const CableState& state);

    // ---- the spectrum search (search_face.cpp) ----
    void on_search(const RegDesc& r, std::uint8_t old_value, std::uint8_t value);
    std::uint8_t read_search(const RegDesc& r);
    bool search_mode() const { return demod_.stored(0x08) & 0x80; }
    SearchInputs search_inputs() const;
    void start_search();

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

    // ---- the blocks ----
    SecBlock sec_;
    SearchBlock search_;
};

}  // namespace orv7::sim
