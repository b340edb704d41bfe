// The demodulator's control registers: identification, the holds (reg 0xb2 holds the microcontroller,
// reg 0x00 bit 0 is the soft reset), resets (reg 0x07), power (reg 0x04 bit 0 and reg 0x23 bit 4 are
// standby, reg 0x08 bit 0 enables the demodulator), the tuner gate, the microcode port and the error
// counters' controls.
#include "sim/device.h"

namespace orv7::sim {

std::uint8_t Device::read_chip_id(const RegDesc&) { return 0xe8; }
std::uint8_t Device::read_strap(const RegDesc&) { return config_.tuner_strap ? 0x80 : 0x00; }

// Bits 7:6 report the microcontroller's clock and boot ROM ready; they read 0 while it is held, and the
// hold itself reads back in bit 0.
std::uint8_t Device::read_hold_status(const RegDesc&) { return mcu_.held() ? 0x01 : 0xc0; }

std::uint8_t Device::read_microcode_port(const RegDesc& r)
{
    log_.add(now_, "read of reg 0x%02x (%s): the port is write-only", r.reg, r.name);
    return 0x00;
}

void Device::on_soft_reset(const RegDesc& r, std::uint8_t old_value, std::uint8_t value)
{
    if ((value & 0x01) && !(old_value & 0x01) && !mcu_.held())
        log_.add(now_, "reg 0x%02x (%s) = 0x%02x while the microcontroller is not held (reg 0xb2 = 0x01 first)", r.reg,
                 r.name, value);
    update_activity();
}

void Device::on_gate(const RegDesc& r, std::uint8_t, std::uint8_t value)
{
    if (value != 0x11)
        log_.add(now_, "reg 0x%02x (%s) = 0x%02x: the gate opens with 0x11", r.reg, r.name, value);
    gate_open_ = value == 0x11;
}

void Device::on_power(const RegDesc&, std::uint8_t, std::uint8_t) { update_activity(); }

// Bit 7 resets the demodulator's data path (the register settings stay); bit 6 resets the
// microcontroller, whose program must then be loaded again.
void Device::on_reset(const RegDesc&, std::uint8_t old_value, std::uint8_t value)
{
    const std::uint8_t rising = value & ~old_value;
    if (rising & 0x40)
        mcu_.reset();
    if (rising & 0x80) {
        advance_counters();
        counters_.restart();
        restart_acquisition();
    }
    update_activity();
}

void Device::on_mcu_hold(const RegDesc& r, std::uint8_t, std::uint8_t value)
{
    if (value & 0xfe)
        log_.add(now_, "reg 0x%02x (%s) = 0x%02x: only bit 0 (the hold) is written", r.reg, r.name, value);
    const bool hold = value & 0x01;
    if (!hold && mcu_.held() && (demod_.stored(0x00) & 0x01))
        log_.add(now_,
                 "reg 0x%02x (%s) = 0x00 released the microcontroller while the soft reset is still applied (reg "
                 "0x00 first)",
                 r.reg, r.name);
    mcu_.set_hold(hold);
    demod_.store(r.reg, static_cast<std::uint8_t>(value & 0x01));
    update_activity();
}

void Device::on_microcode(const RegDesc& r, std::uint8_t, std::uint8_t value)
{
    if (!mcu_.take_byte(value)) {
        log_.add(now_, "byte written to reg 0x%02x (%s) while the microcontroller runs: its program is corrupted",
                 r.reg, r.name);
        update_activity();
    }
}

void Device::on_cci_switch(const RegDesc&, std::uint8_t old_value, std::uint8_t value)
{
    if ((old_value ^ value) & 0x01)
        signal_changed();
}

void Device::on_counter_hold(const RegDesc&, std::uint8_t, std::uint8_t value)
{
    advance_counters();
    counters_.set_frozen(value & 0x01);
}

void Device::on_counter_reset(const RegDesc&, std::uint8_t old_value, std::uint8_t value)
{
    if (value & ~old_value & 0x01) {
        advance_counters();
        counters_.restart();
    }
}

// DVB-S: writing bit 4 starts an error-count window, of 2^20 bits with bit 3 set, else 2^23.
void Device::on_error_window(const RegDesc&, std::uint8_t, std::uint8_t value)
{
    if (dvbs2_programmed())
        return;
    advance_counters();
    if ((value & 0x10) && !counters_.window_running())
        counters_.start_window(value & 0x08);
}

}  // namespace orv7::sim
