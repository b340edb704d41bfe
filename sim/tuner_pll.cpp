#include "sim/tuner_pll.h"

#include <cmath>
#include <cstdio>

namespace orv7::sim {

namespace {

// A candidate's VCO frequency: its register pair holds N = VCO / (xtal / 27 MHz) - 1024, without bit 0.
double candidate_vco_mhz(std::uint8_t band_reg, std::uint8_t n_reg)
{
    const unsigned n = ((band_reg & 0x0fu) << 9) | (static_cast<unsigned>(n_reg) << 1);
    return (n + 1024.0) * k_tuner_xtal_khz / 27000.0;
}

double distance_to_range(double vco)
{
    if (vco < k_vco_min_mhz)
        return k_vco_min_mhz - vco;
    if (vco > k_vco_max_mhz)
        return vco - k_vco_max_mhz;
    return 0.0;
}

}  // namespace

std::optional<unsigned> divider_of_band(std::uint8_t band_bits)
{
    switch (band_bits & 0x70) {
    case 0x00:
        return 2;
    case 0x10:
        return 3;
    case 0x40:
        return 4;
    case 0x30:
        return 6;
    case 0x60:
        return 8;
    default:
        return std::nullopt;
    }
}

LoDecode decode_lo(std::uint8_t r27, std::uint8_t r28, std::uint8_t r36)
{
    LoDecode d;
    char buf[128];
    if ((r27 & 0x80) == 0) {
        std::snprintf(buf, sizeof buf, "reg 0x27 = 0x%02x has bit 7 clear: the PLL is still in calibration", r27);
        d.problem = buf;
        return d;
    }
    const auto div = divider_of_band(r27);
    if (!div) {
        std::snprintf(buf, sizeof buf, "reg 0x27 = 0x%02x names no VCO band (bits 6:4)", r27);
        d.problem = buf;
        return d;
    }
    d.divider = *div;
    d.k = r36 == 0x0a ? 18 : 27;
    const unsigned nh = ((r27 & 0x0fu) << 8) | r28;
    d.lo_khz = k_tuner_xtal_khz * 2.0 * (nh + 512.0) / d.k / d.divider;
    return d;
}

std::uint8_t vco_band_select(std::uint8_t r27, std::uint8_t r28, std::uint8_t r29, std::uint8_t r2a, VcoChoice choice)
{
    const std::uint8_t band_a = r27 & 0x70;
    const std::uint8_t band_b = r29 & 0x70;
    switch (choice) {
    case VcoChoice::first:
        return band_a;
    case VcoChoice::second:
        return band_b;
    case VcoChoice::by_range:
        break;
    }
    const double da = distance_to_range(candidate_vco_mhz(r27, r28));
    const double db = distance_to_range(candidate_vco_mhz(r29, r2a));
    // The first candidate stands when the VCO reaches it; otherwise the one nearer the VCO's range.
    if (da == 0.0 || da <= db)
        return band_a;
    return band_b;
}

std::uint8_t vco_measure(std::uint8_t r27, std::uint8_t r28, std::uint8_t r3e)
{
    // The VCO counted over a reference window, scaled to a byte; the extra varactor capacitance of
    // reg 0x3e bit 0 slows it by about 1.5 %.
    const double vco = candidate_vco_mhz(r27, r28) * ((r3e & 0x01) ? 0.985 : 1.0);
    return static_cast<std::uint8_t>(static_cast<long>(std::lround(vco / 20.0)) & 0xff);
}

}  // namespace orv7::sim
