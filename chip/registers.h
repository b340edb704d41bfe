// The QZ7000's registers and bits that have a role of their own, by name. Registers the chip takes
// only as program data (the acquisition tables, the tuner's initial values, the steps of the PLL
// calibration) stay numbers where they are written. The satellite-equipment-control block has its
// own header, chip/sec.h.
#pragma once

#include <cstdint>

// ---- demodulator (I2C 0x69) ----
namespace orv7::chip::dmd {

// Reg 0x00: written 0x01 it holds the demodulator core (while the microcontroller is held, 0x01 then
// 0x00 is the soft-reset pulse); read, it is the first identification byte.
inline constexpr std::uint8_t k_core = 0x00;
inline constexpr std::uint8_t k_core_hold = 0x01;
inline constexpr std::uint8_t k_core_run = 0x00;

// Regs 0x01 and 0x02: identification bytes, with reg 0x00 and reg 0xb2 bits 7:6.
inline constexpr std::uint8_t k_id_1 = 0x01;
inline constexpr std::uint8_t k_id_2 = 0x02;

// Reg 0x03 = 0x11 passes the next transfer through to the tuner; it is never closed explicitly.
inline constexpr std::uint8_t k_tuner_gate = 0x03;
inline constexpr std::uint8_t k_tuner_gate_open = 0x11;

// Asleep, reg 0x04 bit 0 and reg 0x23 bit 4 are set.
inline constexpr std::uint8_t k_power_a = 0x04;
inline constexpr std::uint8_t k_power_a_down = 0x01;
inline constexpr std::uint8_t k_power_b = 0x23;
inline constexpr std::uint8_t k_power_b_down = 0x10;

// Reg 0x06 = 0xe0 keeps the demodulator off the clocks while the clock generator changes them.
inline constexpr std::uint8_t k_clock_change = 0x06;
inline constexpr std::uint8_t k_clock_change_begin = 0xe0;
inline constexpr std::uint8_t k_clock_change_end = 0x00;

// Reg 0x07: 0x80 then 0x00 is the global-reset pulse.
inline constexpr std::uint8_t k_reset = 0x07;
inline constexpr std::uint8_t k_reset_global = 0x80;
inline constexpr std::uint8_t k_reset_release = 0x00;

// Reg 0x08: bit 0 is cleared over a global reset and while asleep; bit 2 selects the DVB-S2 copy of
// the TS divide-pair registers (clear: the DVB-S copy).
inline constexpr std::uint8_t k_ctrl = 0x08;
inline constexpr std::uint8_t k_ctrl_enable = 0x01;
inline constexpr std::uint8_t k_ctrl_s2_bank = 0x04;

// Reg 0x0d: the lock bits. DVB-S2 is locked with bits 7 and 3..0 set; DVB-S with bits 2..0 set, looked
// at only once reg 0xd1 bits 2..0 are all set.
inline constexpr std::uint8_t k_lock = 0x0d;
inline constexpr std::uint8_t k_lock_s2_bits = 0x8f;
inline constexpr std::uint8_t k_lock_s_bits = 0x07;
inline constexpr std::uint8_t k_sync = 0xd1;
inline constexpr std::uint8_t k_sync_s_bits = 0x07;

// Reg 0x20: TS output timing. Serial output takes 0x55, or 0x56 for TS master clocks above 116 MHz,
// once the clock is planned; otherwise it is 0x00.
inline constexpr std::uint8_t k_ts_timing = 0x20;
inline constexpr std::uint8_t k_ts_timing_serial = 0x55;
inline constexpr std::uint8_t k_ts_timing_serial_fast = 0x56;
inline constexpr std::uint8_t k_ts_timing_default = 0x00;

// Reg 0x29: bit 0 drives the chip's outputs (clear: high impedance); bit 4 is set for DVB-S and clear
// for DVB-S2; bits 5 and 6 are board options (the handle's r29_bit5_set, r29_bit6_set); bit 7 is the
// board strap that moves the tuner from I2C address 0x21 to 0x20.
inline constexpr std::uint8_t k_io = 0x29;
inline constexpr std::uint8_t k_io_outputs_on = 0x01;
inline constexpr std::uint8_t k_io_dvbs = 0x10;
inline constexpr std::uint8_t k_io_board_5 = 0x20;
inline constexpr std::uint8_t k_io_board_6 = 0x40;
inline constexpr std::uint8_t k_io_tuner_strap = 0x80;

// Reg 0x30 bit 4 is a board option (the handle's r30_bit4_set).
inline constexpr std::uint8_t k_demod_opt = 0x30;
inline constexpr std::uint8_t k_demod_opt_board_4 = 0x10;

// Reg 0x4d bit 1 inverts the spectrum the demodulator expects.
inline constexpr std::uint8_t k_spectrum = 0x4d;
inline constexpr std::uint8_t k_spectrum_invert = 0x02;

// Reg 0x56 bit 0 switches the co-channel-interference cancellation off.
inline constexpr std::uint8_t k_cci_ctrl = 0x56;
inline constexpr std::uint8_t k_cci_off = 0x01;

// Two signed 16-bit co-channel-interference values: 0x5b (high) / 0x5c (low), and 0x59 (high) / 0x5a
// (low); the check samples 0x59 alone as the interference level.
inline constexpr std::uint8_t k_cci_b_high = 0x59;
inline constexpr std::uint8_t k_cci_b_low = 0x5a;
inline constexpr std::uint8_t k_cci_a_high = 0x5b;
inline constexpr std::uint8_t k_cci_a_low = 0x5c;

// Carrier offset: 0x5f (high) / 0x5e (low), 16-bit two's complement in units of mclk_khz / 65536.
// Reg 0x5d bits 2..0 select what a read of them returns: 0 the programmed offset, 6 the loop's
// correction; bits 7..3 are kept.
inline constexpr std::uint8_t k_offset_select = 0x5d;
inline constexpr std::uint8_t k_offset_select_mask = 0x07;
inline constexpr std::uint8_t k_select_programmed = 0x00;
inline constexpr std::uint8_t k_select_correction = 0x06;
inline constexpr std::uint8_t k_offset_low = 0x5e;
inline constexpr std::uint8_t k_offset_high = 0x5f;

// Symbol rates, unsigned 16-bit in units of mclk_khz / 65536: the rate to acquire (0x62:0x61) and
// the rate measured (0x6e:0x6d).
inline constexpr std::uint8_t k_sym_rate_low = 0x61;
inline constexpr std::uint8_t k_sym_rate_high = 0x62;
inline constexpr std::uint8_t k_measured_rate_low = 0x6d;
inline constexpr std::uint8_t k_measured_rate_high = 0x6e;

// Index/data pair into the DVB-S2 acquisition's energy profile: the index is written to 0x7a, whose
// low two bits then read back the value's low bits; 0x7b holds its high eight.
inline constexpr std::uint8_t k_profile_index = 0x7a;
inline constexpr std::uint8_t k_profile_data = 0x7b;

// DVB-S2 channel information: reg 0x7e bits 7:6 constellation, bit 5 pilots, bits 3:0 code rate;
// reg 0x89 bit 7 spectrum inverted; reg 0xf2 bits 1:0 roll-off.
inline constexpr std::uint8_t k_s2_info = 0x7e;
inline constexpr std::uint8_t k_s2_info_pilots = 0x20;
inline constexpr std::uint8_t k_s2_info_code = 0x0f;
inline constexpr std::uint8_t k_s2_spectrum = 0x89;
inline constexpr std::uint8_t k_s2_spectrum_inverted = 0x80;
inline constexpr std::uint8_t k_s2_rolloff = 0xf2;
inline constexpr std::uint8_t k_s2_rolloff_code = 0x03;

// DVB-S channel information: reg 0xe6 bits 7:5 the Viterbi rate; reg 0xe0 bit 2 spectrum inverted.
inline constexpr std::uint8_t k_s_code_rate = 0xe6;
inline constexpr std::uint8_t k_s_spectrum = 0xe0;
inline constexpr std::uint8_t k_s_spectrum_inverted = 0x04;

// DVB-S2 power: noise in 0x8d (high) and 0x8c bits 5:0 (low), signal amplitude in 0x8e.
inline constexpr std::uint8_t k_s2_noise_low = 0x8c;
inline constexpr std::uint8_t k_s2_noise_high = 0x8d;
inline constexpr std::uint8_t k_s2_signal = 0x8e;

// Reg 0x8f: the input level while unlocked. Reg 0xff: the DVB-S signal level.
inline constexpr std::uint8_t k_unlocked_level = 0x8f;
inline constexpr std::uint8_t k_s_level = 0xff;

// Error counters. DVB-S2: a 24-bit frame count in 0xd7:0xd6:0xd5 and a 16-bit packet-error count in
// 0xf8:0xf7, restarted by a pulse of reg 0xf9 inside a pulse of reg 0xd1. DVB-S (reg 0xf9 = 0x04): a
// 16-bit bit-error count in 0xf7:0xf6 over a window of 2^20 bits (reg 0xf8 bit 3 set) or 2^23;
// the chip clears reg 0xf8 bit 4 when a window is complete, and setting it starts the next.
inline constexpr std::uint8_t k_s2_frames_low = 0xd5;
inline constexpr std::uint8_t k_s2_frames_mid = 0xd6;
inline constexpr std::uint8_t k_s2_frames_high = 0xd7;
inline constexpr std::uint8_t k_s_errors_low = 0xf6;
inline constexpr std::uint8_t k_errors_mid = 0xf7;  // DVB-S2 low byte, DVB-S high byte
inline constexpr std::uint8_t k_s2_errors_high = 0xf8;
inline constexpr std::uint8_t k_s_window = 0xf8;
inline constexpr std::uint8_t k_s_window_short = 0x08;
inline constexpr std::uint8_t k_s_window_running = 0x10;
inline constexpr std::uint8_t k_err_ctrl = 0xf9;
inline constexpr std::uint8_t k_err_ctrl_s = 0x04;
inline constexpr std::uint8_t k_err_ctrl_restart = 0x01;

// Reg 0xa0 tells the demodulator which master clock runs (the values go with the clock table).
inline constexpr std::uint8_t k_mclk_select = 0xa0;

// Reg 0xb0: the microcode port, written in blocks.
inline constexpr std::uint8_t k_microcode_port = 0xb0;

// Reg 0xb2 = 0x01 holds the on-chip microcontroller, 0x00 lets it run; bits 7:6 read set on a QZ7000.
inline constexpr std::uint8_t k_mcu = 0xb2;
inline constexpr std::uint8_t k_mcu_hold = 0x01;
inline constexpr std::uint8_t k_mcu_run = 0x00;
inline constexpr std::uint8_t k_mcu_id_bits = 0xc0;

// The identification of a QZ7000: reg 0x00 reads 0xe8, reg 0x01 0xa0 or 0xa1, reg 0x02 0x00, and reg
// 0xb2 has bits 7:6 set.
constexpr bool is_qz7000_id(std::uint8_t r0, std::uint8_t r1, std::uint8_t r2, std::uint8_t rb2)
{
    return r2 == 0x00 && (r1 == 0xa0 || r1 == 0xa1) && (rb2 & k_mcu_id_bits) == k_mcu_id_bits && r0 == 0xe8;
}

// Reg 0xb3: bit 7 no signal; bit 6 the other standard (or, for a fixed request, no signal either);
// bits 5..0 the acquisition's progress.
inline constexpr std::uint8_t k_search = 0xb3;
inline constexpr std::uint8_t k_search_no_signal = 0x80;
inline constexpr std::uint8_t k_search_wrong_standard = 0x40;
inline constexpr std::uint8_t k_search_progress = 0x3f;

// Reg 0xfd: TS output mode in bits 2 and 0 (bit 0 slow parallel, else bit 2 serial, else parallel);
// bit 7 marks DVB-S2.
inline constexpr std::uint8_t k_ts_mode = 0xfd;
inline constexpr std::uint8_t k_ts_mode_slow_parallel = 0x01;
inline constexpr std::uint8_t k_ts_mode_serial = 0x04;
inline constexpr std::uint8_t k_ts_mode_s2 = 0x80;

// TS divide pair (first, second), each stored as count - 1 in six bits: reg 0xfe bits 3..0 take bits
// 5..2 of the first, reg 0xea the first's bits 1..0 in bits 7:6 and the second in bits 5..0. The copy
// written is the one reg 0x08 bit 2 selects.
inline constexpr std::uint8_t k_ts_div_first = 0xfe;
inline constexpr std::uint8_t k_ts_div_pair = 0xea;

}  // namespace orv7::chip::dmd

// ---- tuner (I2C 0x21, or 0x20 by the strap; behind the gate) ----
namespace orv7::chip::tn {

// Reg 0x00: 0x01 then 0x00 starts the tuning just programmed.
inline constexpr std::uint8_t k_start = 0x00;
inline constexpr std::uint8_t k_start_pulse = 0x01;

// Reg 0x07 = 0x7d powers the RF path, 0x6d powers it down; reg 0x10 bit 0 switches the tuner on.
inline constexpr std::uint8_t k_rf_power = 0x07;
inline constexpr std::uint8_t k_rf_power_on = 0x7d;
inline constexpr std::uint8_t k_rf_power_off = 0x6d;
inline constexpr std::uint8_t k_enable = 0x10;
inline constexpr std::uint8_t k_enable_on = 0x01;

// The clock generator: 36 MHz x (N + 32) / divider. Reg 0x05 = 0x40 holds it while it is changed;
// reg 0x11 takes 0x08 while held and 0x0a (0x0e with the 110.25 MHz master clock) when it runs, and
// its bit 3 is the reference clock that the tuner's sleep switches off.
inline constexpr std::uint8_t k_clockgen_hold = 0x05;
inline constexpr std::uint8_t k_clockgen_hold_on = 0x40;
inline constexpr std::uint8_t k_clockgen_hold_off = 0x00;
inline constexpr std::uint8_t k_clockgen_ctrl = 0x11;
inline constexpr std::uint8_t k_clockgen_ctrl_ref = 0x08;
inline constexpr std::uint8_t k_clockgen_ctrl_held = k_clockgen_ctrl_ref;  // the reference alone
inline constexpr std::uint8_t k_clockgen_ctrl_run = 0x0a;
inline constexpr std::uint8_t k_clockgen_ctrl_run_fast = 0x0e;
// Reg 0x15: bit 0 is N bit 8, bit 1 goes with the 110.25 MHz master clock. Reg 0x16: N bits 7..0.
inline constexpr std::uint8_t k_clockgen_cfg = 0x15;
inline constexpr std::uint8_t k_clockgen_n8 = 0x01;
inline constexpr std::uint8_t k_clockgen_fast = 0x02;
inline constexpr std::uint8_t k_clockgen_n = 0x16;
// Reg 0x17: 0xc1 then 0x81 loads a new divider.
inline constexpr std::uint8_t k_clockgen_load = 0x17;
inline constexpr std::uint8_t k_clockgen_load_begin = 0xc1;
inline constexpr std::uint8_t k_clockgen_load_end = 0x81;
// TS divider: reg 0x1d bits 1..0 = stages in use - 1; stage counts c4:c2 in reg 0x1e, c1:c3 in
// reg 0x1f, a nibble of 0 standing for 16.
inline constexpr std::uint8_t k_clockgen_stages = 0x1d;
inline constexpr std::uint8_t k_clockgen_stages_mask = 0x03;
inline constexpr std::uint8_t k_clockgen_counts_42 = 0x1e;
inline constexpr std::uint8_t k_clockgen_counts_13 = 0x1f;

// Local-oscillator PLL: two candidate settings, A in regs 0x27 (VCO band in bits 6:4, N bits 12..9)
// and 0x28 (N bits 8..1), B likewise in 0x29 and 0x2a; the final setting goes into 0x27/0x28 with
// bit 7 of 0x27 set. Reg 0x36 = 0x0a runs the PLL from an 18 MHz comparison clock (dividers 3 and 6).
inline constexpr std::uint8_t k_pll_a_band = 0x27;
inline constexpr std::uint8_t k_pll_a_n = 0x28;
inline constexpr std::uint8_t k_pll_b_band = 0x29;
inline constexpr std::uint8_t k_pll_b_n = 0x2a;
inline constexpr std::uint8_t k_pll_band_bits = 0x70;
inline constexpr std::uint8_t k_pll_final = 0x80;
inline constexpr std::uint8_t k_pll_ref = 0x36;
inline constexpr std::uint8_t k_pll_ref_18mhz = 0x0a;
// VCO calibration: the setting in reg 0x3e (0x11 or 0x10), the measured count in reg 0x42, and the
// band the VCO settled in, in bits 6:4 of reg 0x83.
inline constexpr std::uint8_t k_vco_setting = 0x3e;
inline constexpr std::uint8_t k_vco_count = 0x42;
inline constexpr std::uint8_t k_vco_band = 0x83;

// Reg 0x40: the baseband low-pass filter's width in whole MHz.
inline constexpr std::uint8_t k_bb_filter = 0x40;

// AGC read-back: the stage codes a (0x5a bits 3:0), b (0x5f bits 3:0), c (0x3f bits 6:4),
// d (0x77 bits 7:4), e (0x76 bits 5:0), and the baseband code in 0x96.
inline constexpr std::uint8_t k_agc_a = 0x5a;
inline constexpr std::uint8_t k_agc_b = 0x5f;
inline constexpr std::uint8_t k_agc_c = 0x3f;
inline constexpr std::uint8_t k_agc_d = 0x77;
inline constexpr std::uint8_t k_agc_e = 0x76;
inline constexpr std::uint8_t k_agc_bb_code = 0x96;

}  // namespace orv7::chip::tn
