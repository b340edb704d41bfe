// Channel acquisition: tuning one transponder (connect) and programming the demodulator for DVB-S or
// DVB-S2 (set_demod, also used by the lock supervisor when it switches standard). Connect returns as
// soon as the chip is programmed; the lock supervisor finishes the work through the handle's flags.
#include <array>

#include "chip/regio.h"
#include "chip/vx_fe_qz7000_internal.h"

using namespace orv7::chip;

namespace {

// DVB-S acquisition program. Regs 0x70..0x73 take five coefficient sets through the same window, so
// they recur and every occurrence is written.
constexpr std::array<vx_fe_reg_pair, 81> qz7000_reg_tbl_dvbs = {{
    {0x23, 0x07}, {0x08, 0x03}, {0x0c, 0x02}, {0x20, 0x00}, {0x21, 0x54}, {0x25, 0x82}, {0x27, 0x31}, {0x30, 0x08},
    {0x31, 0x40}, {0x32, 0x32}, {0x33, 0x35}, {0x35, 0xff}, {0x3a, 0x00}, {0x37, 0x10}, {0x38, 0x10}, {0x39, 0x02},
    {0x42, 0x60}, {0x4a, 0x80}, {0x4b, 0x04}, {0x4d, 0x91}, {0x5d, 0xc8}, {0x50, 0x36}, {0x51, 0x36}, {0x52, 0x36},
    {0x53, 0x36}, {0x63, 0x0f}, {0x64, 0x30}, {0x65, 0x40}, {0x68, 0x26}, {0x69, 0x4c}, {0x70, 0x20}, {0x71, 0x70},
    {0x72, 0x04}, {0x73, 0x00}, {0x70, 0x40}, {0x71, 0x70}, {0x72, 0x04}, {0x73, 0x00}, {0x70, 0x60}, {0x71, 0x70},
    {0x72, 0x04}, {0x73, 0x00}, {0x70, 0x80}, {0x71, 0x70}, {0x72, 0x04}, {0x73, 0x00}, {0x70, 0xa0}, {0x71, 0x70},
    {0x72, 0x04}, {0x73, 0x00}, {0x70, 0x1f}, {0x76, 0x38}, {0x77, 0xa6}, {0x78, 0x0c}, {0x79, 0x80}, {0x7f, 0x14},
    {0x7c, 0x00}, {0xae, 0x82}, {0x80, 0x64}, {0x81, 0x66}, {0x82, 0x44}, {0x85, 0x04}, {0xcd, 0xf4}, {0x90, 0x33},
    {0xbe, 0x00}, {0xc0, 0x08}, {0xc3, 0x10}, {0xc4, 0x08}, {0xc5, 0xf0}, {0xc6, 0xff}, {0xc7, 0x00}, {0xc8, 0x1a},
    {0xc9, 0x80}, {0xe0, 0xf8}, {0xe6, 0x8b}, {0xd0, 0x40}, {0xf8, 0x20}, {0xfa, 0x0f}, {0x00, 0x00}, {0xbd, 0x01},
    {0xb8, 0x00},
}};

// DVB-S2 acquisition program.
constexpr std::array<vx_fe_reg_pair, 84> qz7000_reg_tbl_dvbs2 = {{
    {0x23, 0x07}, {0x08, 0x07}, {0x0c, 0x02}, {0x20, 0x00}, {0x21, 0x54}, {0x25, 0x82}, {0x27, 0x31}, {0x30, 0x08},
    {0x32, 0x32}, {0x33, 0x35}, {0x35, 0xff}, {0x3a, 0x00}, {0x37, 0x10}, {0x38, 0x10}, {0x39, 0x02}, {0x42, 0x60},
    {0x4a, 0x80}, {0x4b, 0x04}, {0x4d, 0x91}, {0x5d, 0xc8}, {0x50, 0x36}, {0x51, 0x36}, {0x52, 0x36}, {0x53, 0x36},
    {0x63, 0x0f}, {0x64, 0x10}, {0x65, 0x20}, {0x68, 0x46}, {0x69, 0xcd}, {0x70, 0x20}, {0x71, 0x70}, {0x72, 0x04},
    {0x73, 0x00}, {0x70, 0x40}, {0x71, 0x70}, {0x72, 0x04}, {0x73, 0x00}, {0x70, 0x60}, {0x71, 0x70}, {0x72, 0x04},
    {0x73, 0x00}, {0x70, 0x80}, {0x71, 0x70}, {0x72, 0x04}, {0x73, 0x00}, {0x70, 0xa0}, {0x71, 0x70}, {0x72, 0x04},
    {0x73, 0x00}, {0x70, 0x1f}, {0x76, 0x38}, {0x77, 0xa6}, {0x78, 0x0c}, {0x79, 0x80}, {0x7f, 0x14}, {0x85, 0x08},
    {0xcd, 0xf4}, {0x90, 0x33}, {0x86, 0x00}, {0x87, 0x0f}, {0x89, 0x00}, {0x8b, 0x44}, {0x8c, 0x66}, {0x9d, 0xc1},
    {0x8a, 0x10}, {0xad, 0x40}, {0xbe, 0x00}, {0xc0, 0x08}, {0xc1, 0x10}, {0xc2, 0x08}, {0xc3, 0x10}, {0xc4, 0x08},
    {0xc5, 0xf0}, {0xc6, 0xff}, {0xc7, 0x00}, {0xc8, 0x1a}, {0xc9, 0x80}, {0xca, 0x23}, {0xcb, 0x24}, {0xcc, 0xf4},
    {0xce, 0x74}, {0x00, 0x00}, {0xbd, 0x01}, {0xb8, 0x00},
}};

// Tunes through the single-cable router or directly. Returns how far the frequency the router reached
// lies from the one asked for (kHz); direct tuning reaches it exactly.
std::int32_t tune(vx_fe_qz7k_handle* h, std::uint32_t freq_khz, std::uint32_t sym_rate_ksps, std::uint32_t shift_khz,
                  decltype(vx_fe_tn_set_tuner) set_tuner)
{
    if (h->unicable_enabled != 1) {
        set_tuner(h, freq_khz, sym_rate_ksps, shift_khz);
        return 0;
    }
    std::uint32_t reached = freq_khz;
    vx_fe_unicable_set_tuner(h, freq_khz, sym_rate_ksps, &reached, h->unicable_ub, h->unicable_bank,
                             h->unicable_ub_freq_mhz);
    return static_cast<std::int32_t>(reached - freq_khz);
}

// A channel's timing loop: reg 0xc8 sets its bandwidth by symbol rate.
vx_fe_timing_loop channel_timing_loop(std::uint32_t sym_rate_ksps)
{
    const std::uint8_t bandwidth = sym_rate_ksps <= 3000 ? 0x20 : sym_rate_ksps <= 10000 ? 0x10 : 0x06;
    return {.rc8 = bandwidth, .rc4 = 0x08, .rc7 = 0x00};
}

constexpr vx_fe_demod_program k_channel_program = {
    .dvbs = qz7000_reg_tbl_dvbs.data(),
    .dvbs_count = qz7000_reg_tbl_dvbs.size(),
    .dvbs2 = qz7000_reg_tbl_dvbs2.data(),
    .dvbs2_count = qz7000_reg_tbl_dvbs2.size(),
    .timing_loop = channel_timing_loop,
    .channel = true,
};

// The register bank of the standard; the output mode, read as the bank is chosen.
std::uint32_t select_bank(vx_fe_qz7k_handle* h, bool s2)
{
    dmd_assign_bits(h, dmd::k_ctrl, dmd::k_ctrl_s2_bank, s2);
    const std::uint32_t ts_mode = ts_mode_from_fd(dmd_read(h, dmd::k_ts_mode));
    h->ts_out_mode = ts_mode;
    return ts_mode;
}

// The DVB-S2 flag (reg 0xfd bit 7) and the output settings that follow the delivery mode; a channel
// writes reg 0x33 before regs 0x25 and 0xc9, a candidate after them.
void set_delivery_outputs(vx_fe_qz7k_handle* h, bool s2, bool channel)
{
    std::uint8_t fd = dmd_read(h, dmd::k_ts_mode);
    fd = static_cast<std::uint8_t>(s2 ? (fd | dmd::k_ts_mode_s2) : (fd & ~dmd::k_ts_mode_s2));
    dmd_write(h, dmd::k_ts_mode, fd);
    dmd_assign_bits(h, 0xca, 0x01, (fd & 0x08) != 0);
    if (channel)
        dmd_write(h, 0x33, 0x99);
    dmd_set_bits(h, 0x25, 0x08);
    dmd_set_bits(h, 0xc9, 0x08);
    if (!channel)
        dmd_write(h, 0x33, 0x99);
}

}  // namespace

int _vx_fe_dmd_qz7k_program_demod(vx_fe_qz7k_handle* h, const vx_fe_demod_program& p, std::uint32_t sym_rate_ksps,
                                  std::uint32_t delivery)
{
    const bool s2 = is_dvbs2(delivery);
    const auto table = [&] {
        return s2 ? _vx_fe_dmd_qz7k_init_reg(h, p.dvbs2, p.dvbs2_count)
                  : _vx_fe_dmd_qz7k_init_reg(h, p.dvbs, p.dvbs_count);
    };
    int result = p.channel ? 0 : table();
    const std::uint32_t ts_mode = select_bank(h, s2);
    if (p.channel)
        result = table();

    dmd_assign_bits(h, dmd::k_spectrum, dmd::k_spectrum_invert, h->spectrum_invert != 0);
    dmd_assign_bits(h, dmd::k_demod_opt, dmd::k_demod_opt_board_4, h->r30_bit4_set != 0);
    dmd_assign_bits(h, dmd::k_io, dmd::k_io_dvbs, !s2);
    if (p.channel) {
        load_s2_low_rate_loop(h, delivery, sym_rate_ksps);
        change_ts_mclk(h, channel_ts_mclk(h, ts_mode, sym_rate_ksps, delivery));
        dmd_set_bits(h, 0x9d, 0x08);
    }
    dmd_set_bits(h, dmd::k_demod_opt, 0x80);
    set_tuning_divider(h, ts_mode, delivery);
    set_delivery_outputs(h, s2, p.channel);

    const vx_fe_timing_loop loop = p.timing_loop(sym_rate_ksps);
    dmd_write(h, 0xc3, 0x08);
    dmd_write(h, 0xc8, loop.rc8);
    dmd_write(h, 0xc4, loop.rc4);
    dmd_write(h, 0xc7, loop.rc7);
    _vx_fe_dmd_qz7k_set_sym_rate(h, sym_rate_ksps);
    dmd_clear_bits(h, dmd::k_cci_ctrl, dmd::k_cci_off);  // cancellation on until checked
    dmd_clear_bits(h, 0x76, 0x80);
    return result;
}

int _vx_fe_dmd_qz7k_set_demod(vx_fe_qz7k_handle* h, std::uint32_t sym_rate_ksps, std::uint32_t delivery)
{
    return _vx_fe_dmd_qz7k_program_demod(h, k_channel_program, sym_rate_ksps, delivery);
}

int vx_fe_dmd_qz7k_connect(vx_fe_qz7k_handle* h, std::uint32_t freq_mhz, std::uint32_t sym_rate_ksps,
                           std::uint32_t delivery)
{
    if (h == nullptr)
        return VX_FE_ERR_NULL_HANDLE;
    const auto set_tuner = load_shared(vx_fe_tn_set_tuner);
    const auto get_offset = load_shared(vx_fe_tn_get_offset);
    if (set_tuner == nullptr || get_offset == nullptr)
        return VX_FE_ERR_NO_CALLBACK;

    h->sym_rate_ksps = sym_rate_ksps;
    h->delivery_request = delivery;
    h->locked_once = 0;
    h->s2_restart_done = 0;
    h->cci_check_pending = 1;
    h->spectrum_invert = h->iq_inverted ^ h->unicable_enabled;

    const std::uint32_t ts_mode = ts_mode_from_fd(dmd_read(h, dmd::k_ts_mode));
    h->ts_out_mode = ts_mode;
    if (ts_auto_clock(h, ts_mode))
        h->clock_ratio_pending = 1;
    if (h->offset_limit_enabled != 0)
        release_demod_if_held(h);

    h->delivery_current = delivery == VX_FE_MODE_AUTO ? std::uint32_t{VX_FE_MODE_DVBS} : delivery;
    const std::uint32_t shift = sym_rate_ksps < k_low_rate_ksps && h->unicable_enabled == 0 ? k_low_rate_shift_khz : 0;
    const std::uint32_t freq_khz = freq_mhz * 1000 + shift;
    h->tuner_freq_khz = freq_khz;

    // The master clock is chosen for the frequency on the dish side, before a single-cable router
    // moves the tuner to its user band.
    change_clocks(h, freq_khz, channel_ts_mclk(h, ts_mode, sym_rate_ksps, delivery));

    const std::int32_t delta = tune(h, freq_khz, sym_rate_ksps, shift, set_tuner);
    hold_demod(h);
    _vx_fe_dmd_qz7k_set_demod(h, sym_rate_ksps, h->delivery_current);
    _vx_fe_dmd_qz7k_set_carrier_offset(h, get_offset(h) + static_cast<std::int32_t>(shift) + delta);
    release_demod(h);
    return VX_FE_OK;
}
