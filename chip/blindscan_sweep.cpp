// The blind scan's sweep: one pass walks the tuner up the band in steps whose width the chip's search
// gives, lets the search report the carriers around each position, and has them verified, after
// every look that found some (strategy A) or once at the end of the pass (strategy B).
#include <cstdint>

#include "chip/blindscan_regs.h"
#include "chip/blindscan_shared.h"
#include "chip/regio.h"
#include "chip/vx_fe_qz7000_internal.h"

using namespace orv7::chip;

namespace {

// The tuner's baseband filter is opened for 40 MSym/s, the widest window the search looks through.
constexpr std::uint32_t k_window_sym_rate_ksps = 40000;
constexpr std::uint32_t k_search_ts_mclk_khz = 96000;
// The sweep's last position; no look starts above it.
constexpr std::uint32_t k_band_top_khz = 2149000;

// A step wider than the window is not believed; an empty look moves on most of a window; through a
// single-cable router, whose user band is narrow, a step is at least 4 MHz.
constexpr std::uint32_t k_widest_step_khz = 96000;
constexpr std::uint32_t k_doubtful_step_advance_khz = 10000;
constexpr std::uint32_t k_empty_step_advance_khz = 36000;
constexpr std::uint32_t k_single_cable_min_step_khz = 4000;

struct Slots {
    decltype(vx_fe_tn_set_tuner) set_tuner;
    decltype(vx_fe_tn_get_offset) get_offset;
};

// The slots the sweep calls, loaded once per pass; empty when either is missing.
bool load_slots(Slots& slots)
{
    slots = {load_shared(vx_fe_tn_set_tuner), load_shared(vx_fe_tn_get_offset)};
    return slots.set_tuner != nullptr && slots.get_offset != nullptr;
}

// Step width from regs 0x95 (bits 7..6) and 0x96: a 10-bit word in units of mclk / 512.
std::int32_t reported_step_khz(vx_fe_qz7k_handle* h)
{
    const std::uint8_t high = dmd_read(h, bs::k_step_high);
    const std::uint8_t low = dmd_read(h, bs::k_step_low);
    const std::uint32_t word = static_cast<std::uint32_t>((high >> 6) << 8 | low);
    return static_cast<std::int32_t>(std::int64_t{word} * h->mclk_khz / bs::k_word_unit_divisor);
}

std::uint32_t advance_khz(const vx_fe_qz7k_handle* h, std::int32_t step)
{
    const auto width = static_cast<std::uint32_t>(step);
    if (width > k_widest_step_khz)
        return k_doubtful_step_advance_khz;
    if (h->unicable_enabled == 1 && width >= 1 && width < k_single_cable_min_step_khz)
        return k_single_cable_min_step_khz;
    if (width == 0)
        return k_empty_step_advance_khz;
    return width;
}

// One look at position f: clocks, tuning, the chip's report into the list, and the advance.
int look(vx_fe_qz7k_handle* h, const Slots& slots, vx_fe_bs_info* info, std::uint8_t pass, std::uint32_t& f)
{
    h->tuner_freq_khz = bs::whole_mhz_khz(f);
    h->sym_rate_ksps = k_window_sym_rate_ksps;
    change_clocks(h, h->tuner_freq_khz, k_search_ts_mclk_khz);
    // A single-cable router moves the look to the transponder frequency it can place in the band.
    bs::tune(h, slots.set_tuner, f, k_window_sym_rate_ksps, 0, &f);
    _vx_fe_dmd_qz7k_set_carrier_offset(h, slots.get_offset(h));
    if (const int r = _vx_fe_dmd_qz7k_bs_process_scanned_TP(h, info, f, pass))
        return r;
    f += advance_khz(h, reported_step_khz(h));
    return VX_FE_OK;
}

// After a look: the band top is swept once, at exactly its frequency. True when this was that look.
bool reached_band_top(std::uint32_t& f, bool& last)
{
    if (last)
        return true;
    if (f >= k_band_top_khz) {
        f = k_band_top_khz;
        last = true;
    }
    return false;
}

// The callback gets the position itself and may move it; the sweep goes on from where it leaves it.
void notify_progress(std::uint32_t& f) { bs::notify(VX_FE_BS_EVT_PROGRESS, &f); }

}  // namespace

int _vx_fe_dmd_qz7k_bs_A(vx_fe_qz7k_handle* h, std::uint32_t begin_khz, std::uint32_t end_khz, vx_fe_bs_info* info,
                         std::uint8_t pass)
{
    Slots slots{};
    if (!load_slots(slots))
        return VX_FE_ERR_NO_CALLBACK;
    if (begin_khz >= end_khz || bs::abort_requested(h))
        return VX_FE_OK;
    std::uint32_t f = begin_khz;
    std::uint32_t verified = 0;
    bool last = false;
    for (;;) {
        // Verification reprograms the demodulator, so search mode is set up again for every look.
        _vx_fe_dmd_qz7k_bs_set_reg(h, pass);
        if (const int r = look(h, slots, info, pass, f))
            return r;
        if (h->bs_tp_count > verified) {
            const std::uint32_t count = h->bs_tp_count;
            _vx_fe_dmd_qz7k_bs_connect(h, info, 0, count);
            verified = count;
        }
        const bool done = reached_band_top(f, last);
        notify_progress(f);
        if (done || f >= end_khz || bs::abort_requested(h))
            return VX_FE_OK;
    }
}

int _vx_fe_dmd_qz7k_bs_B(vx_fe_qz7k_handle* h, std::uint32_t begin_khz, std::uint32_t end_khz, vx_fe_bs_info* info,
                         std::uint8_t pass)
{
    Slots slots{};
    if (!load_slots(slots))
        return VX_FE_ERR_NO_CALLBACK;
    _vx_fe_dmd_qz7k_bs_set_reg(h, pass);
    std::uint32_t f = begin_khz;
    bool last = false;
    if (f < end_khz && !bs::abort_requested(h)) {
        for (;;) {
            if (const int r = look(h, slots, info, pass, f))
                return r;
            const bool done = reached_band_top(f, last);
            notify_progress(f);
            if (done || f >= end_khz || bs::abort_requested(h))
                break;
        }
    }
    // Verification runs after an abort too; it returns at once then.
    _vx_fe_dmd_qz7k_bs_connect(h, info, 0, h->bs_tp_count);
    return VX_FE_OK;
}
