// Transport-stream output: the three interface modes and their encoding in reg 0xfd, the TS master
// clock of the clock generator (whose settings live in the tuner's register space), and the divide
// pair between that clock and the parallel byte clock.
#include <array>

#include "chip/regio.h"
#include "chip/vx_fe_qz7000_internal.h"

using namespace orv7::chip;

namespace {

// The clock generator multiplies a 36 MHz reference by N + 32 and divides by the sum of up to four
// stage counts; a count nibble of 0 stands for 16.
constexpr std::uint32_t k_gen_ref_khz = 36000;

std::uint32_t stage_count(unsigned nibble) { return nibble == 0 ? 16 : nibble; }

std::uint32_t clock_multiplier(std::uint8_t r15, std::uint8_t r16)
{
    return (static_cast<std::uint32_t>(r15 & tn::k_clockgen_n8) << 8) + r16;
}

struct StageSplit {
    std::uint32_t stages;  // 2, 3 or 4
    std::uint32_t c1, c2, c3, c4;
};

StageSplit split_divider(std::uint32_t d, bool serial)
{
    if (d <= 32)
        return {2, d / 2, d - d / 2, 0, 0};
    if (d >= 65)
        return {4, 16, 16, 16, 16};
    if (serial && d <= 34)
        return {3, 11, d - 22, 11, 0};
    if (!serial && d <= 48) {
        const std::uint32_t c3 = d / 3;
        const std::uint32_t c1 = (d - c3) / 2;
        return {3, c1, d - c3 - c1, c3, 0};
    }
    const std::uint32_t c3 = d / 4;
    const std::uint32_t c1 = (d - c3) / 3;
    const std::uint32_t c2 = (d - c3 - c1) / 2;
    return {4, c1, c2, c3, d - c3 - c1 - c2};
}

// Counts below the stage's minimum are raised to it: 9 in the parallel modes, 8 in serial mode.
std::uint8_t count_nibble(std::uint32_t count, bool serial)
{
    const std::uint32_t floor = serial ? 8 : 9;
    if (count >= 1 && count < floor)
        count = floor;
    return static_cast<std::uint8_t>(count & 0x0f);
}

struct DividePairs {
    std::uint32_t s_first, s_second, s2_first, s2_second;
};

// Initial divide pairs of both delivery banks by mode and parallel clock selection.
DividePairs initial_pairs(std::uint32_t mode, std::uint32_t sel)
{
    if (mode == VX_FE_TS_SLOW_PARALLEL)
        return {6, 6, 8, 8};
    if (mode != VX_FE_TS_PARALLEL)
        return {0, 0, 0, 0};
    switch (sel) {
    case 1:
        return {4, 4, 6, 6};
    case 2:
        return {3, 3, 5, 4};
    case 3:
        return {3, 2, 4, 4};
    case 4:
        return {2, 2, 3, 3};
    default:
        return {2, 2, 2, 2};
    }
}

}  // namespace

int _vx_fe_dmd_qz7k_get_ts_mclk(vx_fe_qz7k_handle* h, std::uint32_t* clock_khz)
{
    const std::uint8_t r15 = tn_read(h, tn::k_clockgen_cfg);
    const std::uint8_t r16 = tn_read(h, tn::k_clockgen_n);
    const std::uint8_t r1d = tn_read(h, tn::k_clockgen_stages);
    const std::uint8_t r1e = tn_read(h, tn::k_clockgen_counts_42);
    const std::uint8_t r1f = tn_read(h, tn::k_clockgen_counts_13);
    const std::uint32_t c1 = stage_count(r1f >> 4);
    const std::uint32_t c2 = stage_count(r1e & 0x0f);
    const std::uint32_t c3 = stage_count(r1f & 0x0f);
    const std::uint32_t c4 = stage_count(r1e >> 4);
    std::uint32_t divider = c1 + c2;
    if ((r1d & tn::k_clockgen_stages_mask) >= 2)
        divider += c3;
    if ((r1d & tn::k_clockgen_stages_mask) == 3)
        divider += c4;
    *clock_khz = k_gen_ref_khz * (clock_multiplier(r15, r16) + 32) / divider;
    return VX_FE_OK;
}

int _vx_fe_dmd_qz7k_set_ts_mclk(vx_fe_qz7k_handle* h, std::uint32_t clock_khz)
{
    const std::uint32_t mode = ts_mode_from_fd(dmd_read(h, dmd::k_ts_mode));
    h->ts_out_mode = mode;
    const std::uint8_t r15 = tn_read(h, tn::k_clockgen_cfg);
    const std::uint8_t r16 = tn_read(h, tn::k_clockgen_n);
    const std::uint8_t r1d = tn_read(h, tn::k_clockgen_stages);
    const std::uint32_t vco = k_gen_ref_khz * (clock_multiplier(r15, r16) + 32);
    const bool serial = mode == VX_FE_TS_SERIAL;

    std::uint32_t d = 0;
    if (serial) {
        d = vco / clock_khz;
    } else {
        // Parallel requests are given for a 96 MHz master clock and scaled to the one running.
        const std::uint32_t k = r16 == 0x5c ? 93 : r16 == 0x64 ? 99 : 96;
        d = vco / ((clock_khz * k) / 96);
    }

    const StageSplit split = split_divider(d, serial);
    const std::uint8_t n1 = count_nibble(split.c1, serial);
    const std::uint8_t n2 = count_nibble(split.c2, serial);
    const std::uint8_t n3 = static_cast<std::uint8_t>(split.c3 & 0x0f);
    const std::uint8_t n4 = count_nibble(split.c4, serial);

    hold_clockgen(h);
    tn_write(h, tn::k_clockgen_stages,
             static_cast<std::uint8_t>((r1d & ~tn::k_clockgen_stages_mask) | (split.stages - 1)));
    tn_write(h, tn::k_clockgen_counts_42, static_cast<std::uint8_t>(n4 << 4 | n2));
    tn_write(h, tn::k_clockgen_counts_13, static_cast<std::uint8_t>(n1 << 4 | n3));
    tn_write(h, tn::k_clockgen_load, tn::k_clockgen_load_begin);
    tn_write(h, tn::k_clockgen_load, tn::k_clockgen_load_end);
    delay(h, 5);
    release_clockgen(h, h->sym_rate_ksps >= 45011);
    delay(h, 5);
    return VX_FE_OK;
}

// Pairs are stored as count - 1 in six bits each, in the bank reg 0x08 bit 2 selects; a count of 0
// wraps to the code of 64.
int _vx_fe_dmd_qz7k_set_ts_divide_ratio(vx_fe_qz7k_handle* h, std::uint32_t /*delivery*/, std::uint32_t first,
                                        std::uint32_t second)
{
    const std::uint32_t f = (first - 1) & 0x3f;
    const std::uint32_t s = (second - 1) & 0x3f;
    const std::uint8_t rfe = dmd_read(h, dmd::k_ts_div_first);
    dmd_write(h, dmd::k_ts_div_first, static_cast<std::uint8_t>((rfe & 0xf0) | (f >> 2)));
    dmd_write(h, dmd::k_ts_div_pair, static_cast<std::uint8_t>(((f & 0x03) << 6) + s));
    return VX_FE_OK;
}

int _vx_fe_dmd_qz7k_set_ts_out_mode(vx_fe_qz7k_handle* h, std::uint32_t mode)
{
    const std::uint8_t a = dmd_read(h, dmd::k_ctrl);
    const std::uint8_t r29 = dmd_read(h, dmd::k_io);
    dmd_write(h, dmd::k_io, static_cast<std::uint8_t>(r29 & ~dmd::k_io_outputs_on));  // off while reconfigured

    const DividePairs pairs = initial_pairs(mode, h->ts_parallel_clock_sel);
    dmd_write(h, dmd::k_ctrl, static_cast<std::uint8_t>(a & ~dmd::k_ctrl_s2_bank));
    _vx_fe_dmd_qz7k_set_ts_divide_ratio(h, VX_FE_MODE_DVBS, pairs.s_first, pairs.s_second);
    dmd_write(h, dmd::k_ctrl, static_cast<std::uint8_t>(a | dmd::k_ctrl_s2_bank));
    _vx_fe_dmd_qz7k_set_ts_divide_ratio(h, VX_FE_MODE_DVBS2, pairs.s2_first, pairs.s2_second);

    // Bits 3..5 and the DVB-S2 flag start clear; bit 1 is set, and bit 6 unless the board says not.
    std::uint8_t fd = with_ts_mode_bits(dmd_read(h, dmd::k_ts_mode), mode);
    if (h->fd_bit6_clear == 0)
        fd = static_cast<std::uint8_t>((fd & 0x47) | 0x42);
    else
        fd = static_cast<std::uint8_t>((fd & 0x07) | 0x02);
    dmd_write(h, dmd::k_ts_mode, fd);

    dmd_write(h, dmd::k_ctrl, a);
    dmd_write(h, dmd::k_ts_timing, dmd::k_ts_timing_default);
    std::uint8_t r29b = dmd_read(h, dmd::k_io);
    r29b = static_cast<std::uint8_t>(h->r29_bit5_set != 0 ? (r29b | dmd::k_io_board_5) : (r29b & ~dmd::k_io_board_5));
    dmd_write(h, dmd::k_io, static_cast<std::uint8_t>(r29b | dmd::k_io_outputs_on));
    h->ts_out_mode = mode;
    return VX_FE_OK;
}

int _vx_fe_dmd_qz7k_get_current_ts_mode(vx_fe_qz7k_handle* h, std::uint32_t* mode)
{
    *mode = ts_mode_from_fd(dmd_read(h, dmd::k_ts_mode));
    h->ts_out_mode = *mode;
    return VX_FE_OK;
}
