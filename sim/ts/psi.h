// The multiplex's PSI/SI tables as sections, generated with libdvbpsi: PAT, a PMT per service, SDT
// actual, NIT actual (with a satellite delivery system descriptor and a service list for every
// transponder of the satellite), EIT present/following actual per service, TDT and TOT. Each section
// whole, its CRC_32 included.
#pragma once

#include <cstdint>
#include <vector>

#include "common/mpeg_crc.h"
#include "sim/ts/services.h"

namespace orv7::sim::ts {

using Section = std::vector<std::uint8_t>;

inline constexpr std::uint16_t k_pat_pid = 0x0000;
inline constexpr std::uint16_t k_nit_pid = 0x0010;
inline constexpr std::uint16_t k_sdt_pid = 0x0011;
inline constexpr std::uint16_t k_eit_pid = 0x0012;
inline constexpr std::uint16_t k_tdt_pid = 0x0014;
inline constexpr std::uint16_t k_null_pid = 0x1fff;

using orv7::crc32_mpeg;  // common/mpeg_crc.h

std::vector<Section> pat_sections(const MuxPlan& plan);
std::vector<Section> pmt_sections(const MuxPlan& plan, const Service& service);
std::vector<Section> sdt_sections(const MuxPlan& plan);
std::vector<Section> nit_sections(const MuxPlan& plan);

// EIT present/following of a service at a UTC time (seconds since the epoch): section 0 the programme
// running (each half hour one), section 1 the next. The version changes with each new programme.
std::vector<Section> eit_pf_sections(const MuxPlan& plan, const Service& service, std::int64_t utc);
// The time and date, and the time offset (no local offset: the dish's clock is UTC).
Section tdt_section(std::int64_t utc);
Section tot_section(std::int64_t utc);

// MJD and BCD time as the tables carry it: 16 bits of MJD, then hours, minutes, seconds in BCD.
std::uint64_t mjd_utc(std::int64_t utc);

}  // namespace orv7::sim::ts
