// The demodulator's register table, and its control registers: identification, the holds (reg 0xb2
// holds the microcontroller, reg 0x00 bit 0 is the soft reset), resets (reg 0x07), power (reg 0x04 bit 0
// and reg 0x23 bit 4 are standby, reg 0x08 bit 0 enables the demodulator), the tuner gate, the microcode
// port and the error counters' controls. The satellite-equipment block's registers are in the table too;
// sec_face.cpp hands them to the block.
#include "sim/device.h"

namespace orv7::sim {

namespace {

using D = Device;

}  // namespace

// Every register the demodulator has. Registers only stored (the acquisition programs' tuning values,
// TS settings) have no hooks; registers whose bits the chip drives name the function that supplies them.
std::span<const RegDesc> Device::demod_table()
{
    static const RegDesc table[] = {
        // reg, reset, chip bits, self-clear, writable, banked, on write, on read
        {0x00, 0x00, 0xfe, 0, true, false, &D::on_soft_reset, &D::read_chip_id},  // bits 7:1 identify the chip
        {0x01, 0xa1, 0xff, 0, false, false, nullptr, nullptr},                    // revision
        {0x02, 0x00, 0xff, 0, false, false, nullptr, nullptr},
        {0x03, 0x00, 0, 0, true, false, &D::on_gate, nullptr},
        {0x04, 0x00, 0, 0, true, false, &D::on_power, nullptr},
        {0x06, 0x00, 0, 0, true, false, nullptr, nullptr},  // clock-change bracket: gates the TS clock domain
        {0x07, 0x00, 0, 0, true, false, &D::on_reset, nullptr},
        {0x08, 0x00, 0, 0, true, false, &D::on_power, nullptr},  // bit 0 enable, bit 2 DVB-S2 and bank
        {0x0c, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x0d, 0x00, 0xff, 0, false, false, nullptr, &D::read_lock_bits},
        {0x20, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x21, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x23, 0x00, 0, 0, true, false, &D::on_power, nullptr},
        {0x25, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x27, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x29, 0x00, 0x80, 0, true, false, nullptr, &D::read_strap},  // bit 0 outputs driven, bit 7 strap
        {0x30, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x31, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x32, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x33, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x35, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x37, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x38, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x39, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x3a, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x42, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x4a, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x4b, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x4d, 0x00, 0, 0, true, false, nullptr, nullptr},  // bit 1 swaps I and Q
        {0x50, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x51, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x52, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x53, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x56, 0x00, 0, 0, true, false, &D::on_cci_switch, nullptr},  // bit 0 set: CCI cancellation off
        {0x59, 0x00, 0xff, 0, false, false, nullptr, &D::read_cci_level_high},
        {0x5a, 0x00, 0xff, 0, false, false, nullptr, &D::read_cci_level_low},
        {0x5b, 0x00, 0xff, 0, false, false, nullptr, &D::read_cci_offset_high},
        {0x5c, 0x00, 0xff, 0, false, false, nullptr, &D::read_cci_offset_low},
        {0x5d, 0x00, 0, 0, true, false, nullptr, nullptr},                  // bits 2:0 select the offset read-back
        {0x5e, 0x00, 0xff, 0, true, false, nullptr, &D::read_offset_low},   // written: programmed offset
        {0x5f, 0x00, 0xff, 0, true, false, nullptr, &D::read_offset_high},  // read: the selected value
        {0x61, 0x00, 0, 0, true, false, nullptr, nullptr},                  // symbol rate to acquire
        {0x62, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x63, 0x00, 0, 0, true, false, nullptr, nullptr},  // bit 6: reg 0x8f shows the level detector
        {0x64, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x65, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x68, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x69, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x6d, 0x00, 0xff, 0, false, false, nullptr, &D::read_sr_low},  // measured symbol rate
        {0x6e, 0x00, 0xff, 0, false, false, nullptr, &D::read_sr_high},
        {0x70, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x71, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x72, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x73, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x76, 0x00, 0x40, 0, true, false, nullptr, &D::read_equaliser_mode},
        {0x77, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x78, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x79, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x7a, 0x00, 0x03, 0, true, false, nullptr, &D::read_tap_low},  // tap index; bits 1:0 read tap bits 1:0
        {0x7b, 0x00, 0xff, 0, false, false, nullptr, &D::read_tap_high},
        {0x7c, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x7e, 0x00, 0xff, 0, false, false, nullptr, &D::read_s2_modcod},
        {0x7f, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x80, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x81, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x82, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x85, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x86, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x87, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x89, 0x00, 0x80, 0, true, false, nullptr, &D::read_s2_inversion},
        {0x8a, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x8b, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x8c, 0x00, 0x3f, 0, true, false, nullptr, &D::read_snr_noise_low},  // a read takes a new sample
        {0x8d, 0x00, 0xff, 0, false, false, nullptr, &D::read_snr_noise_high},
        {0x8e, 0x00, 0xff, 0, false, false, nullptr, &D::read_snr_signal},
        {0x8f, 0x00, 0xff, 0, false, false, nullptr, &D::read_level},
        {0x90, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x9d, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xa0, 0x44, 0, 0, true, false, nullptr, nullptr},  // the master clock the demodulator runs at
        // The satellite-equipment block (sec_block.h): command and status, control, message and reply
        // bytes, reply parity flags.
        {0xa1, 0x40, 0xff, 0, true, false, &D::on_sec, &D::read_sec},
        {0xa2, 0x83, 0, 0, true, false, &D::on_sec, nullptr},
        {0xa3, 0x00, 0xff, 0, true, false, &D::on_sec, &D::read_sec},
        {0xa4, 0x00, 0xff, 0, true, false, &D::on_sec, &D::read_sec},
        {0xa5, 0x00, 0xff, 0, true, false, &D::on_sec, &D::read_sec},
        {0xa6, 0x00, 0xff, 0, true, false, &D::on_sec, &D::read_sec},
        {0xa7, 0x00, 0xff, 0, true, false, &D::on_sec, &D::read_sec},
        {0xa8, 0x00, 0xff, 0, true, false, &D::on_sec, &D::read_sec},
        {0xa9, 0x00, 0xff, 0, true, false, &D::on_sec, &D::read_sec},
        {0xaa, 0x00, 0xff, 0, true, false, &D::on_sec, &D::read_sec},
        {0xab, 0x00, 0xff, 0, false, false, nullptr, &D::read_sec},
        {0xad, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xae, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xb0, 0x00, 0, 0, true, false, &D::on_microcode, &D::read_microcode_port},
        {0xb2, 0x00, 0xff, 0, true, false, &D::on_mcu_hold, &D::read_hold_status},
        {0xb3, 0x00, 0xff, 0, false, false, nullptr, &D::read_acq_state},
        {0xb8, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xbd, 0x00, 0, 0, true, false, nullptr, nullptr},  // bit 1: the wide equaliser
        {0xbe, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xc0, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xc1, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xc2, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xc3, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xc4, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xc5, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xc6, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xc7, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xc8, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xc9, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xca, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xcb, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xcc, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xcd, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xce, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xd0, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xd1, 0x00, 0x07, 0, true, false, &D::on_counter_hold, &D::read_s_lock_bits},  // write bit 0: hold
        {0xd5, 0x00, 0xff, 0, false, false, nullptr, &D::read_frames_low},
        {0xd6, 0x00, 0xff, 0, false, false, nullptr, &D::read_frames_mid},
        {0xd7, 0x00, 0xff, 0, false, false, nullptr, &D::read_frames_high},  // latches the frame count
        {0xe0, 0x00, 0x04, 0, true, false, nullptr, &D::read_s_inversion},
        {0xe6, 0x00, 0xe0, 0, true, false, nullptr, &D::read_s_code_rate},
        {0xea, 0x00, 0, 0, true, true, nullptr, nullptr},  // TS divide pair, one per bank
        {0xf1, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xf2, 0x00, 0xff, 0, false, false, nullptr, &D::read_s2_rolloff},
        {0xf6, 0x00, 0xff, 0, false, false, nullptr, &D::read_errors_f6},
        {0xf7, 0x00, 0xff, 0, false, false, nullptr, &D::read_errors_f7},
        {0xf8, 0x00, 0xff, 0, true, false, &D::on_error_window, &D::read_errors_f8},
        {0xf9, 0x00, 0, 0x01, true, false, &D::on_counter_reset, nullptr},  // bit 0: counter restart
        {0xfa, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0xfd, 0x00, 0, 0, true, false, nullptr, nullptr},  // TS output mode
        {0xfe, 0x00, 0, 0, true, true, nullptr, nullptr},   // TS divide pair, one per bank
        {0xff, 0x00, 0xff, 0, false, false, nullptr, &D::read_s_snr},
    };
    return table;
}

std::uint8_t Device::read_chip_id() { return 0xe8; }
std::uint8_t Device::read_strap() { return config_.tuner_strap ? 0x80 : 0x00; }

// Bits 7:6 report the microcontroller's clock and boot ROM ready; they read 0 while it is held, and the
// hold itself reads back in bit 0.
std::uint8_t Device::read_hold_status() { return mcu_.held() ? 0x01 : 0xc0; }

std::uint8_t Device::read_microcode_port()
{
    misuse("read of reg 0xb0: the microcode port is write-only");
    return 0x00;
}

void Device::on_soft_reset(std::uint8_t old_value, std::uint8_t value)
{
    if ((value & 0x01) && !(old_value & 0x01) && !mcu_.held())
        misuse("soft reset (reg 0x00 = 0x%02x) while the microcontroller is not held (reg 0xb2 = 0x01 first)", value);
    update_activity();
}

void Device::on_gate(std::uint8_t, std::uint8_t value)
{
    if (value != 0x11)
        misuse("reg 0x03 = 0x%02x: the tuner gate opens with 0x11", value);
    gate_open_ = value == 0x11;
}

void Device::on_power(std::uint8_t, std::uint8_t) { update_activity(); }

// Bit 7 resets the demodulator's data path (the register settings stay); bit 6 resets the
// microcontroller, whose program must then be loaded again.
void Device::on_reset(std::uint8_t old_value, std::uint8_t value)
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

void Device::on_mcu_hold(std::uint8_t, std::uint8_t value)
{
    if (value & 0xfe)
        misuse("reg 0xb2 = 0x%02x: only bit 0 (the hold) is written", value);
    const bool hold = value & 0x01;
    if (!hold && mcu_.held() && (demod_.stored(0x00) & 0x01))
        misuse("microcontroller released (reg 0xb2 = 0x00) while the soft reset is still applied (reg 0x00 first)");
    mcu_.set_hold(hold);
    demod_.store(0xb2, static_cast<std::uint8_t>(value & 0x01));
    update_activity();
}

void Device::on_microcode(std::uint8_t, std::uint8_t value)
{
    if (!mcu_.take_byte(value)) {
        misuse("microcode byte written to reg 0xb0 while the microcontroller runs: its program is corrupted");
        update_activity();
    }
}

void Device::on_cci_switch(std::uint8_t old_value, std::uint8_t value)
{
    if ((old_value ^ value) & 0x01)
        signal_changed();
}

void Device::on_counter_hold(std::uint8_t, std::uint8_t value)
{
    advance_counters();
    counters_.set_frozen(value & 0x01);
}

void Device::on_counter_reset(std::uint8_t old_value, std::uint8_t value)
{
    if (value & ~old_value & 0x01) {
        advance_counters();
        counters_.restart();
    }
}

// DVB-S: writing bit 4 starts an error-count window, of 2^20 bits with bit 3 set, else 2^23.
void Device::on_error_window(std::uint8_t, std::uint8_t value)
{
    if (dvbs2_programmed())
        return;
    advance_counters();
    if ((value & 0x10) && !counters_.window_running())
        counters_.start_window(value & 0x08);
}

}  // namespace orv7::sim
