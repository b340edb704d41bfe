// The RF tuner: initialisation, wake-up and sleep, local-oscillator PLL with its two candidate divider
// settings, the baseband low-pass filter, and the process-wide slots through which the demodulator
// part reaches the tuner. Tuner registers are reached through tn_set_reg/tn_get_reg, behind the gate.
#include <array>

#include "chip/regio.h"
#include "chip/vx_fe_qz7000_internal.h"

using namespace orv7::chip;

int (*vx_fe_tn_set_tuner)(vx_fe_qz7k_handle*, std::uint32_t, std::uint32_t, std::uint32_t) = nullptr;
int (*vx_fe_tn_get_offset)(vx_fe_qz7k_handle*) = nullptr;
int (*vx_fe_tn_get_gain)(vx_fe_qz7k_handle*, std::int32_t*) = nullptr;
int (*vx_fe_tn_sleep)(vx_fe_qz7k_handle*) = nullptr;
int (*vx_fe_tn_wake_up)(vx_fe_qz7k_handle*) = nullptr;
int (*vx_fe_tn_cal_offset)(vx_fe_qz7k_handle*) = nullptr;

namespace {

constexpr vx_fe_reg_pair k_tuner_init[] = {
    {0x10, 0xfb}, {0x24, 0x38}, {0x11, 0x0a}, {0x12, 0x00}, {0x2b, 0x1c}, {0x44, 0x48}, {0x54, 0x24},
    {0x55, 0x06}, {0x59, 0x00}, {0x5b, 0x4c}, {0x60, 0x8b}, {0x61, 0xf4}, {0x65, 0x07}, {0x6d, 0x6f},
    {0x6e, 0x31}, {0x3c, 0xf3}, {0x37, 0x0f}, {0x48, 0x28}, {0x49, 0xd8}, {0x70, 0x66}, {0x71, 0xcf},
    {0x72, 0x81}, {0x73, 0xa7}, {0x74, 0x4f}, {0x75, 0xfc},
};

// The local oscillator runs at f x divider; each frequency range offers two candidate settings, A and B,
// and the VCO's own band measurement (reg 0x83) decides between them.
struct PllSetting {
    std::uint32_t div;
    std::uint8_t band;
};
struct PllRow {
    std::uint32_t min_mhz;
    PllSetting a;
    PllSetting b;
};
constexpr std::array<PllRow, 8> k_pll_rows = {{
    {1550, {2, 0x00}, {2, 0x00}},
    {1380, {3, 0x10}, {2, 0x00}},
    {1070, {3, 0x10}, {3, 0x10}},
    {1000, {3, 0x10}, {4, 0x40}},
    {775, {4, 0x40}, {4, 0x40}},
    {700, {6, 0x30}, {4, 0x40}},
    {520, {6, 0x30}, {6, 0x30}},
    {0, {8, 0x60}, {8, 0x60}},
}};

const PllRow& pll_row(std::uint32_t f_mhz)
{
    for (const PllRow& row : k_pll_rows)
        if (f_mhz >= row.min_mhz)
            return row;
    return k_pll_rows.back();
}

// Starts one VCO calibration measurement with the given reg 0x3e setting and returns its result.
std::uint8_t pll_measure(vx_fe_qz7k_handle* h, std::uint8_t r3e)
{
    tn_write(h, tn::k_vco_setting, r3e);
    tn_write(h, 0x08, 0x2f);
    tn_write(h, 0x08, 0x3f);
    tn_write(h, 0x09, 0x10);
    tn_write(h, 0x09, 0x00);
    _vx_sleep(2);
    return tn_read(h, tn::k_vco_count);
}

}  // namespace

int vx_fe_tn_set_freq_qz7000(vx_fe_qz7k_handle* h, std::uint32_t freq_khz, std::uint32_t sym_rate_ksps,
                             std::uint32_t lpf_extra_khz)
{
    const std::uint32_t freq_mhz = (freq_khz + 500) / 1000;
    h->tn_lpf_extra_khz = lpf_extra_khz;
    vx_fe_tn_set_tuner_qz7000(h, freq_mhz, sym_rate_ksps);
    return VX_FE_OK;  // the slot's callers cannot see tuner bus failures
}

int vx_fe_tn_set_tuner_qz7000(vx_fe_qz7k_handle* h, std::uint32_t freq_mhz, std::uint32_t sym_rate_ksps)
{
    h->tn_freq_mhz = freq_mhz;
    h->tn_sym_rate_ksps = sym_rate_ksps;
    _vx_fe_tn_set_pll_freq_qz7000(h);
    _vx_fe_tn_set_bb_qz7000(h);
    tn_write(h, tn::k_start, tn::k_start_pulse);
    return tn_write(h, tn::k_start, 0x00);
}

int vx_fe_tn_get_tuner_freq_offset_qz7000(vx_fe_qz7k_handle* /*h*/)
{
    return 0;  // this tuner reports no frequency error
}

int vx_fe_tn_init_qz7000(vx_fe_qz7k_handle* h)
{
    // The tuner stays at the address the board strap gave it (found by the reset): moving it back to
    // 0x21 would leave a strapped board's tuner unreachable from here on.
    h->tn_ready = 1;
    h->tn_xtal_khz = 27000;
    h->tn_spare_b = 0xce;
    h->tn_spare_a = 0;
    h->tn_variant_a = 0;
    h->tn_variant_b = 0;
    vx_fe_tn_wakeup_qz7000(h);
    int status = 0;
    for (const vx_fe_reg_pair& p : k_tuner_init)
        status = tn_write(h, p.reg, p.value);
    return status;
}

int vx_fe_tn_wakeup_qz7000(vx_fe_qz7k_handle* h)
{
    tn_set_bits(h, tn::k_clockgen_ctrl, tn::k_clockgen_ctrl_ref);
    _vx_sleep(1);
    tn_set_bits(h, tn::k_enable, tn::k_enable_on);
    tn_write(h, tn::k_rf_power, tn::k_rf_power_on);
    _vx_sleep(10);
    return VX_FE_OK;
}

int vx_fe_tn_sleep_qz7000(vx_fe_qz7k_handle* h)
{
    tn_write(h, tn::k_rf_power, tn::k_rf_power_off);
    tn_clear_bits(h, tn::k_enable, tn::k_enable_on);
    tn_clear_bits(h, tn::k_clockgen_ctrl, tn::k_clockgen_ctrl_ref);
    _vx_sleep(1);
    return VX_FE_OK;
}

int _vx_fe_tn_set_pll_freq_qz7000(vx_fe_qz7k_handle* h)
{
    const std::uint32_t f = h->tn_freq_mhz;
    const std::uint32_t ref = h->tn_xtal_khz;

    tn_write(h, tn::k_pll_ref, 0x13);
    tn_write(h, 0x31, 0x00);
    tn_write(h, 0x2c, 0x02);

    const PllRow& row = pll_row(f);
    const std::uint32_t na = f * 27000 * row.a.div / ref - 1024;
    const std::uint32_t nb = f * 27000 * row.b.div / ref - 1024;
    tn_write(h, tn::k_pll_a_band, static_cast<std::uint8_t>(row.a.band + ((na >> 9) & 0x0f)));
    tn_write(h, tn::k_pll_a_n, static_cast<std::uint8_t>((na >> 1) & 0xff));
    tn_write(h, tn::k_pll_b_band, static_cast<std::uint8_t>(row.b.band + ((nb >> 9) & 0x0f)));
    tn_write(h, tn::k_pll_b_n, static_cast<std::uint8_t>((nb >> 1) & 0xff));

    tn_write(h, 0x2f, 0xf5);
    tn_write(h, 0x30, 0x05);
    tn_write(h, 0x08, 0x1f);
    tn_write(h, 0x08, 0x3f);
    tn_write(h, 0x09, 0x20);
    tn_write(h, 0x09, 0x00);

    const std::uint8_t m1 = pll_measure(h, 0x11);
    const std::uint8_t m2 = pll_measure(h, 0x10);
    if (m2 < m1)
        tn_write(h, tn::k_vco_setting, 0x11);
    _vx_sleep(5);

    tn_write(h, 0x2d, tn_read(h, 0x2d));
    tn_write(h, 0x2e, tn_read(h, 0x2e));

    // Setting A stands when the VCO band the chip settled in (reg 0x83) is the one A asked for.
    const std::uint8_t r27 = tn_read(h, tn::k_pll_a_band);
    const std::uint8_t r83 = tn_read(h, tn::k_vco_band);
    const bool use_a = (r27 & tn::k_pll_band_bits) == (r83 & tn::k_pll_band_bits);
    const PllSetting chosen = use_a ? row.a : row.b;
    std::uint32_t nh = (use_a ? na : nb) >> 1;
    std::uint32_t k = 27;
    if (chosen.div == 3 || chosen.div == 6) {
        tn_write(h, tn::k_pll_ref, tn::k_pll_ref_18mhz);  // for dividers 3 and 6
        nh = (f * 18000 * chosen.div / ref - 1024) >> 1;
        k = 18;
    }
    tn_write(h, tn::k_pll_a_band,
             static_cast<std::uint8_t>(tn::k_pll_final | (chosen.band & tn::k_pll_band_bits) | ((nh >> 8) & 0x0f)));
    tn_write(h, tn::k_pll_a_n, static_cast<std::uint8_t>(nh & 0xff));
    tn_write(h, tn::k_pll_b_band, 0x80);
    tn_write(h, 0x31, 0x03);
    const int status = tn_write(h, 0x3b, chosen.div == 3 ? 0xce : 0x8a);
    h->tn_pll_freq_khz = (ref * 2 * (nh + 512)) / k / chosen.div;
    return status;
}

int _vx_fe_tn_set_bb_qz7000(vx_fe_qz7k_handle* h)
{
    const std::uint32_t s = h->tn_sym_rate_ksps;
    std::uint32_t bw = ((s * 9) >> 1) / 7 + h->tn_lpf_extra_khz + 2000;
    if (bw > 43000)
        bw = 43000;
    if (bw < 6000)
        bw = 6000;
    return tn_write(h, tn::k_bb_filter, static_cast<std::uint8_t>((bw / 1000) & 0xff));
}
