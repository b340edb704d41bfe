// The demodulator's control and power: identification, the tuner gate, the holds (reg 0xb2 holds the
// microcontroller, reg 0x00 bit 0 the core), resets (reg 0x07), power (reg 0x04 bit 0 and reg 0x23 bit 4
// are standby, reg 0x08 bit 0 enables the demodulator), the program it runs (reg 0x08: the standard and
// the spectrum search; reg 0x4d: the spectrum it expects) and the microcode port. From these the block
// tells the device the demodulator's mode (DemodMode); a reset of the data path (reg 0x07 bit 7) makes
// every loop start over.
//
// The transport-stream interface's settings (regs 0x06, 0x20, 0x29 bit 0, 0x9d, 0xea, 0xfd, 0xfe) are
// stored here and reported in the chip's snapshot until a block of the TS output takes them.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "sim/block.h"
#include "sim/microcontroller.h"
#include "sim/model_log.h"
#include "sim/registers.h"

namespace orv7::sim {

class ControlBlock final : public Block {
public:
    ControlBlock(DeviceEvents& events, ModelLog& log, const RegisterFile& demod, bool tuner_strap);

    static std::span<const RegDesc> demod_rows();

    DemodMode mode() const;
    // The bank of the banked registers (mode().bank()), looked up at every byte on the bus.
    unsigned bank() const { return (regs_.stored(dmd::k_ctrl) & dmd::k_ctrl_s2_bank) ? 1 : 0; }
    // The gate passes exactly the transfer that follows the write that opened it: true when it was
    // open, and it closes.
    bool take_gate() { return std::exchange(gate_open_, false); }

    void tuner_changed(const TunerOutput& tuner, kernel::TimePoint) override { tuner_ = tuner; }
    void report(Qz7000State& s, kernel::TimePoint now) const override;

private:
    void on_soft_reset(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now);
    void on_gate(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now);
    void on_mode(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now);
    void on_reset(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now);
    void on_mcu_hold(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now);
    void on_microcode(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now);
    std::uint8_t read_chip_id(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_strap(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_hold_status(const RegDesc& r, kernel::TimePoint now);
    std::uint8_t read_microcode_port(const RegDesc& r, kernel::TimePoint now);

    bool awake() const;

    DeviceEvents& events_;
    ModelLog& log_;
    const RegisterFile& regs_;
    bool tuner_strap_;
    Microcontroller mcu_;
    bool gate_open_ = false;
    TunerOutput tuner_;
};

}  // namespace orv7::sim
