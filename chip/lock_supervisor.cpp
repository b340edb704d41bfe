// Lock-state supervision: the polled lock test after connect, and every recovery action the library
// takes while an acquisition runs: the co-channel-interference check, the one-time DVB-S2 restart when
// the demodulator's energy profile is spread, the carrier-offset window, the switching between DVB-S and DVB-S2
// for an open delivery mode, and the re-planning of the TS clock once locked. The pace is the
// caller's polling: every threshold counts calls, not time.
#include <array>

#include "chip/regio.h"
#include "chip/vx_fe_qz7000_internal.h"

using namespace orv7::chip;

namespace {

// ---- DVB-S2 spread check ----

constexpr int k_profile_entries = 21;
constexpr int k_centre_entry = 10;
constexpr std::uint8_t k_second_half_index = 0x54;

// One 10-bit two's-complement value through the index/data pair 0x7a/0x7b: the low two bits come back
// in reg 0x7a, the high eight in reg 0x7b.
std::int32_t read_profile_value(vx_fe_qz7k_handle* h, std::uint8_t index)
{
    dmd_write(h, dmd::k_profile_index, index);
    const std::uint32_t low = dmd_read(h, dmd::k_profile_index) & 0x03;
    const std::uint32_t high = dmd_read(h, dmd::k_profile_data);
    const std::int32_t value = static_cast<std::int32_t>(high << 2 | low);
    return value >= 0x200 ? value - 0x400 : value;
}

// Entry k is formed from the values at indices 4k and 4k + 0x54, as their energy A^2 + B^2.
std::array<std::uint32_t, k_profile_entries> profile_energies(vx_fe_qz7k_handle* h)
{
    std::array<std::uint32_t, k_profile_entries> energy{};
    for (int k = 0; k < k_profile_entries; ++k) {
        const std::uint8_t index = static_cast<std::uint8_t>(4 * k);
        const std::int32_t a = read_profile_value(h, index);
        const std::int32_t b = read_profile_value(h, static_cast<std::uint8_t>(index + k_second_half_index));
        energy[k] = static_cast<std::uint32_t>(a * a + b * b);
    }
    return energy;
}

void restart_s2_acquisition(vx_fe_qz7k_handle* h)
{
    dmd_write(h, 0xbd, 0x03);
    hold_demod(h);
    delay(h, 1);
    release_demod(h);
    h->s2_restart_done = 1;
}

// Without pilots, a DVB-S2 acquisition whose profile has more than 5 % of the centre entry's energy in
// the other twenty entries has settled wrongly; the demodulator is restarted once per connect. A
// centre of 0 gives no verdict yet. The sums fit 32 bits: 20 entries of at most 2 x 512^2, times 100.
void spread_check(vx_fe_qz7k_handle* h)
{
    if ((dmd_read(h, dmd::k_search) & dmd::k_search_progress) < 0x21)
        return;
    if (dmd_read(h, dmd::k_s2_info) & dmd::k_s2_info_pilots)
        return;
    const auto energy = profile_energies(h);
    const std::uint32_t centre = energy[k_centre_entry];
    std::uint32_t side = 0;
    for (int k = 0; k < k_profile_entries; ++k)
        if (k != k_centre_entry)
            side += energy[k];
    if (centre == 0)
        return;
    if ((100 * side + centre - 1) / centre >= 6)
        restart_s2_acquisition(h);
}

// ---- lock test ----

bool s2_locked(vx_fe_qz7k_handle* h)
{
    if ((dmd_read(h, 0x76) & 0x40) == 0 && h->s2_restart_done == 0)
        spread_check(h);
    return s2_lock_bits_set(h);
}

// ---- after the lock test ----

// A lock further off than the window is a neighbour, not the wanted carrier: the demodulator is held
// (reg 0xb2 stays 0x01) until the next connect.
bool offset_rejected(vx_fe_qz7k_handle* h)
{
    std::int32_t offset = 0;
    _vx_fe_dmd_qz7k_get_total_carrier_offset(h, &offset);
    const std::int64_t limit = h->offset_limit_khz;
    if (offset > -limit && offset < limit)
        return false;
    hold_demod(h);
    return true;
}

void replan_ts_clock_once(vx_fe_qz7k_handle* h)
{
    if (ts_auto_clock(h, h->ts_out_mode) && h->clock_ratio_pending != 0) {
        h->clock_ratio_pending = 0;
        _vx_fe_dmd_qz7k_set_clock_ratio(h);
    }
}

// Reprograms the demodulator for the other standard, keeping the carrier offset last programmed.
void switch_standard(vx_fe_qz7k_handle* h)
{
    vx_fe_dmd_qz7k_global_reset(h);
    _vx_fe_dmd_qz7k_set_carrier_offset(h, h->carrier_offset_khz);
    h->delivery_current = h->delivery_current == VX_FE_MODE_DVBS ? VX_FE_MODE_DVBS2 : VX_FE_MODE_DVBS;
    hold_demod(h);
    _vx_fe_dmd_qz7k_set_demod(h, h->sym_rate_ksps, h->delivery_current);
    release_demod(h);
}

// Not locked: decides from reg 0xb3 whether the acquisition failed, and for an open delivery mode
// tries the other standard until the first lock.
void judge_search(vx_fe_qz7k_handle* h, vx_fe_lock_state* state)
{
    const std::uint8_t rb3 = dmd_read(h, dmd::k_search);
    if (h->delivery_request != VX_FE_MODE_AUTO) {
        if (rb3 & (dmd::k_search_no_signal | dmd::k_search_wrong_standard))
            *state = VX_FE_UNLOCKED;
        return;
    }
    if (rb3 & dmd::k_search_no_signal) {
        *state = VX_FE_UNLOCKED;
        dmd_write(h, dmd::k_mcu, dmd::k_mcu_hold);  // a 2 ms hold of the microcontroller starts its search afresh
        delay(h, 2);
        dmd_write(h, dmd::k_mcu, dmd::k_mcu_run);
        return;
    }
    if ((rb3 & dmd::k_search_wrong_standard) && h->locked_once == 0)
        switch_standard(h);
}

}  // namespace

int vx_fe_dmd_qz7k_get_lock_state(vx_fe_qz7k_handle* h, vx_fe_lock_state* state)
{
    if (h == nullptr)
        return VX_FE_ERR_NULL_HANDLE;
    if (state == nullptr)
        return VX_FE_ERR_INVALID;
    *state = VX_FE_LOCK_SEARCHING;
    if (h->offset_limit_enabled != 0 && demod_held(h)) {
        *state = VX_FE_UNLOCKED;  // held after a rejected lock, until the next connect
        return VX_FE_OK;
    }
    if (h->cci_check_pending != 0) {
        _vx_fe_dmd_qz7k_check_CCI(h, state);
        if (*state == VX_FE_UNLOCKED)
            return VX_FE_OK;  // not settled: the check runs again at the next call
        h->cci_check_pending = 0;
    }

    const bool locked = is_dvbs2(h->delivery_current) ? s2_locked(h) : s_lock_bits_set(h);
    if (!locked) {
        if (ts_auto_clock(h, h->ts_out_mode))
            h->clock_ratio_pending = 1;
        judge_search(h, state);
        return VX_FE_OK;
    }

    *state = VX_FE_LOCKED;
    h->locked_once = 1;
    if (h->offset_limit_enabled != 0 && offset_rejected(h))
        *state = VX_FE_UNLOCKED;
    replan_ts_clock_once(h);
    return VX_FE_OK;
}

// The blind scan's verification polls the same lock test.
bool orv7::chip::demod_locked(vx_fe_qz7k_handle* h, std::uint32_t delivery)
{
    return is_dvbs2(delivery) ? s2_locked(h) : s_lock_bits_set(h);
}
