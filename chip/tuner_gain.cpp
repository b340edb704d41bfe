// Tuner gain read-back and the signal-strength figure derived from it. The AGC spreads its gain over
// an RF amplifier, attenuators, baseband amplifiers, a filter gain and a baseband code; the total is
// in hundredths of a dB, and a strong input needs little of it.
#include <algorithm>
#include <array>
#include <cmath>

#include "chip/regio.h"
#include "chip/vx_fe_qz7000_internal.h"

using namespace orv7::chip;

namespace {

std::array<std::int32_t, 256> make_bb_list()
{
    std::array<std::int32_t, 256> list{};
    list[0] = -5000;
    for (int i = 1; i < 256; ++i)
        list[i] = static_cast<std::int32_t>(std::lround(2000.0 * std::log10(i) - 4998.7));
    // The chip's characterisation puts these two codes one step lower than the curve.
    list[102] -= 1;
    list[134] -= 1;
    return list;
}

// Per-step gains (0.01 dB) of three AGC stages, before the band adjustments.
constexpr std::array<std::int32_t, 13> k_stage1 = {0, 245, 266, 268, 270, 285, 298, 295, 283, 285, 285, 300, 300};
constexpr std::array<std::int32_t, 12> k_stage2 = {0, 300, 230, 270, 270, 285, 295, 285, 290, 295, 295, 310};
constexpr std::array<std::int32_t, 14> k_stage3 = {0, 286, 275, 290, 294, 300, 290, 290, 285, 283, 260, 295, 290, 260};

struct BandTables {
    std::array<std::int32_t, 13> stage1 = k_stage1;
    std::array<std::int32_t, 12> stage2 = k_stage2;
    std::int32_t k = 0;
};

// The first stages' steps differ across the IF band; K is the band's gain offset.
BandTables band_tables(std::uint32_t f_mhz)
{
    BandTables t;
    if (f_mhz < 1351) {
        t.stage1[1] = 285, t.stage1[2] = 285, t.stage1[3] = 275;
        t.stage2[2] = 260, t.stage2[3] = 295, t.stage2[4] = 280, t.stage2[11] = 320;
        t.k = 1300;
    } else if (f_mhz < 1751) {
        t.stage1[2] = 265, t.stage1[3] = 270, t.stage1[11] = 325;
        t.stage2[4] = 268;
        t.k = 1200;
    } else {
        t.stage1[1] = 210, t.stage1[2] = 245, t.stage1[3] = 265;
        t.stage2[2] = 195, t.stage2[3] = 235, t.stage2[4] = 252, t.stage2[11] = 300;
        t.k = 1400;
    }
    return t;
}

// Sum of a stage's steps up to its code. The chip does not produce codes past the table; such a code
// counts as the last entry.
template <std::size_t N>
std::int32_t stage_sum(const std::array<std::int32_t, N>& table, unsigned code)
{
    const std::size_t last = std::min<std::size_t>(code, N - 1);
    std::int32_t sum = 0;
    for (std::size_t i = 0; i <= last; ++i)
        sum += table[i];
    return sum;
}

}  // namespace

const std::array<std::int32_t, 256> bb_list_dBm = make_bb_list();

int vx_fe_tn_get_gain_qz7000(vx_fe_qz7k_handle* h, std::int32_t* gain)
{
    const std::uint8_t r5a = tn_read(h, tn::k_agc_a);
    const std::uint8_t r5f = tn_read(h, tn::k_agc_b);
    const std::uint8_t r3f = tn_read(h, tn::k_agc_c);
    const std::uint8_t r77 = tn_read(h, tn::k_agc_d);
    const std::uint8_t r76 = tn_read(h, tn::k_agc_e);
    const unsigned a = r5a & 0x0f;
    const unsigned b = r5f & 0x0f;
    const std::int32_t c = (r3f >> 4) & 0x07;
    const unsigned d = r77 >> 4;
    const std::int32_t e_hi = (r76 & 0x3f) >> 2;
    const std::int32_t e_lo = r76 & 0x03;

    const BandTables t = band_tables(h->tn_freq_mhz);
    static constexpr std::array<std::int32_t, 4> k_low_code_bonus = {400, 300, 200, 100};
    const std::int32_t s1 = stage_sum(t.stage1, a) + (a < 4 ? k_low_code_bonus[a] : 0);
    const std::int32_t s2 = stage_sum(t.stage2, b);
    const std::int32_t s3 = stage_sum(k_stage3, d);

    const std::uint8_t n = tn_read(h, tn::k_agc_bb_code);
    *gain = s1 + s2 + s3 + 290 * e_lo + 46 * e_hi - 290 * c - bb_list_dBm[n] - t.k;
    return VX_FE_OK;
}

std::int16_t _vx_fe_tn_strength_from_gain(std::int32_t g, bool locked)
{
    std::int32_t strength = 0;
    if (g >= 8501) {
        strength = locked ? 20 : 0;
    } else if (g >= 6501) {
        const std::int32_t s = (8500 - g) * 3 / 100;
        strength = (s >= 40 || !locked) ? s : s / 2 + 20;
    } else if (g >= 4501) {
        strength = (6500 - g) * 3 / 200 + 60;
    } else {
        strength = (4500 - g) / 500 + 90;
    }
    return static_cast<std::int16_t>(strength);
}

std::int16_t vx_fe_tn_get_signal_strength_qz7000(vx_fe_qz7k_handle* h)
{
    std::int32_t g = 0;
    vx_fe_tn_get_gain_qz7000(h, &g);
    vx_fe_lock_state lock = VX_FE_UNLOCKED;
    vx_fe_dmd_qz7k_get_pure_lock(h, &lock);
    return _vx_fe_tn_strength_from_gain(g, lock == VX_FE_LOCKED);
}
