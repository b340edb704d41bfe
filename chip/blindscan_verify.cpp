// The blind scan's verification: each candidate the sweep found is tried as DVB-S, then as DVB-S2, by
// locking to it with the blind-scan acquisition program. A lock rewrites the record with what the chip
// measured; a second sighting of a transponder already found, a weak input and a failed acquisition
// mark the record failed.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "chip/blindscan_regs.h"
#include "chip/blindscan_shared.h"
#include "chip/regio.h"
#include "chip/vx_fe_qz7000_internal.h"

using namespace orv7::chip;

namespace {

struct Slots {
    decltype(vx_fe_tn_set_tuner) set_tuner;
    decltype(vx_fe_tn_get_offset) get_offset;
    decltype(vx_fe_tn_get_gain) get_gain;
};

// The gain screen: a tuner needing this much gain (0.01 dB) sees no carrier worth trying, and in a
// single-pass scan a candidate needing 14 dB more than the last lock is a sideband, not a carrier.
constexpr std::int32_t k_no_carrier_gain = 9451;
constexpr std::uint32_t k_no_carrier_gain_from_ksps = 2500;
constexpr std::int64_t k_sideband_gain_excess = 1401;
// Candidates from 3 MSym/s up set the pass's gain references.
constexpr std::uint32_t k_gain_reference_from_ksps = 3000;

constexpr std::uint32_t k_poll_ms = 50;
constexpr std::uint32_t k_settle_after_setup_ms = 20;
constexpr std::uint32_t k_settle_after_reacquire_ms = 50;
constexpr std::uint32_t k_polls_after_reacquire = 39;

// Two sightings of one transponder lock at rates this close (kSym/s) and within half its rate.
constexpr std::int64_t k_same_rate_ksps = 50;

std::uint32_t poll_budget(std::uint32_t sym_rate_ksps)
{
    if (sym_rate_ksps < 2000)
        return 40;
    if (sym_rate_ksps < 4000)
        return 35;
    if (sym_rate_ksps < 10000)
        return 28;
    return 25;
}

// One candidate, with what stays the same over its attempts.
struct Candidate {
    vx_fe_bs_tp& rec;
    std::uint32_t rate;   // R
    std::uint32_t freq;   // F, the low-rate shift included
    std::uint32_t tuned;  // T: F to whole MHz
    std::uint32_t shift;
    std::uint32_t ts_mode;  // m
    std::uint32_t reached;  // asked of the tuning: F, or through a router the frequency it placed
};

enum class Attempt { locked, failed_quietly, failed, wrong_standard, aborted, not_tuned };

void program_candidate(vx_fe_qz7k_handle* h, const Candidate& c, std::uint32_t delivery)
{
    dmd_write(h, dmd::k_mcu, dmd::k_mcu_hold);
    _vx_fe_dmd_qz7k_bs_set_demod(h, c.rate, delivery);  // a failed table write shows as no lock
    load_s2_low_rate_loop(h, delivery, c.rate);
}

// Fails a candidate without trying it when the tuner's gain says nothing is there.
bool gain_screen_fails(vx_fe_bs_info* info, std::uint32_t rate, std::int32_t gain)
{
    if (rate >= k_gain_reference_from_ksps)
        info->last_gain = gain;
    if (gain >= k_no_carrier_gain && rate >= k_no_carrier_gain_from_ksps)
        return true;
    // Compared unsigned: a negative lock gain (a very strong carrier) never passes.
    return info->first_of_pass == 0 && info->pass_count == 1 && rate >= k_gain_reference_from_ksps &&
           static_cast<std::uint32_t>(info->lock_gain) < static_cast<std::uint32_t>(info->last_gain) &&
           std::int64_t{info->last_gain} - info->lock_gain >= k_sideband_gain_excess;
}

// A lock further off than the candidate's rate may be a neighbour: the acquisition starts once more
// from the candidate, marked in reg 0x0c bit 2.
void reacquire(vx_fe_qz7k_handle* h, const Slots& slots, Candidate& c, std::uint32_t delivery)
{
    slots.set_tuner(h, c.freq, c.rate, c.shift);
    c.reached = c.freq;
    h->tuner_freq_khz = c.tuned;
    program_candidate(h, c, delivery);
    dmd_set_bits(h, bs::k_acq_control, bs::k_acq_reacquired);
    _vx_fe_dmd_qz7k_set_carrier_offset(h, static_cast<std::int32_t>(c.shift) + slots.get_offset(h));
    dmd_write(h, dmd::k_mcu, dmd::k_mcu_run);
    delay(h, k_settle_after_reacquire_ms);
}

// Whether a lock is the carrier sought: after one re-acquisition, always (whatever reg 0x0c then
// reads, so that a chip that lost the mark cannot have the candidate re-acquired without end).
bool lock_accepted(vx_fe_qz7k_handle* h, const Candidate& c, bool reacquired)
{
    if ((dmd_read(h, bs::k_acq_control) & bs::k_acq_reacquired) || reacquired)
        return true;
    if (h->unicable_enabled != 0)
        return true;
    std::int32_t offset = 0;
    _vx_fe_dmd_qz7k_get_total_carrier_offset(h, &offset);
    const std::int64_t limit = c.rate;
    return -limit <= offset && offset <= limit;
}

// Polls for lock, judging reg 0xb3 between polls.
Attempt poll_for_lock(vx_fe_qz7k_handle* h, const Slots& slots, vx_fe_bs_info* info, Candidate& c,
                      std::uint32_t delivery)
{
    std::uint32_t budget = poll_budget(c.rate);
    bool reacquired = false;
    bool check_abort = true;
    for (;;) {
        if (check_abort && bs::abort_requested(h))
            return Attempt::aborted;
        check_abort = true;
        if (demod_locked(h, delivery)) {
            if (c.rate >= k_gain_reference_from_ksps) {
                info->first_of_pass = 0;
                info->lock_gain = info->last_gain;
            }
            if (lock_accepted(h, c, reacquired))
                return Attempt::locked;
            reacquire(h, slots, c, delivery);
            reacquired = true;
            if (bs::abort_requested(h))
                return Attempt::aborted;
            budget = k_polls_after_reacquire;
            check_abort = false;
            continue;
        }
        const std::uint8_t flags = dmd_read(h, dmd::k_search);
        if (flags & dmd::k_search_no_signal)
            return Attempt::failed;
        if (flags & dmd::k_search_wrong_standard)
            return is_dvbs2(delivery) ? Attempt::failed : Attempt::wrong_standard;
        delay(h, k_poll_ms);
        if (--budget == 0)
            return Attempt::failed;
    }
}

Attempt try_as(vx_fe_qz7k_handle* h, const Slots& slots, vx_fe_bs_info* info, Candidate& c, std::uint32_t delivery)
{
    vx_fe_dmd_qz7k_global_reset(h);
    _vx_fe_dmd_qz7k_set_carrier_offset(h, h->carrier_offset_khz);
    h->s2_restart_done = 0;
    h->delivery_current = delivery;
    h->tuner_freq_khz = c.tuned;
    h->sym_rate_ksps = c.rate;
    change_clocks(h, c.tuned, channel_ts_mclk(h, c.ts_mode, c.rate, delivery));

    if (bs::tune(h, slots.set_tuner, c.freq, c.rate, c.shift, &c.reached) != 0)
        return Attempt::not_tuned;
    const std::int32_t delta = static_cast<std::int32_t>(c.reached - c.freq);
    program_candidate(h, c, delivery);
    _vx_fe_dmd_qz7k_set_carrier_offset(h, slots.get_offset(h) + static_cast<std::int32_t>(c.shift) + delta);
    dmd_write(h, dmd::k_mcu, dmd::k_mcu_run);
    delay(h, k_settle_after_setup_ms);

    std::int32_t gain = 0;
    slots.get_gain(h, &gain);
    if (gain_screen_fails(info, c.rate, gain))
        return Attempt::failed_quietly;

    std::uint32_t verdict = VX_FE_LOCK_SEARCHING;
    _vx_fe_dmd_qz7k_check_CCI(h, &verdict);
    if (verdict == VX_FE_UNLOCKED)
        return Attempt::failed;
    return poll_for_lock(h, slots, info, c, delivery);
}

// A lock seen again at nearly the same rate and within half the rate of a transponder already found
// in the same standard.
bool second_sighting(vx_fe_qz7k_handle* h, vx_fe_bs_info* info, std::uint32_t delivery, std::uint32_t freq,
                     std::uint32_t rate)
{
    for (std::uint32_t i = bs::records_in_use(h, info); i-- > 0;) {
        const vx_fe_bs_tp& e = info->tp_list[i];
        if (e.mode == delivery && std::llabs(std::int64_t{rate} - e.sym_rate_ksps) < k_same_rate_ksps &&
            std::llabs(std::int64_t{freq} - e.freq_khz) < e.sym_rate_ksps / 2)
            return true;
    }
    return false;
}

void record_lock(vx_fe_qz7k_handle* h, const Slots& slots, vx_fe_bs_info* info, const Candidate& c,
                 std::uint32_t delivery)
{
    // Once locked, the derotator holds how far the carrier lies from where the tuner went: tuned
    // directly, to T (the tuner takes whole MHz), not to the F asked for; through a router, to the
    // frequency it placed on the user band.
    const std::uint32_t tuned = h->unicable_enabled != 0 ? c.reached : c.tuned;
    std::int32_t programmed = 0;
    _vx_fe_dmd_qz7k_get_carrier_offset(h, &programmed);
    const std::uint32_t freq =
        tuned - static_cast<std::uint32_t>(programmed) + static_cast<std::uint32_t>(slots.get_offset(h));
    std::uint32_t rate = 0;
    _vx_fe_dmd_qz7k_get_sym_rate(h, &rate);
    if (!bs::abort_requested(h) && second_sighting(h, info, delivery, freq, rate)) {
        c.rec.mode = VX_FE_BS_TP_FAILED;
        return;
    }
    ++h->bs_verified_count;
    c.rec.freq_khz = freq;
    c.rec.sym_rate_ksps = static_cast<std::uint16_t>(rate);
    c.rec.mode = delivery;
    _vx_fe_dmd_qz7k_get_fec(h, &c.rec, delivery);
    info->tp_found = h->bs_verified_count;
    if (ts_auto_clock(h, c.ts_mode))
        _vx_fe_dmd_qz7k_set_clock_ratio(h);
    bs::notify(VX_FE_BS_EVT_TP_LOCKED, &c.rec);
}

void fail(vx_fe_bs_tp& rec)
{
    bs::notify(VX_FE_BS_EVT_TP_FAILED, &rec);
    rec.mode = VX_FE_BS_TP_FAILED;
}

// Returns false when an abort was seen before an attempt: verification then stops altogether.
bool verify(vx_fe_qz7k_handle* h, const Slots& slots, vx_fe_bs_info* info, vx_fe_bs_tp& rec, std::uint32_t ts_mode)
{
    const std::uint32_t rate = rec.sym_rate_ksps;
    const std::uint32_t shift = rate < k_low_rate_ksps && h->unicable_enabled == 0 ? k_low_rate_shift_khz : 0;
    const std::uint32_t freq = rec.freq_khz + shift;
    Candidate c{rec, rate, freq, bs::whole_mhz_khz(freq), shift, ts_mode, freq};

    for (const std::uint32_t delivery : {std::uint32_t{VX_FE_MODE_DVBS}, std::uint32_t{VX_FE_MODE_DVBS2}}) {
        if (bs::abort_requested(h))
            return false;
        switch (try_as(h, slots, info, c, delivery)) {
        case Attempt::wrong_standard:
            continue;
        case Attempt::aborted:
            // An attempt cut short is no verdict on the carrier: after DVB-S it stays a candidate.
            if (!is_dvbs2(delivery)) {
                bs::notify(VX_FE_BS_EVT_TP_FAILED, &rec);
                continue;
            }
            rec.mode = VX_FE_BS_TP_FAILED;
            bs::notify(VX_FE_BS_EVT_TP_FAILED, &rec);
            return true;
        case Attempt::locked:
            record_lock(h, slots, info, c, delivery);
            return true;
        case Attempt::failed:
            fail(rec);
            return true;
        case Attempt::failed_quietly:
            rec.mode = VX_FE_BS_TP_FAILED;
            return true;
        case Attempt::not_tuned:
            return true;  // no verdict: the record stays a candidate, for the next verification run
        }
    }
    return true;
}

}  // namespace

// end is taken no further than the records in use in the caller's list.
int _vx_fe_dmd_qz7k_bs_connect(vx_fe_qz7k_handle* h, vx_fe_bs_info* info, std::uint32_t first, std::uint32_t end)
{
    const Slots slots = {load_shared(vx_fe_tn_set_tuner), load_shared(vx_fe_tn_get_offset),
                         load_shared(vx_fe_tn_get_gain)};
    if (slots.set_tuner == nullptr || slots.get_offset == nullptr || slots.get_gain == nullptr)
        return VX_FE_ERR_NO_CALLBACK;
    const std::uint32_t ts_mode = ts_mode_from_fd(dmd_read(h, dmd::k_ts_mode));
    h->ts_out_mode = ts_mode;
    end = std::min(end, bs::records_in_use(h, info));
    if (first >= end || bs::abort_requested(h))
        return VX_FE_OK;
    for (std::uint32_t i = first; i < end; ++i) {
        vx_fe_bs_tp& rec = info->tp_list[i];
        if (rec.mode == VX_FE_MODE_AUTO && !verify(h, slots, info, rec, ts_mode))
            return VX_FE_OK;
        if (i + 1 == end || bs::abort_requested(h))
            return VX_FE_OK;
    }
    return VX_FE_OK;
}
