// Every register the demodulator has. Registers only stored (the values of the acquisition programs
// whose effect inside the chip the model does not follow, TS settings) have no hooks; registers whose
// bits the chip drives name the function that supplies them. The blocks' registers (the satellite-
// equipment block today) name the hooks that hand them to their block.
#include "sim/device.h"

namespace orv7::sim {

namespace {

using D = Device;

// The name of the registers the acquisition programs load whose effect the model does not follow.
constexpr const char* k_program = "acquisition program";

}  // namespace

std::span<const RegDesc> Device::demod_table()
{
    static const RegDesc table[] = {
        // bits 7:1 identify the chip; bit 0 is the soft reset
        {.reg = 0x00,
         .name = "soft reset",
         .chip_bits = 0xfe,
         .on_write = &D::on_soft_reset,
         .on_read = &D::read_chip_id},
        {.reg = 0x01, .name = "revision", .reset = 0xa1, .chip_bits = 0xff, .writable = false},
        {.reg = 0x02, .name = "variant", .chip_bits = 0xff, .writable = false},
        {.reg = 0x03, .name = "tuner gate", .on_write = &D::on_gate},
        {.reg = 0x04, .name = "standby", .on_write = &D::on_power},  // bit 0
        {.reg = 0x06, .name = "clock-change bracket"},               // gates the TS clock domain
        {.reg = 0x07, .name = "global reset", .on_write = &D::on_reset},
        // bit 0 enable, bit 2 DVB-S2 and bank
        {.reg = 0x08, .name = "demodulator enable and standard", .on_write = &D::on_power},
        {.reg = 0x0c, .name = "acquisition options"},
        {.reg = 0x0d, .name = "lock bits", .chip_bits = 0xff, .writable = false, .on_read = &D::read_lock_bits},
        {.reg = 0x20, .name = "TS serial timing"},
        {.reg = 0x21, .name = k_program},
        {.reg = 0x23, .name = "standby 2", .on_write = &D::on_power},  // bit 4
        {.reg = 0x25, .name = k_program},
        {.reg = 0x27, .name = k_program},
        // bit 0 outputs driven, bit 5 TS option, bit 7 the board strap
        {.reg = 0x29, .name = "outputs and strap", .chip_bits = 0x80, .on_read = &D::read_strap},
        {.reg = 0x30, .name = k_program},
        {.reg = 0x31, .name = k_program},
        {.reg = 0x32, .name = k_program},
        {.reg = 0x33, .name = k_program},
        {.reg = 0x35, .name = k_program},
        {.reg = 0x37, .name = k_program},
        {.reg = 0x38, .name = k_program},
        {.reg = 0x39, .name = k_program},
        {.reg = 0x3a, .name = k_program},
        {.reg = 0x42, .name = k_program},
        {.reg = 0x4a, .name = k_program},
        {.reg = 0x4b, .name = k_program},
        {.reg = 0x4d, .name = "spectrum inversion"},  // bit 1 swaps I and Q
        {.reg = 0x50, .name = k_program},
        {.reg = 0x51, .name = k_program},
        {.reg = 0x52, .name = k_program},
        {.reg = 0x53, .name = k_program},
        // bit 0 set: co-channel cancellation off
        {.reg = 0x56, .name = "co-channel canceller", .on_write = &D::on_cci_switch},
        {.reg = 0x59,
         .name = "co-channel level high",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = &D::read_cci_level_high},
        {.reg = 0x5a,
         .name = "co-channel level low",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = &D::read_cci_level_low},
        {.reg = 0x5b,
         .name = "co-channel offset high",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = &D::read_cci_offset_high},
        {.reg = 0x5c,
         .name = "co-channel offset low",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = &D::read_cci_offset_low},
        {.reg = 0x5d, .name = "carrier offset select"},  // bits 2:0 select the offset read-back
        // written: the programmed offset; read: the selected value
        {.reg = 0x5e, .name = "carrier offset low", .chip_bits = 0xff, .on_read = &D::read_offset_low},
        {.reg = 0x5f, .name = "carrier offset high", .chip_bits = 0xff, .on_read = &D::read_offset_high},
        {.reg = 0x61, .name = "symbol rate low"},  // the symbol rate to acquire
        {.reg = 0x62, .name = "symbol rate high"},
        {.reg = 0x63, .name = "level detector select"},  // bit 6: reg 0x8f shows the level detector
        {.reg = 0x64, .name = k_program},
        {.reg = 0x65, .name = k_program},
        {.reg = 0x68, .name = k_program},
        {.reg = 0x69, .name = k_program},
        {.reg = 0x6d,
         .name = "measured symbol rate low",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = &D::read_sr_low},
        {.reg = 0x6e,
         .name = "measured symbol rate high",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = &D::read_sr_high},
        // regs 0x70..0x73 take a table of several rows, each written in turn
        {.reg = 0x70, .name = "loop table"},
        {.reg = 0x71, .name = "loop table"},
        {.reg = 0x72, .name = "loop table"},
        {.reg = 0x73, .name = "loop table"},
        {.reg = 0x76, .name = "equaliser mode", .chip_bits = 0x40, .on_read = &D::read_equaliser_mode},
        {.reg = 0x77, .name = k_program},
        {.reg = 0x78, .name = k_program},
        {.reg = 0x79, .name = k_program},
        // the tap index; bits 1:0 read the tap's bits 1:0
        {.reg = 0x7a, .name = "equaliser tap index", .chip_bits = 0x03, .on_read = &D::read_tap_low},
        {.reg = 0x7b, .name = "equaliser tap", .chip_bits = 0xff, .writable = false, .on_read = &D::read_tap_high},
        {.reg = 0x7c, .name = k_program},
        {.reg = 0x7e, .name = "DVB-S2 MODCOD", .chip_bits = 0xff, .writable = false, .on_read = &D::read_s2_modcod},
        {.reg = 0x7f, .name = k_program},
        {.reg = 0x80, .name = k_program},
        {.reg = 0x81, .name = k_program},
        {.reg = 0x82, .name = k_program},
        {.reg = 0x85, .name = k_program},
        {.reg = 0x86, .name = k_program},
        {.reg = 0x87, .name = k_program},
        {.reg = 0x89, .name = "DVB-S2 inversion", .chip_bits = 0x80, .on_read = &D::read_s2_inversion},
        {.reg = 0x8a, .name = k_program},
        {.reg = 0x8b, .name = k_program},
        // a read takes a new sample
        {.reg = 0x8c, .name = "SNR noise low", .chip_bits = 0x3f, .on_read = &D::read_snr_noise_low},
        {.reg = 0x8d,
         .name = "SNR noise high",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = &D::read_snr_noise_high},
        {.reg = 0x8e, .name = "SNR signal", .chip_bits = 0xff, .writable = false, .on_read = &D::read_snr_signal},
        {.reg = 0x8f, .name = "level detector", .chip_bits = 0xff, .writable = false, .on_read = &D::read_level},
        {.reg = 0x90, .name = "search control"},
        {.reg = 0x9d, .name = "TS clock options"},
        {.reg = 0xa0, .name = "master clock", .reset = 0x44},  // the master clock the demodulator runs at
        // The satellite-equipment block (sec_block.h).
        {.reg = 0xa1,
         .name = "SEC command and status",
         .reset = SecBlock::k_cmd_reset,
         .chip_bits = 0xff,
         .on_write = &D::on_sec,
         .on_read = &D::read_sec},
        {.reg = 0xa2, .name = "SEC control", .reset = SecBlock::k_ctrl_reset, .on_write = &D::on_sec},
        {.reg = 0xa3, .name = "SEC byte 1", .chip_bits = 0xff, .on_write = &D::on_sec, .on_read = &D::read_sec},
        {.reg = 0xa4, .name = "SEC byte 2", .chip_bits = 0xff, .on_write = &D::on_sec, .on_read = &D::read_sec},
        {.reg = 0xa5, .name = "SEC byte 3", .chip_bits = 0xff, .on_write = &D::on_sec, .on_read = &D::read_sec},
        {.reg = 0xa6, .name = "SEC byte 4", .chip_bits = 0xff, .on_write = &D::on_sec, .on_read = &D::read_sec},
        {.reg = 0xa7, .name = "SEC byte 5", .chip_bits = 0xff, .on_write = &D::on_sec, .on_read = &D::read_sec},
        {.reg = 0xa8, .name = "SEC byte 6", .chip_bits = 0xff, .on_write = &D::on_sec, .on_read = &D::read_sec},
        {.reg = 0xa9, .name = "SEC byte 7", .chip_bits = 0xff, .on_write = &D::on_sec, .on_read = &D::read_sec},
        {.reg = 0xaa, .name = "SEC byte 8", .chip_bits = 0xff, .on_write = &D::on_sec, .on_read = &D::read_sec},
        {.reg = 0xab, .name = "SEC reply parity", .chip_bits = 0xff, .writable = false, .on_read = &D::read_sec},
        {.reg = 0xad, .name = k_program},
        {.reg = 0xae, .name = k_program},
        {.reg = 0xb0, .name = "microcode port", .on_write = &D::on_microcode, .on_read = &D::read_microcode_port},
        {.reg = 0xb2,
         .name = "microcontroller hold",
         .chip_bits = 0xff,
         .on_write = &D::on_mcu_hold,
         .on_read = &D::read_hold_status},
        {.reg = 0xb3, .name = "acquisition state", .chip_bits = 0xff, .writable = false, .on_read = &D::read_acq_state},
        {.reg = 0xb8, .name = k_program},
        {.reg = 0xbd, .name = "equaliser width"},  // bit 1: the wide equaliser
        {.reg = 0xbe, .name = k_program},
        {.reg = 0xc0, .name = k_program},
        {.reg = 0xc1, .name = k_program},
        {.reg = 0xc2, .name = k_program},
        {.reg = 0xc3, .name = k_program},
        {.reg = 0xc4, .name = k_program},
        {.reg = 0xc5, .name = k_program},
        {.reg = 0xc6, .name = k_program},
        {.reg = 0xc7, .name = k_program},
        {.reg = 0xc8, .name = k_program},
        {.reg = 0xc9, .name = k_program},
        {.reg = 0xca, .name = k_program},
        {.reg = 0xcb, .name = k_program},
        {.reg = 0xcc, .name = k_program},
        {.reg = 0xcd, .name = k_program},
        {.reg = 0xce, .name = k_program},
        {.reg = 0xd0, .name = k_program},
        // written, bit 0 holds the counters; read, the DVB-S decoder's lock bits
        {.reg = 0xd1,
         .name = "counter hold and DVB-S lock bits",
         .chip_bits = 0x07,
         .on_write = &D::on_counter_hold,
         .on_read = &D::read_s_lock_bits},
        {.reg = 0xd5, .name = "frames low", .chip_bits = 0xff, .writable = false, .on_read = &D::read_frames_low},
        {.reg = 0xd6, .name = "frames mid", .chip_bits = 0xff, .writable = false, .on_read = &D::read_frames_mid},
        // a read latches the frame count
        {.reg = 0xd7, .name = "frames high", .chip_bits = 0xff, .writable = false, .on_read = &D::read_frames_high},
        {.reg = 0xe0, .name = "DVB-S inversion", .chip_bits = 0x04, .on_read = &D::read_s_inversion},
        {.reg = 0xe6, .name = "DVB-S code rate", .chip_bits = 0xe0, .on_read = &D::read_s_code_rate},
        {.reg = 0xea, .name = "TS divide pair", .banked = true},  // one per bank
        {.reg = 0xf1, .name = k_program},
        {.reg = 0xf2, .name = "DVB-S2 roll-off", .chip_bits = 0xff, .writable = false, .on_read = &D::read_s2_rolloff},
        {.reg = 0xf6,
         .name = "DVB-S window errors low",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = &D::read_errors_f6},
        {.reg = 0xf7, .name = "error count", .chip_bits = 0xff, .writable = false, .on_read = &D::read_errors_f7},
        // DVB-S2: the packet errors' high byte; DVB-S: the error-count window
        {.reg = 0xf8,
         .name = "error count high and window",
         .chip_bits = 0xff,
         .on_write = &D::on_error_window,
         .on_read = &D::read_errors_f8},
        {.reg = 0xf9, .name = "counter restart", .self_clear = 0x01, .on_write = &D::on_counter_reset},  // bit 0
        {.reg = 0xfa, .name = k_program},
        {.reg = 0xfd, .name = "TS output mode"},
        {.reg = 0xfe, .name = "TS divide pair high bits", .banked = true},  // one per bank
        {.reg = 0xff, .name = "DVB-S SNR", .chip_bits = 0xff, .writable = false, .on_read = &D::read_s_snr},
    };
    return table;
}

}  // namespace orv7::sim
