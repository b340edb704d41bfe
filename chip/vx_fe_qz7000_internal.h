// QZ7000 chip library: internal operations, for the library's own files and its tests.
// These have C++ linkage; the public interface is vx_fe_qz7000.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vx_fe_qz7000.h"

// One register-table entry; tables are written in array order with dmd_set_reg.
struct vx_fe_reg_pair {
    std::uint8_t reg;
    std::uint8_t value;
};

// ---- register-bus callbacks installed by the defaults; the host's bus layer defines them ----
int _vx_fe_dmd_set_reg(vx_fe_qz7k_handle* handle, std::uint8_t reg, std::uint8_t value);
int _vx_fe_dmd_get_reg(vx_fe_qz7k_handle* handle, std::uint8_t reg, std::uint8_t* value);
int _vx_fe_tn_set_reg(vx_fe_qz7k_handle* handle, std::uint8_t reg, std::uint8_t value);
int _vx_fe_tn_get_reg(vx_fe_qz7k_handle* handle, std::uint8_t reg, std::uint8_t* value);
int _vx_fe_write_fw(vx_fe_qz7k_handle* handle, std::uint8_t reg, const std::uint8_t* data, std::uint32_t len);
void _vx_sleep(std::uint32_t ms);

// The platform's DVB mathematics: log2 of a positive value as unsigned 8.24 fixed point
// (kernel/dvb_math.cpp provides it, as the kernel does for a driver).
std::uint32_t intlog2(std::uint32_t value);

// ---- device core ----
inline constexpr std::size_t k42qz7000_fm_size = VX_FE_QZ7K_MICROCODE_SIZE;
extern const std::uint8_t k42qz7000_fm[k42qz7000_fm_size];

int _vx_fe_dmd_qz7k_init_reg(vx_fe_qz7k_handle* handle, const vx_fe_reg_pair* table, std::uint32_t count);
int _vx_fe_dmd_qz7k_download_fw(vx_fe_qz7k_handle* handle, const std::uint8_t* image);

// ---- tuner ----
int _vx_fe_tn_set_pll_freq_qz7000(vx_fe_qz7k_handle* handle);
int _vx_fe_tn_set_bb_qz7000(vx_fe_qz7k_handle* handle);
extern const std::array<std::int32_t, 256> bb_list_dBm;
// Signal strength (nominally percent) for a total gain in 0.01 dB; the lock matters only at high gains.
std::int16_t _vx_fe_tn_strength_from_gain(std::int32_t gain, bool locked);  // hundredths of a dB by reg 0x96

// ---- channel acquisition ----
// The demodulator's acquisition program. Tuning a channel and verifying a blind-scan candidate run the
// same program, each with its own tables and timing loop (regs 0xc8, 0xc4, 0xc7 after 0xc3 = 0x08); a
// channel's selects the register bank before its table and sets the channel's TS master clock, where a
// candidate selects it after the table and runs on the clocks its verification set.
struct vx_fe_timing_loop {
    std::uint8_t rc8, rc4, rc7;
};
struct vx_fe_demod_program {
    const vx_fe_reg_pair* dvbs;
    std::uint32_t dvbs_count;
    const vx_fe_reg_pair* dvbs2;
    std::uint32_t dvbs2_count;
    vx_fe_timing_loop (*timing_loop)(std::uint32_t sym_rate_ksps);
    bool channel;
};
// The program for a rate and delivery mode; the table write's status.
int _vx_fe_dmd_qz7k_program_demod(vx_fe_qz7k_handle* handle, const vx_fe_demod_program& program,
                                  std::uint32_t sym_rate_ksps, std::uint32_t delivery);
int _vx_fe_dmd_qz7k_set_demod(vx_fe_qz7k_handle* handle, std::uint32_t sym_rate_ksps, std::uint32_t delivery);
int _vx_fe_dmd_qz7k_select_mclk(vx_fe_qz7k_handle* handle, std::uint32_t freq_mhz);
int _vx_fe_dmd_qz7k_select_xm(vx_fe_qz7k_handle* handle, std::uint32_t* xm_khz, std::uint32_t freq_mhz);
int _vx_fe_dmd_qz7k_set_clock_ratio(vx_fe_qz7k_handle* handle);
int _vx_fe_dmd_qz7k_set_carrier_offset(vx_fe_qz7k_handle* handle, std::int32_t offset_khz);
int _vx_fe_dmd_qz7k_get_carrier_offset(vx_fe_qz7k_handle* handle, std::int32_t* offset_khz);
int _vx_fe_dmd_qz7k_get_total_carrier_offset(vx_fe_qz7k_handle* handle, std::int32_t* offset_khz);
int _vx_fe_dmd_qz7k_check_CCI(vx_fe_qz7k_handle* handle, std::uint32_t* status);
int _vx_fe_dmd_qz7k_set_CCI(vx_fe_qz7k_handle* handle, std::uint32_t on);
int _vx_fe_dmd_qz7k_get_CCI(vx_fe_qz7k_handle* handle, std::int32_t* first, std::int32_t* second);
int _vx_fe_dmd_qz7k_set_sym_rate(vx_fe_qz7k_handle* handle, std::uint32_t sym_rate_ksps);
int _vx_fe_dmd_qz7k_get_sym_rate(vx_fe_qz7k_handle* handle, std::uint32_t* sym_rate_ksps);

// ---- transport stream ----
int _vx_fe_dmd_qz7k_set_ts_out_mode(vx_fe_qz7k_handle* handle, std::uint32_t mode);
int _vx_fe_dmd_qz7k_get_current_ts_mode(vx_fe_qz7k_handle* handle, std::uint32_t* mode);
int _vx_fe_dmd_qz7k_set_ts_mclk(vx_fe_qz7k_handle* handle, std::uint32_t clock_khz);
int _vx_fe_dmd_qz7k_get_ts_mclk(vx_fe_qz7k_handle* handle, std::uint32_t* clock_khz);
int _vx_fe_dmd_qz7k_set_ts_divide_ratio(vx_fe_qz7k_handle* handle, std::uint32_t delivery, std::uint32_t first,
                                        std::uint32_t second);

// ---- reception status ----
int _vx_fe_dmd_qz7k_get_fec(vx_fe_qz7k_handle* handle, vx_fe_bs_tp* tp, std::uint32_t mode);

// ---- single cable ----
int _vx_fe_dmd_qz7k_unicable_check_result_duplicate(const vx_fe_unicable_ub_rec* records, std::uint16_t count,
                                                    std::uint32_t freq_mhz);

// ---- blind scan ----
// Search-mode program for pass `pass` of the scan, and the acquisition program of one candidate.
int _vx_fe_dmd_qz7k_bs_set_reg(vx_fe_qz7k_handle* handle, std::uint8_t pass);
int _vx_fe_dmd_qz7k_bs_set_demod(vx_fe_qz7k_handle* handle, std::uint32_t sym_rate_ksps, std::uint32_t delivery);
// One pass of the sweep: strategy A verifies after each look that found candidates, B after the pass.
int _vx_fe_dmd_qz7k_bs_A(vx_fe_qz7k_handle* handle, std::uint32_t begin_khz, std::uint32_t end_khz, vx_fe_bs_info* info,
                         std::uint8_t pass);
int _vx_fe_dmd_qz7k_bs_B(vx_fe_qz7k_handle* handle, std::uint32_t begin_khz, std::uint32_t end_khz, vx_fe_bs_info* info,
                         std::uint8_t pass);
// The candidate list: the chip's report of one look, one reported carrier, storing one candidate
// (bs_tp_count already counts it), and moving the failed records behind the others.
int _vx_fe_dmd_qz7k_bs_process_scanned_TP(vx_fe_qz7k_handle* handle, vx_fe_bs_info* info, std::uint32_t freq_khz,
                                          std::uint8_t pass);
int _vx_fe_dmd_qz7k_bs_compare_deal_TP(vx_fe_qz7k_handle* handle, vx_fe_bs_info* info, std::uint32_t freq_khz,
                                       std::uint8_t pass);
int _vx_fe_dmd_qz7k_bs_save_scanned_TP(vx_fe_qz7k_handle* handle, vx_fe_bs_info* info, std::uint32_t freq_khz,
                                       std::uint32_t sym_rate_ksps, std::uint8_t pass);
int _vx_fe_dmd_qz7k_bs_remove_unlocked_TP(vx_fe_qz7k_handle* handle, vx_fe_bs_info* info, std::uint32_t limit_khz);
// Verifies the records first .. end - 1 that await verification (at most those in use in the list).
int _vx_fe_dmd_qz7k_bs_connect(vx_fe_qz7k_handle* handle, vx_fe_bs_info* info, std::uint32_t first, std::uint32_t end);

namespace orv7::chip {
// The lock test of the lock supervisor for one delivery mode, with its DVB-S2 spread check.
bool demod_locked(vx_fe_qz7k_handle* handle, std::uint32_t delivery);
}  // namespace orv7::chip
