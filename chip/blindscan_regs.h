// The demodulator's spectrum-search registers and the bits the blind scan reads, by name (the
// registers with a role outside the scan are in chip/registers.h).
//
// After the search program and the release of the hold, the chip examines the band around the tuner
// and raises reg 0x0d bit 0 when its report is ready. Writing 0x80 to reg 0x9a asks for the report:
// bit 7 reads 1 while the chip prepares it, then bits 4..0 give the number of carriers. Each write of
// 0x20 to reg 0x9a then makes four reads of reg 0x9b return the next carrier: offset bits 7..0, offset
// bits 9..8, rate bits 7..0, rate bits 9..8, both words in units of mclk / 512 (the offset signed).
// Regs 0x95 (bits 7..6) and 0x96 give, in the same unit, how far the next look should move.
#pragma once

#include <cstdint>

#include "chip/registers.h"

namespace orv7::chip::bs {

constexpr std::uint8_t k_status = dmd::k_lock;  // in search mode its bit 0 is the report's
constexpr std::uint8_t k_status_search_ready = 0x01;

constexpr std::uint8_t k_step_high = 0x95;  // bits 7..6: step bits 9..8 (bits 5..0 are search settings)
constexpr std::uint8_t k_step_low = 0x96;

constexpr std::uint8_t k_report = 0x9a;
constexpr std::uint8_t k_report_request_count = 0x80;
constexpr std::uint8_t k_report_request_carrier = 0x20;
constexpr std::uint8_t k_report_busy = 0x80;
constexpr std::uint8_t k_report_count_mask = 0x1f;
constexpr std::uint8_t k_report_data = 0x9b;

// 10-bit words of the report and the step, and their unit: mclk / 512.
constexpr std::uint32_t k_word_mask = 0x3ff;
constexpr std::int32_t k_word_sign = 0x200;
constexpr std::uint32_t k_word_unit_divisor = 512;

// Reg 0x0c bit 2 marks an acquisition already moved once onto a carrier far from where it was sought.
constexpr std::uint8_t k_acq_control = 0x0c;
constexpr std::uint8_t k_acq_reacquired = 0x04;

}  // namespace orv7::chip::bs
