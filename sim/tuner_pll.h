// The tuner's local oscillator. The PLL runs a VCO at LO x divider; the driver offers two candidate
// settings (A in regs 0x27/0x28, B in regs 0x29/0x2a), the VCO's band calibration reports in reg 0x83
// which one the VCO can reach, and the final setting (reg 0x27 with bit 7 set, reg 0x28, and the
// comparison clock in reg 0x36) is decoded here into the LO frequency: the inverse of the tuning
// formula LO = xtal x 2 x (Nh + 512) / K / divider.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orv7::sim {

inline constexpr double k_tuner_xtal_khz = 27000.0;

// How the VCO's band calibration chooses between the two candidate settings. A real chip chooses by its
// VCO's tuning range (by_range); the other two stand for chips at the corners of the process whose VCO
// always lands on the first or the second candidate, so a test can drive both.
enum class VcoChoice { by_range, first, second };

// Range the VCO tunes over (MHz) in this model: the dividers' rows put the VCO between about 2.8 and
// 4.65 GHz; the usable range of a typical part is narrower, which is why two candidates are offered.
inline constexpr double k_vco_min_mhz = 3000.0;
inline constexpr double k_vco_max_mhz = 4500.0;

// The LO divider for a VCO band code (bits 6:4 of reg 0x27).
std::optional<unsigned> divider_of_band(std::uint8_t band_bits);

struct LoDecode {
    double lo_khz = 0;
    unsigned divider = 0;
    unsigned k = 0;
    std::string problem;  // empty when the setting is valid
};

// Decodes the final PLL setting: reg 0x27 (bit 7 set, band code in 6:4, Nh bits 11:8), reg 0x28 (Nh bits
// 7:0) and reg 0x36 (0x0a: 18 MHz comparison clock, K = 18; otherwise K = 27).
LoDecode decode_lo(std::uint8_t r27, std::uint8_t r28, std::uint8_t r36);

// The band calibration: bits 6:4 of reg 0x83, the band code of the candidate the VCO settles on.
std::uint8_t vco_band_select(std::uint8_t r27, std::uint8_t r28, std::uint8_t r29, std::uint8_t r2a, VcoChoice choice);

// The VCO frequency count the driver compares for its two capacitor settings (reg 0x42, reg 0x3e bit 0).
std::uint8_t vco_measure(std::uint8_t r27, std::uint8_t r28, std::uint8_t r3e);

// Baseband low-pass filter: reg 0x40 is the one-sided cut-off in whole MHz; the filter has 6 to 43.
inline constexpr unsigned k_filter_min_mhz = 6;
inline constexpr unsigned k_filter_max_mhz = 43;

}  // namespace orv7::sim
