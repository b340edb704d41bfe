// Transport-stream mode change while a channel may be tuned or locked: only the mode bits of reg 0xfd
// change, the TS master clock moves to what the new mode needs for the current delivery mode, and a
// locked channel on an adapting output gets its clocks re-planned for its payload rate.
#include "chip/regio.h"
#include "chip/vx_fe_qz7000_internal.h"

using namespace orv7::chip;

namespace {

constexpr std::uint32_t k_ts_mclk_low_khz = 96000;
constexpr std::uint32_t k_ts_mclk_high_khz = 144000;

bool write_mode_and_test_lock(vx_fe_qz7k_handle* h, std::uint32_t mode)
{
    std::uint8_t fd = with_ts_mode_bits(dmd_read(h, dmd::k_ts_mode), mode);
    const bool s2 = is_dvbs2(h->delivery_current);
    fd = static_cast<std::uint8_t>(s2 ? (fd | dmd::k_ts_mode_s2) : (fd & ~dmd::k_ts_mode_s2));
    dmd_write(h, dmd::k_ts_mode, fd);
    vx_fe_lock_state lock = VX_FE_UNLOCKED;
    vx_fe_dmd_qz7k_get_pure_lock(h, &lock);
    return lock == VX_FE_LOCKED;
}

void move_ts_mclk(vx_fe_qz7k_handle* h, std::uint32_t wanted, std::uint32_t current)
{
    if (wanted != current)
        change_ts_mclk(h, wanted);
}

// Parallel outputs: DVB-S2 above 18000 kSym/s (measured when locked) needs the fast master clock. An
// adapting output is re-planned when locked (or at the supervisor's next lock); a fixed one gets the
// divide pair for its byte clock.
void to_parallel(vx_fe_qz7k_handle* h, std::uint32_t mode, bool locked, std::uint32_t current)
{
    std::uint32_t wanted = k_ts_mclk_low_khz;
    if (is_dvbs2(h->delivery_current)) {
        std::uint32_t sr = h->sym_rate_ksps;
        if (locked)
            _vx_fe_dmd_qz7k_get_sym_rate(h, &sr);
        wanted = sr < 18001 ? k_ts_mclk_low_khz : k_ts_mclk_high_khz;
    }
    move_ts_mclk(h, wanted, current);

    if (ts_auto_clock(h, mode)) {
        if (locked)
            _vx_fe_dmd_qz7k_set_clock_ratio(h);
        return;
    }
    const std::uint32_t byte_clock =
        mode == VX_FE_TS_SLOW_PARALLEL ? 6000 : ts_parallel_byte_clock(h->ts_parallel_clock_sel);
    const auto [first, second] = ts_divide_pair(((wanted + byte_clock - 1) / byte_clock) & 0xffff);
    _vx_fe_dmd_qz7k_set_ts_divide_ratio(h, h->delivery_current, first, second);
}

// Serial output: an adapting output returns to the serial clock last planned for the channel; a
// serial clock of 0 (a handle without defaults) would divide by zero in the clock generator's set-up,
// so the fixed clock of the delivery mode stands in for it.
void to_serial(vx_fe_qz7k_handle* h, bool locked, std::uint32_t current)
{
    const bool adapting = h->ts_auto_clock_serial != 0;
    std::uint32_t wanted = is_dvbs2(h->delivery_current) ? k_ts_mclk_high_khz : k_ts_mclk_low_khz;
    if (adapting && h->ts_serial_mclk_khz != 0)
        wanted = h->ts_serial_mclk_khz;
    move_ts_mclk(h, wanted, current);
    if (adapting && locked)
        _vx_fe_dmd_qz7k_set_clock_ratio(h);
}

void finish(vx_fe_qz7k_handle* h, std::uint32_t mode, bool clear_serial_timing)
{
    if (clear_serial_timing)
        dmd_write(h, dmd::k_ts_timing, dmd::k_ts_timing_default);
    dmd_assign_bits(h, dmd::k_io, dmd::k_io_board_5, h->r29_bit5_set != 0);
    h->ts_out_mode = mode;
}

}  // namespace

int vx_fe_dmd_qz7k_change_ts_out_mode(vx_fe_qz7k_handle* h, std::uint32_t mode)
{
    if (h == nullptr)
        return VX_FE_ERR_NULL_HANDLE;
    const bool locked = write_mode_and_test_lock(h, mode);
    std::uint32_t current = 0;
    _vx_fe_dmd_qz7k_get_ts_mclk(h, &current);
    if (mode == VX_FE_TS_PARALLEL || mode == VX_FE_TS_SLOW_PARALLEL) {
        to_parallel(h, mode, locked, current);
    } else {
        to_serial(h, locked, current);
    }
    // Serial output keeps the timing of reg 0x20 that the clock planning chose; the others clear it.
    finish(h, mode, mode != VX_FE_TS_SERIAL);
    return VX_FE_OK;
}
