// The blind scan's driver: the library's entry point for finding the transponders of a band. It runs
// the passes of the sweep (each collecting candidates and having them verified), then puts the failed
// records behind the transponders found. The scan runs in the caller's thread; another thread may ask
// it to stop through the abort request.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "chip/blindscan_shared.h"
#include "chip/regio.h"
#include "chip/vx_fe_qz7000_internal.h"

using namespace orv7::chip;

namespace {

constexpr std::uint32_t k_settle_ms = 1000;
// Above every frequency a sweep reaches: the whole list is compacted.
constexpr std::uint32_t k_compact_below_khz = 9999000;

// A frequency of the caller's in kHz, no higher than the compaction's limit: a range beyond the band
// stays beyond it (and is empty) instead of wrapping in 32 bits to somewhere near 0.
std::uint32_t khz_of(std::uint32_t mhz)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{mhz} * 1000, k_compact_below_khz));
}

// Takes a pending abort request and clears it in one step, so that a request arriving meanwhile is
// not cleared unseen.
bool take_abort_request(vx_fe_qz7k_handle* h)
{
    return std::atomic_ref<std::uint32_t>(h->bs_abort).exchange(0, std::memory_order_acq_rel) != 0;
}

}  // namespace

int vx_fe_dmd_qz7k_blindscan(vx_fe_qz7k_handle* h, std::uint32_t begin_mhz, std::uint32_t end_mhz, vx_fe_bs_info* info)
{
    if (info->tp_list == nullptr || info->tp_capacity == 0)
        return VX_FE_ERR_INVALID;
    vx_fe_dmd_qz7k_global_reset(h);
    bs::notify(VX_FE_BS_EVT_START, nullptr);

    h->bs_tp_count = 0;
    h->bs_verified_count = 0;
    store_shared(h->bs_abort, 0u);  // a request made before the scan began is not for this scan
    h->spectrum_invert = h->iq_inverted ^ h->unicable_enabled;
    h->bs_pass_count = info->pass_count;
    const std::uint32_t begin_khz = khz_of(begin_mhz);
    const std::uint32_t end_khz = khz_of(end_mhz);
    info->tp_found = 0;

    for (std::uint8_t pass = 0; pass < info->pass_count; ++pass) {
        info->first_of_pass = 1;
        info->lock_gain = 0;
        info->last_gain = 0;
        info->pass_index = pass;
        if (info->sweep_mode == VX_FE_BS_SWEEP_A) {
            _vx_fe_dmd_qz7k_bs_A(h, begin_khz, end_khz, info, pass);
        } else if (info->sweep_mode == VX_FE_BS_SWEEP_B) {
            _vx_fe_dmd_qz7k_bs_B(h, begin_khz, end_khz, info, pass);
        } else {
            bs::notify(VX_FE_BS_EVT_FINISH, nullptr);
            return VX_FE_ERR_REPLY;
        }
        if (take_abort_request(h))
            break;
    }

    delay(h, k_settle_ms);
    _vx_fe_dmd_qz7k_bs_remove_unlocked_TP(h, info, k_compact_below_khz);
    bs::notify(VX_FE_BS_EVT_FINISH, nullptr);
    return VX_FE_OK;
}
