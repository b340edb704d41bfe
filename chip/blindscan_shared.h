// What the blind scan's stages (sweep, candidate list, verification, scan driver) share: the abort
// request and the notification, both reached atomically because other threads write them, and the
// tuning that the sweep and the verification both begin a look with.
#pragma once

#include <algorithm>
#include <cstdint>

#include "chip/regio.h"
#include "chip/vx_fe_qz7000_internal.h"

namespace orv7::chip::bs {

// Read at each of the scan's check points, never cached: another thread may set it at any time.
inline bool abort_requested(vx_fe_qz7k_handle* h) { return load_shared(h->bs_abort) != 0; }

// The callback may be replaced while a scan runs; each event goes to the one registered at that moment.
inline void notify(std::uint32_t event, void* data) { load_shared(vx_fe_bs_notify)(event, data); }

// Records of the list that may be read: those in use, never more than the caller's list holds.
inline std::uint32_t records_in_use(const vx_fe_qz7k_handle* h, const vx_fe_bs_info* info)
{
    return std::min<std::uint32_t>(h->bs_tp_count, info->tp_capacity);
}

// Nearest whole MHz, in kHz: the tuner and the clock planning work in MHz.
inline std::uint32_t whole_mhz_khz(std::uint32_t freq_khz) { return (freq_khz + 500) / 1000 * 1000; }

// Tunes to freq_khz, through the single-cable router when the board has one; *reached_khz becomes the
// frequency the router places in the user band (freq_khz itself without a router). The router's
// status is not a failure here: its command may have been heard even when the chip's end reported
// trouble, so the look goes ahead as tuned. Only the tuner slot's own status is returned.
inline int tune(vx_fe_qz7k_handle* h, decltype(vx_fe_tn_set_tuner) set_tuner, std::uint32_t freq_khz,
                std::uint32_t sym_rate_ksps, std::uint32_t lpf_extra_khz, std::uint32_t* reached_khz)
{
    *reached_khz = freq_khz;
    if (h->unicable_enabled != 0) {
        vx_fe_unicable_set_tuner(h, freq_khz, sym_rate_ksps, reached_khz, h->unicable_ub, h->unicable_bank,
                                 h->unicable_ub_freq_mhz);
        return VX_FE_OK;
    }
    return set_tuner(h, freq_khz, sym_rate_ksps, lpf_extra_khz);
}

}  // namespace orv7::chip::bs
