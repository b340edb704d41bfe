// Stand-ins for the chip library's acquisition, supervision and quality operations, doing register
// for register what the library will do, for the tests that drive the simulated chip through the
// real bus callbacks before those library parts land. Each has the library's name and signature: when
// the library provides one, a test switches by dropping the stand_in:: qualifier.
#pragma once

#include <cstdint>

#include "chip/vx_fe_qz7000_internal.h"

namespace orv7::test::stand_in {

// Clock planning
int _vx_fe_dmd_qz7k_select_mclk(vx_fe_qz7k_handle* h, std::uint32_t freq_mhz);
int _vx_fe_dmd_qz7k_select_xm(vx_fe_qz7k_handle* h, std::uint32_t* xm_khz, std::uint32_t freq_mhz);
int _vx_fe_dmd_qz7k_set_clock_ratio(vx_fe_qz7k_handle* h);

// Symbol rate, carrier offset, co-channel check
int _vx_fe_dmd_qz7k_set_sym_rate(vx_fe_qz7k_handle* h, std::uint32_t sym_rate_ksps);
int _vx_fe_dmd_qz7k_get_sym_rate(vx_fe_qz7k_handle* h, std::uint32_t* sym_rate_ksps);
int _vx_fe_dmd_qz7k_set_carrier_offset(vx_fe_qz7k_handle* h, std::int32_t offset_khz);
int _vx_fe_dmd_qz7k_get_carrier_offset(vx_fe_qz7k_handle* h, std::int32_t* offset_khz);
int _vx_fe_dmd_qz7k_get_total_carrier_offset(vx_fe_qz7k_handle* h, std::int32_t* offset_khz);
int _vx_fe_dmd_qz7k_check_CCI(vx_fe_qz7k_handle* h, std::uint32_t* status);

// Acquisition
int _vx_fe_dmd_qz7k_set_demod(vx_fe_qz7k_handle* h, std::uint32_t sym_rate_ksps, std::uint32_t delivery);
int vx_fe_dmd_qz7k_connect(vx_fe_qz7k_handle* h, std::uint32_t freq_mhz, std::uint32_t sym_rate_ksps,
                           std::uint32_t delivery);

// Supervision and quality
int vx_fe_dmd_qz7k_get_lock_state(vx_fe_qz7k_handle* h, vx_fe_lock_state* state);
int vx_fe_dmd_qz7k_get_snr(vx_fe_qz7k_handle* h, std::uint32_t* snr);
int vx_fe_dmd_qz7k_get_per(vx_fe_qz7k_handle* h, std::uint32_t* total, std::uint32_t* errors);
int vx_fe_dmd_qz7k_get_sat_quality(vx_fe_qz7k_handle* h, std::uint8_t* quality);

}  // namespace orv7::test::stand_in
