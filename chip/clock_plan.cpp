// Clock planning. One clock generator, set in the tuner's register space, gives both the demodulator
// master clock (mclk_khz: the unit of the symbol-rate and carrier-offset registers) and the TS master
// clock. Both are chosen so that their harmonics stay clear of the frequency being received; once a
// channel is locked the TS clocks are sized to its payload rate.
#include <array>

#include "chip/regio.h"
#include "chip/vx_fe_qz7000_internal.h"

using namespace orv7::chip;

namespace {

// Demodulator master clocks: clock = 36000 x (N + 32) / 48 with N in tuner reg 0x16; reg 0xa0 tells
// the demodulator which one runs. The three low ones are tried in this order (ties keep the earlier).
struct MasterClock {
    std::uint32_t khz;
    std::uint8_t n;
    std::uint8_t r_a0;
};
constexpr std::array<MasterClock, 3> k_mclk_candidates = {{
    {96000, 0x60, 0x44},
    {93000, 0x5c, 0x42},
    {99000, 0x64, 0x46},
}};
// Symbol rates from 45011 kSym/s up need the fast clock; tuner reg 0x15 bit 1 goes with it.
constexpr MasterClock k_mclk_fast = {110250, 0x73, 0x4e};
constexpr std::uint32_t k_fast_sym_rate_ksps = 45011;

// TS master clocks for serial output, ascending, by the running multiplier N: each entry is
// 36000 x (N + 32) / d for a divider d the generator can take.
constexpr std::array<std::array<std::uint32_t, 8>, 3> xm_list_KHz = {{
    {96000, 102400, 107162, 109714, 115200, 128000, 135529, 144000},  // N = 0x60 (and any other)
    {93000, 99200, 111600, 117473, 124000, 139500, 144000, 148800},   // N = 0x5c
    {99000, 105600, 108000, 110511, 118800, 132000, 144000, 148500},  // N = 0x64
}};

const std::array<std::uint32_t, 8>& xm_row(std::uint8_t n)
{
    if (n == 0x5c)
        return xm_list_KHz[1];
    if (n == 0x64)
        return xm_list_KHz[2];
    return xm_list_KHz[0];
}

// Distance from f to the nearest multiple of clock.
std::uint32_t harmonic_distance(std::uint32_t f, std::uint32_t clock)
{
    const std::uint32_t r = f % clock;
    return r > clock / 2 ? clock - r : r;
}

std::uint8_t r_a0_for(std::uint32_t mclk_khz)
{
    if (mclk_khz == k_mclk_fast.khz)
        return k_mclk_fast.r_a0;
    for (const MasterClock& c : k_mclk_candidates)
        if (c.khz == mclk_khz)
            return c.r_a0;
    return k_mclk_candidates[0].r_a0;
}

// Payload byte rate R = SR x bits per symbol x code rate / 8, written as (mul x SR x b) / div with the
// multiplications first; b is 2 in DVB-S.
struct RateFraction {
    std::uint32_t mul;
    std::uint32_t div;
};

// DVB-S by code rate: 1/2, 2/3, 5/6, 7/8; every other value (3/4 included) counts as 3/4.
constexpr RateFraction k_s_rate_other = {3, 32};
constexpr std::array<RateFraction, 13> k_s_payload = {{
    k_s_rate_other,
    k_s_rate_other,
    k_s_rate_other,
    k_s_rate_other,
    {1, 16},  // 1/2
    k_s_rate_other,
    {2, 24},  // 2/3
    k_s_rate_other,
    k_s_rate_other,
    {5, 48},  // 5/6
    {7, 64},  // 7/8
    k_s_rate_other,
    k_s_rate_other,
}};

// DVB-S2 by code rate; 0, 2/3, 7/8 and anything above 9/10 count as 2/3.
constexpr RateFraction k_s2_rate_other = {2, 24};
constexpr std::array<RateFraction, 13> k_s2_payload = {{
    k_s2_rate_other,
    {1, 32},  // 1/4
    {1, 24},  // 1/3
    {2, 40},  // 2/5
    {1, 16},  // 1/2
    {3, 40},  // 3/5
    k_s2_rate_other,
    {3, 32},  // 3/4
    {4, 40},  // 4/5
    {5, 48},  // 5/6
    k_s2_rate_other,
    {1, 9},   // 8/9
    {9, 80},  // 9/10
}};

std::uint32_t s2_bits_per_symbol(vx_fe_modulation modulation)
{
    switch (modulation) {
    case VX_FE_MOD_8PSK:
        return 3;
    case VX_FE_MOD_16APSK:
        return 4;
    case VX_FE_MOD_32APSK:
        return 5;
    default:
        return 2;
    }
}

std::uint32_t payload_rate_khz(std::uint32_t delivery, const vx_fe_qz7k_channel_info& info, std::uint32_t sr)
{
    const bool s2 = is_dvbs2(delivery);
    const auto& table = s2 ? k_s2_payload : k_s_payload;
    const RateFraction f = info.code_rate < table.size() ? table[info.code_rate] : table[0];
    const std::uint32_t b = s2 ? s2_bits_per_symbol(info.modulation) : 2;
    return f.mul * sr * b / f.div;
}

// Serial output: the TS master clock itself runs at about 9.8 x the byte rate, away from the channel's
// harmonics; reg 0x20 selects the output timing for clocks above 116 MHz.
void plan_serial_clock(vx_fe_qz7k_handle* h, std::uint32_t sr, std::uint32_t payload, std::uint32_t current)
{
    std::uint32_t x = 49 * payload / 5;
    if (sr < k_fast_sym_rate_ksps)
        _vx_fe_dmd_qz7k_select_xm(h, &x, h->tuner_freq_khz / 1000);
    if (x != current)
        change_ts_mclk(h, x);
    _vx_fe_dmd_qz7k_get_ts_mclk(h, &h->ts_serial_mclk_khz);
    dmd_write(h, dmd::k_ts_timing,
              h->ts_serial_mclk_khz < 116001 ? dmd::k_ts_timing_serial : dmd::k_ts_timing_serial_fast);
}

// The serial TS master clock that a later switch to serial output starts from, by the payload rate.
std::uint32_t serial_clock_for(bool s2, std::uint32_t payload)
{
    if (!s2)
        return 46 * payload / 5 <= 72000 ? 72000 : 96000;
    const std::uint32_t w = 49 * payload / 5;
    if (w <= 72000)
        return 72000;
    if (w <= 96000)
        return 96000;
    if (w <= 115200)
        return 115200;
    return 144000;
}

// Parallel outputs: the TS master clock stays; the divide pair brings the byte clock down to at least
// 5 % above the payload rate and never below 6000 kHz.
void plan_parallel_divider(vx_fe_qz7k_handle* h, std::uint32_t payload, std::uint32_t current)
{
    h->ts_serial_mclk_khz = serial_clock_for(is_dvbs2(h->delivery_current), payload);
    std::uint32_t d = 105 * payload / 100;
    if (d < 6000)
        d = 6000;
    const auto [first, second] = ts_divide_pair((current / d) & 0xffff);
    _vx_fe_dmd_qz7k_set_ts_divide_ratio(h, h->delivery_current, first, second);
}

}  // namespace

int _vx_fe_dmd_qz7k_select_mclk(vx_fe_qz7k_handle* h, std::uint32_t freq_mhz)
{
    const bool fast = h->sym_rate_ksps >= k_fast_sym_rate_ksps;
    std::uint8_t n = k_mclk_candidates[0].n;
    if (fast) {
        h->mclk_khz = k_mclk_fast.khz;
        n = k_mclk_fast.n;
    } else {
        // A frequency on a harmonic of every candidate (0 MHz) takes none of them; the generator then
        // runs the first one, and mclk_khz says so, so that the rate and offset registers stay right.
        h->mclk_khz = k_mclk_candidates[0].khz;
        std::uint32_t best = 0;
        for (const MasterClock& c : k_mclk_candidates) {
            const std::uint32_t d = harmonic_distance(freq_mhz, c.khz / 1000);
            if (d > best) {
                best = d;
                h->mclk_khz = c.khz;
                n = c.n;
            }
        }
    }
    dmd_write(h, dmd::k_mclk_select, r_a0_for(h->mclk_khz));
    const std::uint8_t r15 = tn_read(h, tn::k_clockgen_cfg);
    hold_clockgen(h);
    tn_write(h, tn::k_clockgen_cfg,
             static_cast<std::uint8_t>(fast ? (r15 | tn::k_clockgen_fast) : (r15 & ~tn::k_clockgen_fast)));
    tn_write(h, tn::k_clockgen_n, n);
    delay(h, 5);
    release_clockgen(h, fast);
    delay(h, 5);
    return VX_FE_OK;
}

// On entry *xm_khz is the lowest acceptable clock. The first clock of the row from there whose
// harmonics stay further than about 0.74 x SR + 2.2 MHz from the channel is taken; failing that the
// row's highest.
int _vx_fe_dmd_qz7k_select_xm(vx_fe_qz7k_handle* h, std::uint32_t* xm_khz, std::uint32_t freq_mhz)
{
    std::uint32_t sr = 0;
    _vx_fe_dmd_qz7k_get_sym_rate(h, &sr);
    const std::uint32_t clearance = ((sr * 135) / 200 + 2000) * 110 / 100;
    const auto& row = xm_row(tn_read(h, tn::k_clockgen_n));
    const std::uint32_t f = freq_mhz * 1000;
    for (const std::uint32_t c : row) {
        if (c >= *xm_khz && harmonic_distance(f, c) > clearance) {
            *xm_khz = c;
            return VX_FE_OK;
        }
    }
    *xm_khz = row.back();
    return VX_FE_OK;
}

int _vx_fe_dmd_qz7k_set_clock_ratio(vx_fe_qz7k_handle* h)
{
    std::uint32_t sr = 0;
    _vx_fe_dmd_qz7k_get_sym_rate(h, &sr);
    if (sr == 0)
        return VX_FE_ERR_INVALID;  // nothing measured: not locked
    dmd_set_bits(h, 0x9d, 0x08);
    vx_fe_qz7k_channel_info info{};
    vx_fe_dmd_qz7k_get_channel_info(h, &info);
    const std::uint32_t mode = ts_mode_from_fd(dmd_read(h, dmd::k_ts_mode));
    h->ts_out_mode = mode;
    if (!ts_auto_clock(h, mode))
        return VX_FE_OK;

    const std::uint32_t payload = payload_rate_khz(h->delivery_current, info, sr);
    std::uint32_t current = 0;
    _vx_fe_dmd_qz7k_get_ts_mclk(h, &current);
    if (mode == VX_FE_TS_SERIAL)
        plan_serial_clock(h, sr, payload, current);
    else
        plan_parallel_divider(h, payload, current);
    return VX_FE_OK;
}
