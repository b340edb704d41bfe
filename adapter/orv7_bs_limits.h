// What bs_ctrl accepts and bs_info can hold: the blind scan's control-file interface in numbers. Kept
// apart from orv7_drv.h, so that a user-space scanner and the tests can read them without the driver.
#pragma once

#include <cstdint>

// A start line's frequency range (IF, MHz): the tuner's range.
inline constexpr std::uint32_t ORV7_BS_FREQ_MIN_MHZ = 950;
inline constexpr std::uint32_t ORV7_BS_FREQ_MAX_MHZ = 2150;
// A start line's symbol-rate range (MSym/s): what the demodulator's search can find.
inline constexpr std::uint32_t ORV7_BS_SR_MIN_MSPS = 1;
inline constexpr std::uint32_t ORV7_BS_SR_MAX_MSPS = 45;
// Entries of the results table that bs_info reads; a scan that finds more keeps this many.
inline constexpr int ORV7_BS_MAX_RESULTS = 200;
