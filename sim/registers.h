// The QZ7000's registers and bits the model gives a role, by the names the chip's documentation gives
// them. Registers the chip takes only as program data (the acquisition programs, the tuner's RF
// settings) stay numbers in the blocks' tables; so do the bits only this model defines (the equaliser,
// the level detector's select, the blind-scan program's settings), each explained where its block
// reads it. The satellite-equipment block names its registers in sec_block.cpp.
#pragma once

#include <cstdint>

// ---- demodulator (I2C 0x69) ----
namespace orv7::sim::dmd {

// Reg 0x00: bit 0 holds the demodulator core (the soft reset); read, bits 7:1 identify the chip.
inline constexpr std::uint8_t k_core = 0x00;
inline constexpr std::uint8_t k_core_hold = 0x01;
// Regs 0x01 and 0x02: identification bytes.
inline constexpr std::uint8_t k_id_1 = 0x01;
inline constexpr std::uint8_t k_id_2 = 0x02;

// Reg 0x03 = 0x11 passes the next transfer through to the tuner.
inline constexpr std::uint8_t k_tuner_gate = 0x03;
inline constexpr std::uint8_t k_tuner_gate_open = 0x11;

// Asleep, reg 0x04 bit 0 and reg 0x23 bit 4 are set.
inline constexpr std::uint8_t k_power_a = 0x04;
inline constexpr std::uint8_t k_power_a_down = 0x01;
inline constexpr std::uint8_t k_power_b = 0x23;
inline constexpr std::uint8_t k_power_b_down = 0x10;

// Reg 0x06 keeps the demodulator off the clocks while the clock generator changes them.
inline constexpr std::uint8_t k_clock_change = 0x06;

// Reg 0x07: bit 7 resets the demodulator's data path, bit 6 the microcontroller.
inline constexpr std::uint8_t k_reset = 0x07;
inline constexpr std::uint8_t k_reset_global = 0x80;
inline constexpr std::uint8_t k_reset_mcu = 0x40;

// Reg 0x08: bit 0 enables the demodulator, bit 2 selects the DVB-S2 program and its copy of the banked
// registers, bit 7 the spectrum search instead of an acquisition.
inline constexpr std::uint8_t k_ctrl = 0x08;
inline constexpr std::uint8_t k_ctrl_enable = 0x01;
inline constexpr std::uint8_t k_ctrl_s2_bank = 0x04;
inline constexpr std::uint8_t k_ctrl_search = 0x80;

// Reg 0x0c: acquisition options (bit 2 marks an acquisition moved onto a carrier far from where it was
// sought).
inline constexpr std::uint8_t k_acq_control = 0x0c;

// Reg 0x0d: the lock bits (DVB-S2 locked: bits 7 and 3..0), or in search mode bit 0 the search done.
// Reg 0xd1 read: the DVB-S decoder's lock bits 2..0; written, bit 0 holds the counters.
inline constexpr std::uint8_t k_lock = 0x0d;
inline constexpr std::uint8_t k_lock_agc = 0x01;
inline constexpr std::uint8_t k_lock_timing = 0x02;
inline constexpr std::uint8_t k_lock_carrier = 0x04;
inline constexpr std::uint8_t k_lock_s2_sync = 0x08;
inline constexpr std::uint8_t k_lock_s2_locked = 0x80;
inline constexpr std::uint8_t k_sync = 0xd1;
inline constexpr std::uint8_t k_sync_s_viterbi = 0x01;
inline constexpr std::uint8_t k_sync_s_packets = 0x06;
inline constexpr std::uint8_t k_counter_hold = 0x01;

// Reg 0x20: TS output timing.
inline constexpr std::uint8_t k_ts_timing = 0x20;

// Reg 0x29: bit 0 drives the chip's outputs, bit 7 is the board strap that moves the tuner to 0x20.
inline constexpr std::uint8_t k_io = 0x29;
inline constexpr std::uint8_t k_io_outputs_on = 0x01;
inline constexpr std::uint8_t k_io_tuner_strap = 0x80;

// Reg 0x4d bit 1 inverts the spectrum the demodulator expects (swaps I and Q).
inline constexpr std::uint8_t k_spectrum = 0x4d;
inline constexpr std::uint8_t k_spectrum_invert = 0x02;

// Reg 0x56 bit 0 switches the co-channel-interference cancellation off.
inline constexpr std::uint8_t k_cci_ctrl = 0x56;
inline constexpr std::uint8_t k_cci_off = 0x01;

// The co-channel detector: level 0x59 (high) / 0x5a (low), offset 0x5b (high) / 0x5c (low).
inline constexpr std::uint8_t k_cci_b_high = 0x59;
inline constexpr std::uint8_t k_cci_b_low = 0x5a;
inline constexpr std::uint8_t k_cci_a_high = 0x5b;
inline constexpr std::uint8_t k_cci_a_low = 0x5c;

// Carrier offset 0x5f (high) / 0x5e (low) in mclk / 65536; reg 0x5d bits 2:0 select what a read returns.
inline constexpr std::uint8_t k_offset_select = 0x5d;
inline constexpr std::uint8_t k_offset_select_mask = 0x07;
inline constexpr std::uint8_t k_offset_low = 0x5e;
inline constexpr std::uint8_t k_offset_high = 0x5f;

// Symbol rates in mclk / 65536: the rate to acquire (0x62:0x61) and the rate measured (0x6e:0x6d).
inline constexpr std::uint8_t k_sym_rate_low = 0x61;
inline constexpr std::uint8_t k_sym_rate_high = 0x62;
inline constexpr std::uint8_t k_measured_rate_low = 0x6d;
inline constexpr std::uint8_t k_measured_rate_high = 0x6e;

// The DVB-S2 acquisition's energy profile (the equaliser's taps): index in 0x7a, whose bits 1:0 read
// the value's low bits, and the value's bits 9:2 in 0x7b.
inline constexpr std::uint8_t k_profile_index = 0x7a;
inline constexpr std::uint8_t k_profile_data = 0x7b;

// DVB-S2 channel information: reg 0x7e (constellation 7:6, pilots bit 5, code rate 3:0), reg 0x89 bit 7
// spectrum inverted, reg 0xf2 the roll-off.
inline constexpr std::uint8_t k_s2_info = 0x7e;
inline constexpr std::uint8_t k_s2_info_pilots = 0x20;
inline constexpr std::uint8_t k_s2_spectrum = 0x89;
inline constexpr std::uint8_t k_s2_spectrum_inverted = 0x80;
inline constexpr std::uint8_t k_s2_rolloff = 0xf2;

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

// Error counters: DVB-S2 frames 0xd7:0xd6:0xd5 and packet errors 0xf8:0xf7; DVB-S bit errors 0xf7:0xf6
// over a window (reg 0xf8 bit 3 the short one, bit 4 set while it runs); reg 0xf9 bit 0 restarts them.
inline constexpr std::uint8_t k_s2_frames_low = 0xd5;
inline constexpr std::uint8_t k_s2_frames_mid = 0xd6;
inline constexpr std::uint8_t k_s2_frames_high = 0xd7;
inline constexpr std::uint8_t k_s_errors_low = 0xf6;
inline constexpr std::uint8_t k_errors_mid = 0xf7;
inline constexpr std::uint8_t k_s2_errors_high = 0xf8;
inline constexpr std::uint8_t k_s_window = 0xf8;
inline constexpr std::uint8_t k_s_window_short = 0x08;
inline constexpr std::uint8_t k_s_window_running = 0x10;
inline constexpr std::uint8_t k_err_ctrl = 0xf9;
inline constexpr std::uint8_t k_err_ctrl_restart = 0x01;

// Reg 0xa0 tells the demodulator which master clock runs.
inline constexpr std::uint8_t k_mclk_select = 0xa0;

// Reg 0xb0: the microcode port. Reg 0xb2 bit 0 holds the microcontroller; bits 7:6 read set while it is
// not held.
inline constexpr std::uint8_t k_microcode_port = 0xb0;
inline constexpr std::uint8_t k_mcu = 0xb2;
inline constexpr std::uint8_t k_mcu_hold = 0x01;
inline constexpr std::uint8_t k_mcu_id_bits = 0xc0;

// Reg 0xb3: bit 7 no signal, bit 6 the other standard, bits 5:0 the acquisition's progress.
inline constexpr std::uint8_t k_search = 0xb3;
inline constexpr std::uint8_t k_search_no_signal = 0x80;
inline constexpr std::uint8_t k_search_wrong_standard = 0x40;

// Reg 0xfd: TS output mode (bit 0 slow parallel, else bit 2 serial, else parallel).
inline constexpr std::uint8_t k_ts_mode = 0xfd;
inline constexpr std::uint8_t k_ts_mode_slow_parallel = 0x01;
inline constexpr std::uint8_t k_ts_mode_serial = 0x04;

// TS divide pair, one copy per bank: reg 0xfe bits 3:0 and reg 0xea (clock_gen.h).
inline constexpr std::uint8_t k_ts_div_first = 0xfe;
inline constexpr std::uint8_t k_ts_div_pair = 0xea;

}  // namespace orv7::sim::dmd

// ---- tuner (I2C 0x21, or 0x20 by the strap; behind the gate) ----
namespace orv7::sim::tn {

// Reg 0x00 bit 0 starts the tuning just programmed.
inline constexpr std::uint8_t k_start = 0x00;
inline constexpr std::uint8_t k_start_pulse = 0x01;

// Reg 0x07 bit 4 powers the RF path, reg 0x10 bit 0 switches the tuner on, reg 0x11 bit 3 is the
// reference clock.
inline constexpr std::uint8_t k_rf_power = 0x07;
inline constexpr std::uint8_t k_rf_power_bit = 0x10;
inline constexpr std::uint8_t k_enable = 0x10;
inline constexpr std::uint8_t k_enable_on = 0x01;
inline constexpr std::uint8_t k_clockgen_ctrl = 0x11;
inline constexpr std::uint8_t k_clockgen_ctrl_ref = 0x08;

// The clock generator (clock_gen.h): reg 0x05 bit 6 holds it; N in reg 0x15 bit 0 and reg 0x16; reg
// 0x17 loads a new divider; the TS divider's stages in regs 0x1d..0x1f.
inline constexpr std::uint8_t k_clockgen_hold = 0x05;
inline constexpr std::uint8_t k_clockgen_hold_on = 0x40;
inline constexpr std::uint8_t k_clockgen_cfg = 0x15;
inline constexpr std::uint8_t k_clockgen_n = 0x16;
inline constexpr std::uint8_t k_clockgen_load = 0x17;
inline constexpr std::uint8_t k_clockgen_stages = 0x1d;
inline constexpr std::uint8_t k_clockgen_counts_42 = 0x1e;
inline constexpr std::uint8_t k_clockgen_counts_13 = 0x1f;

// Local-oscillator PLL (tuner_pll.h): candidates A (0x27/0x28) and B (0x29/0x2a), the final setting in
// 0x27/0x28, the comparison clock in 0x36.
inline constexpr std::uint8_t k_pll_a_band = 0x27;
inline constexpr std::uint8_t k_pll_a_n = 0x28;
inline constexpr std::uint8_t k_pll_b_band = 0x29;
inline constexpr std::uint8_t k_pll_b_n = 0x2a;
inline constexpr std::uint8_t k_pll_ref = 0x36;
// VCO calibration: the setting in reg 0x3e, the measured count in reg 0x42, the band in reg 0x83.
inline constexpr std::uint8_t k_vco_setting = 0x3e;
inline constexpr std::uint8_t k_vco_count = 0x42;
inline constexpr std::uint8_t k_vco_band = 0x83;

// Reg 0x40: the baseband low-pass filter's width in whole MHz.
inline constexpr std::uint8_t k_bb_filter = 0x40;

// AGC read-back: the stage codes and the baseband code (tuner_agc.h).
inline constexpr std::uint8_t k_agc_a = 0x5a;
inline constexpr std::uint8_t k_agc_b = 0x5f;
inline constexpr std::uint8_t k_agc_c = 0x3f;
inline constexpr std::uint8_t k_agc_d = 0x77;
inline constexpr std::uint8_t k_agc_e = 0x76;
inline constexpr std::uint8_t k_agc_bb_code = 0x96;

}  // namespace orv7::sim::tn

// ---- the demodulator's spectrum search (search_block.h) ----
namespace orv7::sim::bs {

// Reg 0x0d bit 0: the search's report is ready.
inline constexpr std::uint8_t k_status = 0x0d;
inline constexpr std::uint8_t k_status_search_ready = 0x01;
// Reg 0x95 bits 7:6 and reg 0x96: the step to the next look (bits 5:0 of reg 0x95 are search settings).
inline constexpr std::uint8_t k_step_high = 0x95;
inline constexpr std::uint8_t k_step_low = 0x96;
// Reg 0x9a: 0x80 asks for the report (bit 7 reads 1 while it is packed, then bits 4:0 the number of
// carriers), 0x20 moves the next carrier into reg 0x9b.
inline constexpr std::uint8_t k_report = 0x9a;
inline constexpr std::uint8_t k_report_request_count = 0x80;
inline constexpr std::uint8_t k_report_request_carrier = 0x20;
inline constexpr std::uint8_t k_report_busy = 0x80;
inline constexpr std::uint8_t k_report_count_mask = 0x1f;
inline constexpr std::uint8_t k_report_data = 0x9b;

}  // namespace orv7::sim::bs
