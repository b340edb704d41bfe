#include "sim/tuner_agc.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace orv7::sim {

namespace {

// Per-step gains (0.01 dB) of the three switched stages; the first two differ over the IF band, and
// each band has its own offset K (the gain the chain has with every stage at its lowest step).
constexpr std::array<std::int32_t, 13> k_stage1 = {0, 245, 266, 268, 270, 285, 298, 295, 283, 285, 285, 300, 300};
constexpr std::array<std::int32_t, 12> k_stage2 = {0, 300, 230, 270, 270, 285, 295, 285, 290, 295, 295, 310};
constexpr std::array<std::int32_t, 14> k_stage3 = {0, 286, 275, 290, 294, 300, 290, 290, 285, 283, 260, 295, 290, 260};
// The LNA's lowest four steps carry extra gain.
constexpr std::array<std::int32_t, 4> k_stage1_low_bonus = {400, 300, 200, 100};

struct Band {
    std::array<std::int32_t, 13> stage1 = k_stage1;
    std::array<std::int32_t, 12> stage2 = k_stage2;
    std::int32_t k = 0;
};

Band band_at(double lo_mhz)
{
    Band t;
    if (lo_mhz < 1351) {
        t.stage1[1] = 285, t.stage1[2] = 285, t.stage1[3] = 275;
        t.stage2[2] = 260, t.stage2[3] = 295, t.stage2[4] = 280, t.stage2[11] = 320;
        t.k = 1300;
    } else if (lo_mhz < 1751) {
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

template <std::size_t N>
std::int32_t sum_to(const std::array<std::int32_t, N>& table, unsigned code)
{
    std::int32_t s = 0;
    for (std::size_t i = 0; i <= std::min<std::size_t>(code, N - 1); ++i)
        s += table[i];
    return s;
}

std::int32_t stage1_gain(const Band& b, unsigned a)
{
    return sum_to(b.stage1, a) + (a < 4 ? k_stage1_low_bonus[a] : 0);
}

// The baseband amplifier's gain for code n (0.01 dB, as a loss the chain subtracts): 20 dB per decade
// of the code, with two codes of the characterisation one step off the curve.
std::array<std::int32_t, 256> make_baseband_curve()
{
    std::array<std::int32_t, 256> t{};
    t[0] = -5000;
    for (unsigned n = 1; n < 256; ++n)
        t[n] = static_cast<std::int32_t>(std::lround(2000.0 * std::log10(n) - 4998.7));
    t[102] -= 1;
    t[134] -= 1;
    return t;
}

std::int32_t baseband_curve(unsigned n)
{
    static const std::array<std::int32_t, 256> curve = make_baseband_curve();
    return curve[n & 0xff];
}

}  // namespace

std::int32_t agc_gain_centi_db(const AgcCodes& c, double lo_mhz)
{
    const Band b = band_at(lo_mhz);
    return stage1_gain(b, c.a) + sum_to(b.stage2, c.b) + sum_to(k_stage3, c.d) + 290 * c.e_lo + 46 * c.e_hi -
           290 * c.c - baseband_curve(c.n) - b.k;
}

AgcCodes distribute_gain(double total_db, double wideband_dbm, double lo_mhz)
{
    const Band band = band_at(lo_mhz);
    const std::int32_t total = static_cast<std::int32_t>(std::lround(total_db * 100.0));
    AgcCodes c;

    // RF stages: as much gain as the wideband power allows, leaving at least 10 dB to the baseband.
    const std::int32_t rf_budget = std::min<std::int32_t>(
        static_cast<std::int32_t>(std::lround((k_rf_output_limit_dbm - wideband_dbm) * 100.0)), total + band.k - 1000);
    for (unsigned a = 12;; --a) {
        if (stage1_gain(band, a) <= rf_budget || a == 0) {
            c.a = static_cast<std::uint8_t>(a);
            break;
        }
    }
    for (unsigned b = 11;; --b) {
        if (sum_to(band.stage2, b) <= rf_budget - stage1_gain(band, c.a) || b == 0) {
            c.b = static_cast<std::uint8_t>(b);
            break;
        }
    }

    // Baseband: the mixer amplifier as coarse as it goes while leaving at least 3 dB to the finer
    // stages; then the filter gain and the attenuator that let the baseband code land nearest the gain
    // still wanted, the code as high as possible, where its steps are finest.
    constexpr std::int32_t k_fine_floor = 300;
    std::int32_t rest = total + band.k - stage1_gain(band, c.a) - sum_to(band.stage2, c.b);
    for (unsigned d = 13;; --d) {
        if (rest - sum_to(k_stage3, d) >= k_fine_floor || d == 0) {
            c.d = static_cast<std::uint8_t>(d);
            break;
        }
    }
    rest -= sum_to(k_stage3, c.d);
    std::int32_t best_err = INT32_MAX;
    for (std::uint8_t atten = 0; atten <= 7; ++atten) {
        for (std::uint8_t lo = 0; lo <= 3; ++lo) {
            for (std::uint8_t hi = 0; hi <= 15; ++hi) {
                const std::int32_t left = rest - 290 * lo - 46 * hi + 290 * atten;
                // The baseband code whose gain, -curve(n), is nearest what is left.
                const long centre = std::lround(std::pow(10.0, (4998.7 - left) / 2000.0));
                for (long n = centre - 1; n <= centre + 1; ++n) {
                    const auto code = static_cast<unsigned>(std::clamp<long>(n, 1, 255));
                    const std::int32_t err = std::abs(-baseband_curve(code) - left);
                    if (err < best_err || (err == best_err && code > c.n)) {
                        best_err = err;
                        c.c = atten, c.e_lo = lo, c.e_hi = hi, c.n = static_cast<std::uint8_t>(code);
                    }
                }
            }
        }
    }
    return c;
}

}  // namespace orv7::sim
