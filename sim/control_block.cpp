/*
 * Implements the demodulator's control rows and the handlers they dispatch to. For each row in the
 * table from demod_rows, the bus face stores a write and then calls the row's on_write with the
 * old and new value. On a read it merges the on_read result into the row's chip bits. The handlers
 * keep the microcontroller, the one-shot tuner gate flag and the mode notifications to the device
 * in step. mode() and report() work their answers out again each time from the values stored in
 * regs_. The handlers log two ordering slips: applying the core soft reset while the
 * microcontroller is not held, and releasing the hold while the soft reset is still applied.
 */
#include "sim/control_block.h"

#include <utility>

#include "sim/clock_gen.h"
#include "sim/registers.h"

namespace orv7::sim {

namespace {

using B = ControlBlock;

}  // namespace

std::span<const RegDesc> ControlBlock::demod_rows()
{
    using namespace dmd;
    // The table is static, so the span handed out stays valid for the whole program. Rows without
    // on_write are plain storage. With chip_bits 0xfe, reg 0x00 reads bits 7:1 from read_chip_id
    // and bit 0 as stored, so 0xe8 plus an applied soft reset reads back 0xe9.
    static const RegDesc table[] = {
        // bits 7:1 identify the chip; bit 0 is the soft reset
        {.reg = k_core,
         .name = "soft reset",
         .chip_bits = 0xfe,
         .on_write = writes(&B::on_soft_reset),
         .on_read = reads(&B::read_chip_id)},
        {.reg = k_id_1, .name = "revision", .reset = 0xa1, .chip_bits = 0xff, .writable = false},
        {.reg = k_id_2, .name = "variant", .chip_bits = 0xff, .writable = false},
        {.reg = k_tuner_gate, .name = "tuner gate", .on_write = writes(&B::on_gate)},
        {.reg = k_power_a, .name = "standby", .on_write = writes(&B::on_mode)},  // bit 0
        {.reg = k_clock_change, .name = "clock-change bracket"},                 // gates the TS clock domain
        {.reg = k_reset, .name = "global reset", .on_write = writes(&B::on_reset)},
        // bit 0 enable, bit 2 DVB-S2 and bank, bit 7 search mode
        {.reg = k_ctrl, .name = "demodulator enable and standard", .on_write = writes(&B::on_mode)},
        {.reg = k_ts_timing, .name = "TS serial timing"},
        {.reg = k_power_b, .name = "standby 2", .on_write = writes(&B::on_mode)},  // bit 4
        // bit 0 outputs driven, bit 5 TS option, bit 7 the board strap
        {.reg = k_io, .name = "outputs and strap", .chip_bits = k_io_tuner_strap, .on_read = reads(&B::read_strap)},
        {.reg = k_spectrum, .name = "spectrum inversion", .on_write = writes(&B::on_mode)},  // bit 1 swaps I and Q
        {.reg = 0x9d, .name = "TS clock options"},
        {.reg = k_microcode_port,
         .name = "microcode port",
         .on_write = writes(&B::on_microcode),
         .on_read = reads(&B::read_microcode_port)},
        // only the hold bit is stored
        {.reg = k_mcu,
         .name = "microcontroller hold",
         .chip_bits = 0xff,
         .kept = k_mcu_hold,
         .on_write = writes(&B::on_mcu_hold),
         .on_read = reads(&B::read_hold_status)},
        {.reg = k_ts_div_pair, .name = "TS divide pair", .banked = true},  // one per bank
        {.reg = k_ts_mode, .name = "TS output mode"},
        {.reg = k_ts_div_first, .name = "TS divide pair high bits", .banked = true},  // one per bank
    };
    return table;
}

// The block keeps references, so the events sink, the log and the register file must outlive it.
ControlBlock::ControlBlock(DeviceEvents& events, ModelLog& log, const RegisterFile& demod, bool tuner_strap)
    : events_(events), log_(log), regs_(demod), tuner_strap_(tuner_strap)
{
}

bool ControlBlock::awake() const
{
    // Awake needs both standby bits clear and the enable bit set; any one of the three puts the
    // chip to sleep.
    return !(regs_.stored(dmd::k_power_a) & dmd::k_power_a_down) &&
           !(regs_.stored(dmd::k_power_b) & dmd::k_power_b_down) && (regs_.stored(dmd::k_ctrl) & dmd::k_ctrl_enable);
}

DemodMode ControlBlock::mode() const
{
    DemodMode m;
    m.awake = awake();
    // A microcontroller that runs still leaves the demodulator not running while the core hold bit
    // is set or the chip is asleep.
    m.running = mcu_.running() && !(regs_.stored(dmd::k_core) & dmd::k_core_hold) && m.awake;
    m.search = regs_.stored(dmd::k_ctrl) & dmd::k_ctrl_search;
    // The same bit picks DVB-S2 and the bank of the banked TS divide registers, matching bank().
    m.dvbs2 = regs_.stored(dmd::k_ctrl) & dmd::k_ctrl_s2_bank;
    m.iq_swap = regs_.stored(dmd::k_spectrum) & dmd::k_spectrum_invert;
    return m;
}

// Bit 0 of this constant is masked off by the row's chip_bits, leaving room for the stored
// soft-reset bit.
std::uint8_t ControlBlock::read_chip_id(const RegDesc&, kernel::TimePoint) { return 0xe8; }

std::uint8_t ControlBlock::read_strap(const RegDesc&, kernel::TimePoint)
{
    // Only the strap bit is a chip bit, so the outputs and TS-option bits still read back as
    // written.
    return tuner_strap_ ? dmd::k_io_tuner_strap : 0x00;
}

// Bits 7:6 report the microcontroller's clock and boot ROM ready; they read 0 while it is held, and the
// hold itself reads back in bit 0.
std::uint8_t ControlBlock::read_hold_status(const RegDesc&, kernel::TimePoint)
{
    // chip_bits 0xff makes this the whole read value. The row's kept mask stores only the hold
    // bit, so nothing written beyond it survives.
    return mcu_.held() ? dmd::k_mcu_hold : dmd::k_mcu_id_bits;
}

std::uint8_t ControlBlock::read_microcode_port(const RegDesc& r, kernel::TimePoint now)
{
    // The bus face does not step the pointer on this port, so a multi-byte read logs once per byte
    // and returns zeros.
    log_.add(now, "read of reg 0x%02x (%s): the port is write-only", r.reg, r.name);
    return 0x00;
}

void ControlBlock::on_soft_reset(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now)
{
    // The warning fires only when the hold bit rises, not on repeated writes with it set, but
    // every write notifies a mode change.
    if ((value & dmd::k_core_hold) && !(old_value & dmd::k_core_hold) && !mcu_.held())
        log_.add(now, "reg 0x%02x (%s) = 0x%02x while the microcontroller is not held (reg 0xb2 = 0x01 first)", r.reg,
                 r.name, value);
    events_.mode_changed();
}

void ControlBlock::on_gate(const RegDesc& r, std::uint8_t, std::uint8_t value, kernel::TimePoint now)
{
    if (value != dmd::k_tuner_gate_open)
        log_.add(now, "reg 0x%02x (%s) = 0x%02x: the gate opens with 0x11", r.reg, r.name, value);
    // Any other value closes the gate. take_gate also closes it after one transfer, so each tuner
    // transfer needs a fresh 0x11.
    gate_open_ = value == dmd::k_tuner_gate_open;
}

void ControlBlock::on_mode(const RegDesc&, std::uint8_t, std::uint8_t, kernel::TimePoint) { events_.mode_changed(); }

// Bit 7 resets the demodulator's data path (the register settings stay); bit 6 resets the
// microcontroller, whose program must then be loaded again.
void ControlBlock::on_reset(const RegDesc&, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint)
{
    // Only rising bits act. With old 0x80 and new 0xc0, rising is 0x40, so only the
    // microcontroller resets. Repeating a reset needs the bit written back to 0 first.
    const std::uint8_t rising = value & ~old_value;
    if (rising & dmd::k_reset_mcu)
        mcu_.reset();
    if (rising & dmd::k_reset_global)
        events_.data_path_reset();
    events_.mode_changed();
}

void ControlBlock::on_mcu_hold(const RegDesc& r, std::uint8_t, std::uint8_t value, kernel::TimePoint now)
{
    if (value & ~dmd::k_mcu_hold)
        log_.add(now, "reg 0x%02x (%s) = 0x%02x: only bit 0 (the hold) is written", r.reg, r.name, value);
    const bool hold = value & dmd::k_mcu_hold;
    // This warns only on the held-to-released step while reg 0x00's hold bit is still stored.
    if (!hold && mcu_.held() && (regs_.stored(dmd::k_core) & dmd::k_core_hold))
        log_.add(now,
                 "reg 0x%02x (%s) = 0x00 released the microcontroller while the soft reset is still applied (reg "
                 "0x00 first)",
                 r.reg, r.name);
    mcu_.set_hold(hold);
    events_.mode_changed();
}

void ControlBlock::on_microcode(const RegDesc& r, std::uint8_t, std::uint8_t value, kernel::TimePoint now)
{
    // A false return means the byte reached a running program. The mode is re-announced because
    // the device must re-read whether it still runs.
    if (!mcu_.take_byte(value)) {
        log_.add(now, "byte written to reg 0x%02x (%s) while the microcontroller runs: its program is corrupted", r.reg,
                 r.name);
        events_.mode_changed();
    }
}

void ControlBlock::report(Qz7000State& s, kernel::TimePoint) const
{
    s.microcontroller_running = mcu_.running();
    s.microcontroller_held = mcu_.held();
    s.microcode_bytes = mcu_.bytes_received();
    // The flag is OR-ed in so that another block's asleep report is not cleared here.
    s.asleep = s.asleep || !awake();
    s.outputs_driven = regs_.stored(dmd::k_io) & dmd::k_io_outputs_on;
    const std::uint8_t fd = regs_.stored(dmd::k_ts_mode);
    // The slow-parallel bit wins over the serial bit; with neither set the mode is 2, and modes 2
    // and 3 share the divide below.
    s.ts_mode = (fd & dmd::k_ts_mode_slow_parallel) ? 3 : (fd & dmd::k_ts_mode_serial) ? 1 : 2;
    if (s.ts_mode == 1) {
        // Serial sends one bit per clock at the undivided TS master clock, so kbit/s equals kHz.
        s.ts_clock_khz = tuner_.ts_master_clock_khz;
        s.ts_capacity_kbit_s = s.ts_clock_khz;
    } else {
        const unsigned bank = mode().bank();
        // With rfe 0x00 and rea 0x43, first is (0<<2 | 1)+1 = 2 and second is 3+1 = 4. The clock
        // is then the master clock / 6, truncated, carrying 8 bits per clock.
        const TsDividePair pair =
            ts_divide_pair(regs_.stored(dmd::k_ts_div_first, bank), regs_.stored(dmd::k_ts_div_pair, bank));
        s.ts_clock_khz = tuner_.ts_master_clock_khz / (pair.first + pair.second);
        s.ts_capacity_kbit_s = 8.0 * s.ts_clock_khz;
    }
}

}  // namespace orv7::sim
