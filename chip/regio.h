// Register access helpers shared by the chip library's files. Everything goes through the handle's
// callbacks; nothing here looks at a callback's status unless a caller takes it.
#pragma once

#include <cstdint>
#include <utility>

#include "chip/registers.h"
#include "chip/vx_fe_qz7000.h"
#include "chip/vx_fe_qz7000_internal.h"

namespace orv7::chip {

// A failed read leaves the destination byte as it was, and the library decides on that byte. Every
// read of the library presets it to 0 here, so a register that cannot be read reads as 0x00.
inline std::uint8_t dmd_read(vx_fe_qz7k_handle* h, std::uint8_t reg)
{
    std::uint8_t value = 0;
    h->dmd_get_reg(h, reg, &value);
    return value;
}

inline int dmd_write(vx_fe_qz7k_handle* h, std::uint8_t reg, std::uint8_t value)
{
    return h->dmd_set_reg(h, reg, value);
}

inline void dmd_set_bits(vx_fe_qz7k_handle* h, std::uint8_t reg, std::uint8_t mask)
{
    dmd_write(h, reg, static_cast<std::uint8_t>(dmd_read(h, reg) | mask));
}

inline void dmd_clear_bits(vx_fe_qz7k_handle* h, std::uint8_t reg, std::uint8_t mask)
{
    dmd_write(h, reg, static_cast<std::uint8_t>(dmd_read(h, reg) & ~mask));
}

inline void dmd_assign_bits(vx_fe_qz7k_handle* h, std::uint8_t reg, std::uint8_t mask, bool on)
{
    if (on)
        dmd_set_bits(h, reg, mask);
    else
        dmd_clear_bits(h, reg, mask);
}

inline std::uint8_t tn_read(vx_fe_qz7k_handle* h, std::uint8_t reg)
{
    std::uint8_t value = 0;  // preset as for the demodulator
    h->tn_get_reg(h, reg, &value);
    return value;
}

inline int tn_write(vx_fe_qz7k_handle* h, std::uint8_t reg, std::uint8_t value) { return h->tn_set_reg(h, reg, value); }

inline void tn_set_bits(vx_fe_qz7k_handle* h, std::uint8_t reg, std::uint8_t mask)
{
    tn_write(h, reg, static_cast<std::uint8_t>(tn_read(h, reg) | mask));
}

inline void tn_clear_bits(vx_fe_qz7k_handle* h, std::uint8_t reg, std::uint8_t mask)
{
    tn_write(h, reg, static_cast<std::uint8_t>(tn_read(h, reg) & ~mask));
}

inline void delay(vx_fe_qz7k_handle* h, std::uint32_t ms) { h->delay_ms(ms); }

// The demodulator is held while it is reprogrammed: reg 0xb2 = 0x01 stops its microcontroller, then
// reg 0x00 = 0x01 holds the core; the release runs in the reverse order.
inline void hold_demod(vx_fe_qz7k_handle* h)
{
    dmd_write(h, dmd::k_mcu, dmd::k_mcu_hold);
    dmd_write(h, dmd::k_core, dmd::k_core_hold);
}

inline void release_demod(vx_fe_qz7k_handle* h)
{
    dmd_write(h, dmd::k_core, dmd::k_core_run);
    dmd_write(h, dmd::k_mcu, dmd::k_mcu_run);
}

// A lock rejected for its carrier offset leaves the demodulator held until a new channel releases it.
inline bool demod_held(vx_fe_qz7k_handle* h) { return dmd_read(h, dmd::k_mcu) == dmd::k_mcu_hold; }

inline void release_demod_if_held(vx_fe_qz7k_handle* h)
{
    if (demod_held(h))
        release_demod(h);
}

// Reg 0x06 = 0xe0 keeps the demodulator off the clocks while the clock generator changes them.
template <typename Change>
void with_clocks_held(vx_fe_qz7k_handle* h, Change change)
{
    dmd_write(h, dmd::k_clock_change, dmd::k_clock_change_begin);
    change();
    dmd_write(h, dmd::k_clock_change, dmd::k_clock_change_end);
}

// Moves the TS master clock alone.
inline void change_ts_mclk(vx_fe_qz7k_handle* h, std::uint32_t clock_khz)
{
    with_clocks_held(h, [&] { _vx_fe_dmd_qz7k_set_ts_mclk(h, clock_khz); });
}

// Moves both master clocks, the demodulator's for the frequency the tuner goes to (kHz, taken in
// whole MHz) and the TS one, and lets them settle.
inline void change_clocks(vx_fe_qz7k_handle* h, std::uint32_t freq_khz, std::uint32_t ts_mclk_khz)
{
    with_clocks_held(h, [&] {
        _vx_fe_dmd_qz7k_select_mclk(h, freq_khz / 1000);
        _vx_fe_dmd_qz7k_set_ts_mclk(h, ts_mclk_khz);
    });
    delay(h, 10);
}

// The clock generator in the tuner's register space is held while its multiplier or divider changes;
// it runs again with the setting for the 110.25 MHz master clock when fast.
inline void hold_clockgen(vx_fe_qz7k_handle* h)
{
    tn_write(h, tn::k_clockgen_hold, tn::k_clockgen_hold_on);
    tn_write(h, tn::k_clockgen_ctrl, tn::k_clockgen_ctrl_held);
}

inline void release_clockgen(vx_fe_qz7k_handle* h, bool fast)
{
    tn_write(h, tn::k_clockgen_hold, tn::k_clockgen_hold_off);
    tn_write(h, tn::k_clockgen_ctrl, fast ? tn::k_clockgen_ctrl_run_fast : tn::k_clockgen_ctrl_run);
}

// DVB-S lock: reg 0xd1 bits 2..0 all set, and only then reg 0x0d bits 2..0.
inline bool s_lock_bits_set(vx_fe_qz7k_handle* h)
{
    return (dmd_read(h, dmd::k_sync) & dmd::k_sync_s_bits) == dmd::k_sync_s_bits &&
           (dmd_read(h, dmd::k_lock) & dmd::k_lock_s_bits) == dmd::k_lock_s_bits;
}

inline bool s2_lock_bits_set(vx_fe_qz7k_handle* h)
{
    return (dmd_read(h, dmd::k_lock) & dmd::k_lock_s2_bits) == dmd::k_lock_s2_bits;
}

inline bool is_dvbs2(std::uint32_t mode) { return mode == VX_FE_MODE_DVBS2; }

// Transport-stream mode as register 0xfd encodes it: bit 0 slow parallel, else bit 2 serial, else parallel.
inline std::uint32_t ts_mode_from_fd(std::uint8_t fd)
{
    if (fd & dmd::k_ts_mode_slow_parallel)
        return VX_FE_TS_SLOW_PARALLEL;
    if (fd & dmd::k_ts_mode_serial)
        return VX_FE_TS_SERIAL;
    return VX_FE_TS_PARALLEL;
}

// Reg 0xfd with the mode bits of a transport-stream mode; any mode but serial and parallel is encoded
// as slow parallel.
inline std::uint8_t with_ts_mode_bits(std::uint8_t fd, std::uint32_t mode)
{
    constexpr std::uint8_t serial = dmd::k_ts_mode_serial;
    constexpr std::uint8_t slow = dmd::k_ts_mode_slow_parallel;
    if (mode == VX_FE_TS_PARALLEL)
        return static_cast<std::uint8_t>(fd & ~(serial | slow));
    if (mode == VX_FE_TS_SERIAL)
        return static_cast<std::uint8_t>((fd & ~slow) | serial);
    return static_cast<std::uint8_t>((fd & ~serial) | slow);
}

// The automatic-clock flag of a transport-stream mode; modes other than 1..3 have none (false).
inline bool ts_auto_clock(const vx_fe_qz7k_handle* h, std::uint32_t mode)
{
    switch (mode) {
    case VX_FE_TS_SERIAL:
        return h->ts_auto_clock_serial != 0;
    case VX_FE_TS_PARALLEL:
        return h->ts_auto_clock_parallel != 0;
    case VX_FE_TS_SLOW_PARALLEL:
        return h->ts_auto_clock_slow_parallel != 0;
    default:
        return false;
    }
}

// Divide pair for a TS clock ratio: both halves at most 64, at least 1, an odd ratio's larger half second.
inline std::pair<std::uint32_t, std::uint32_t> ts_divide_pair(std::uint32_t ratio)
{
    if (ratio > 128)
        return {64, 64};
    if (ratio < 2)
        return {1, 1};
    return {ratio / 2, ratio - ratio / 2};
}

// Target parallel byte clock (kHz) by the board's ts_parallel_clock_sel.
inline std::uint32_t ts_parallel_byte_clock(std::uint32_t sel)
{
    switch (sel) {
    case 1:
        return 12000;
    case 2:
        return 16000;
    case 3:
        return 19200;
    default:
        return 24000;
    }
}

// Below 5 MSym/s the tuner is tuned 3 MHz above the carrier, away from its own DC offset, and the
// carrier offset takes the shift back; DVB-S2 at up to 5 MSym/s needs a narrower carrier loop.
inline constexpr std::uint32_t k_low_rate_ksps = 5000;
inline constexpr std::uint32_t k_low_rate_shift_khz = 3000;
inline constexpr vx_fe_reg_pair k_s2_low_rate_loop[] = {{0xc0, 0x04}, {0x8a, 0x09}, {0x8b, 0x22}, {0x8c, 0x88}};

inline void load_s2_low_rate_loop(vx_fe_qz7k_handle* h, std::uint32_t delivery, std::uint32_t sym_rate_ksps)
{
    if (is_dvbs2(delivery) && sym_rate_ksps <= k_low_rate_ksps)
        for (const vx_fe_reg_pair& p : k_s2_low_rate_loop)
            dmd_write(h, p.reg, p.value);
}

// The TS master clocks a channel runs on: DVB-S2 needs the fast one, except on an adapting serial output
// up to 18000 kSym/s, whose payload the slower clock carries.
inline constexpr std::uint32_t k_ts_mclk_dvbs_khz = 96000;
inline constexpr std::uint32_t k_ts_mclk_dvbs2_khz = 144000;

inline std::uint32_t channel_ts_mclk(const vx_fe_qz7k_handle* h, std::uint32_t ts_mode, std::uint32_t sym_rate_ksps,
                                     std::uint32_t delivery)
{
    if (!is_dvbs2(delivery))
        return k_ts_mclk_dvbs_khz;
    if (ts_mode == VX_FE_TS_SERIAL && h->ts_auto_clock_serial != 0 && sym_rate_ksps < 18001)
        return k_ts_mclk_dvbs_khz;
    return k_ts_mclk_dvbs2_khz;
}

// Byte clock (kHz) the parallel outputs are divided down to at tuning, by mode; serial output has none.
inline std::uint32_t tuning_byte_clock(const vx_fe_qz7k_handle* h, std::uint32_t ts_mode)
{
    if (ts_mode == VX_FE_TS_SLOW_PARALLEL)
        return 6000;
    if (ts_mode == VX_FE_TS_PARALLEL)
        return ts_parallel_byte_clock(h->ts_parallel_clock_sel);
    return 0;
}

// The TS divide pair for the mode's byte clock from the TS master clock running now (96 MHz should the
// read-back leave it unset); a serial output gets (0, 0).
inline void set_tuning_divider(vx_fe_qz7k_handle* h, std::uint32_t ts_mode, std::uint32_t delivery)
{
    std::uint32_t mclk = k_ts_mclk_dvbs_khz;
    _vx_fe_dmd_qz7k_get_ts_mclk(h, &mclk);
    const std::uint32_t byte_clock = tuning_byte_clock(h, ts_mode);
    const auto [first, second] = byte_clock == 0 ? std::pair<std::uint32_t, std::uint32_t>{0, 0}
                                                 : ts_divide_pair(((mclk + byte_clock - 1) / byte_clock) & 0xffff);
    _vx_fe_dmd_qz7k_set_ts_divide_ratio(h, delivery, first, second);
}

}  // namespace orv7::chip

#include <atomic>

namespace orv7::chip {

// The process-wide slots (tuner functions, scan notification) and the scan's abort request are
// written by one thread and read by others: every access in the library is atomic.
template <class T>
T load_shared(T& field)
{
    return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}

template <class T>
void store_shared(T& field, T value)
{
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

}  // namespace orv7::chip
