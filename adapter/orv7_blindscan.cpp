// The blind-scan worker: the chip library's scan of the requested range, then a re-check of every
// transponder it found (tune, wait for lock, read the channel's parameters and measure its C/N and
// strength) into the result table;
// its start and stop; and the notification callback that keeps the device's progress.
#include "adapter/orv7_blindscan.h"

#include "adapter/orv7_maps.h"
#include "kernel/delay.h"
#include "kernel/err.h"
#include "kernel/kthread.h"
#include "kernel/slab.h"

using namespace orv7::adapter;

namespace {

constexpr std::uint16_t k_candidates = 1000;
constexpr int k_lock_polls = 30;
constexpr unsigned k_lock_poll_ms = 100;

// The scanning thread's device and scan record: the library calls the notification callback with
// neither, from inside the worker's call of the scan.
struct ScanContext {
    orv7_state* s;
    const vx_fe_bs_info* settings;
};
thread_local const ScanContext* t_scan = nullptr;

fe_delivery_system delivery_system_of(std::uint32_t mode)
{
    switch (mode) {
    case VX_FE_MODE_DVBS:
        return SYS_DVBS;
    case VX_FE_MODE_DVBS2:
        return SYS_DVBS2;
    default:
        return SYS_UNDEFINED;
    }
}

// In 64 bits: the lower limits are not bounded above, and a large one must not wrap.
bool within(std::uint64_t value, std::uint32_t low, std::uint32_t high)
{
    return std::uint64_t{low} * 1000 <= value && value <= std::uint64_t{high} * 1000;
}

bool wanted(const orv7_state* s, const vx_fe_bs_tp& r)
{
    return within(r.freq_khz, s->bs_freq_min_mhz, s->bs_freq_max_mhz) &&
           within(r.sym_rate_ksps, s->bs_sr_min_msps, s->bs_sr_max_msps);
}

// Tunes to a transponder the library found and gives it 3 s to lock.
bool locks(orv7_state* s, const vx_fe_bs_tp& r)
{
    vx_fe_dmd_qz7k_connect(&s->handle, r.freq_khz / 1000, r.sym_rate_ksps, r.mode);
    auto state = static_cast<vx_fe_lock_state>(0);
    for (int poll = 0; poll < k_lock_polls; ++poll) {
        msleep(k_lock_poll_ms);
        vx_fe_dmd_qz7k_get_lock_state(&s->handle, &state);
        if (state == VX_FE_LOCKED)
            return true;
    }
    return false;
}

orv7_bs_result result_of(const vx_fe_bs_tp& r, const vx_fe_qz7k_channel_info& info)
{
    return {
        .frequency = r.freq_khz,
        .symbol_rate = r.sym_rate_ksps * 1000u,
        .delivery_system = delivery_system_of(r.mode),
        .inversion = inversion_of(info.spectrum),
        .pilot = pilot_of(info.pilot),
        .fec = fec_of(info.code_rate),
        .modulation = modulation_of(info.modulation),
        .rolloff = rolloff_of(info.rolloff),
    };
}

// The reception of the transponder locked to, as a user would see it tuned there.
orv7_bs_quality measure(orv7_state* s)
{
    orv7_bs_quality q{};
    std::uint32_t cnr = 0;
    if (vx_fe_dmd_qz7k_get_snr(&s->handle, &cnr) == 0) {
        q.cnr_mdb = static_cast<std::int32_t>(cnr);
        q.measured |= ORV7_BS_CNR_MEASURED;
    }
    std::uint8_t strength = 0;
    if (vx_fe_dmd_qz7k_get_strength(&s->handle, &strength) == 0) {
        q.strength = strength_scale(strength);
        q.measured |= ORV7_BS_STRENGTH_MEASURED;
    }
    return q;
}

// The walk over the transponders found; a stop ends it at the next record. It ends too when the table
// is full: a transponder that cannot be reported is not worth its 3 s of re-check.
int recheck(orv7_state* s, const vx_fe_bs_info& settings)
{
    int count = 0;
    if (kthread_should_stop())
        return 0;
    for (unsigned i = 0; i < settings.tp_found && count < ORV7_BS_MAX_RESULTS; ++i) {
        const vx_fe_bs_tp& r = settings.tp_list[i];
        if (wanted(s, r) && locks(s, r)) {
            vx_fe_qz7k_channel_info info{};
            vx_fe_dmd_qz7k_get_channel_info(&s->handle, &info);
            store_quality(s->bs_quality[count], measure(s));
            store_result(s->bs_results[count++], result_of(r, info));
        }
        if (kthread_should_stop())
            break;
    }
    return count;
}

// The worker's last act, under the lock so that an open meanwhile sees either the scan or its end: the
// chip back asleep if nobody has the frontend open, the results out, the chip handed back.
void finish(orv7_state* s, int count)
{
    mutex_lock(&s->lock);
    if (!test_bit(ORV7_FE_OPEN, &s->fe_flags))
        vx_fe_dmd_qz7k_sleep(&s->handle);
    store_shared(s->bs_result_count, count);
    clear_bit(ORV7_BS_RUNNING, &s->bs_flags);
    mutex_unlock(&s->lock);
}

bool valid(const ScanRequest& r)
{
    return r.freq_min_mhz >= ORV7_BS_FREQ_MIN_MHZ && r.freq_max_mhz <= ORV7_BS_FREQ_MAX_MHZ &&
           r.sr_min_msps >= ORV7_BS_SR_MIN_MSPS && r.sr_max_msps <= ORV7_BS_SR_MAX_MSPS;
}

// Under bs_lock: joins a worker that has ended on its own.
void reap_locked(orv7_state* s)
{
    if (!IS_ERR_OR_NULL(s->bs_task))
        kthread_stop(s->bs_task);
    s->bs_task = nullptr;
}

int start_locked(orv7_state* s, const ScanRequest& r)
{
    if (mutex_lock_interruptible(&s->lock) != 0)
        return k_interrupted;
    if (test_and_set_bit(ORV7_BS_RUNNING, &s->bs_flags)) {
        mutex_unlock(&s->lock);
        return k_busy;
    }
    // Decided while the lock keeps init out: init wakes the chip only when no scan runs.
    const bool moved_before = test_and_set_bit(ORV7_BS_RETUNE, &s->bs_flags) != 0;
    if (test_bit(ORV7_FE_OPEN, &s->fe_flags))
        clear_bit(ORV7_BS_WAKE, &s->bs_flags);
    else
        set_bit(ORV7_BS_WAKE, &s->bs_flags);
    mutex_unlock(&s->lock);

    reap_locked(s);
    s->bs_freq_min_mhz = r.freq_min_mhz;
    s->bs_freq_max_mhz = r.freq_max_mhz;
    store_shared(s->bs_status, 0);
    s->bs_sr_min_msps = r.sr_min_msps;
    store_shared(s->bs_result_count, 0);
    s->bs_sr_max_msps = r.sr_max_msps;
    for (std::uint32_t* field :
         {&s->bs_progress.position_khz, &s->bs_progress.pass, &s->bs_progress.candidates, &s->bs_progress.verified})
        store_shared(*field, 0u);

    task_struct* task = kthread_create_on_node(orv7_do_blindscan, s, NUMA_NO_NODE, "orv7-blindscan");
    s->bs_task = task;
    if (IS_ERR(task)) {
        // No worker ever touched the chip: the tuning the core asked for still stands, unless an
        // earlier scan had moved it away already.
        if (!moved_before)
            clear_bit(ORV7_BS_RETUNE, &s->bs_flags);
        clear_bit(ORV7_BS_RUNNING, &s->bs_flags);
        return static_cast<int>(PTR_ERR(task));
    }
    wake_up_process(task);
    return 0;
}

}  // namespace

namespace orv7::adapter {

void store_result(orv7_bs_result& slot, const orv7_bs_result& r)
{
    store_shared(slot.frequency, r.frequency);
    store_shared(slot.symbol_rate, r.symbol_rate);
    store_shared(slot.delivery_system, r.delivery_system);
    store_shared(slot.inversion, r.inversion);
    store_shared(slot.pilot, r.pilot);
    store_shared(slot.fec, r.fec);
    store_shared(slot.modulation, r.modulation);
    store_shared(slot.rolloff, r.rolloff);
}

orv7_bs_result load_result(const orv7_bs_result& slot)
{
    return {load_shared(slot.frequency),  load_shared(slot.symbol_rate), load_shared(slot.delivery_system),
            load_shared(slot.inversion),  load_shared(slot.pilot),       load_shared(slot.fec),
            load_shared(slot.modulation), load_shared(slot.rolloff)};
}

void store_quality(orv7_bs_quality& slot, const orv7_bs_quality& q)
{
    store_shared(slot.cnr_mdb, q.cnr_mdb);
    store_shared(slot.strength, q.strength);
    store_shared(slot.measured, q.measured);
}

orv7_bs_quality load_quality(const orv7_bs_quality& slot)
{
    return {load_shared(slot.cnr_mdb), load_shared(slot.strength), load_shared(slot.measured)};
}

int start_scan(orv7_state* s, const ScanRequest& request)
{
    if (!valid(request))
        return k_invalid;
    if (signal_pending(current))
        return -EINTR;
    if (mutex_lock_interruptible(&s->bs_lock) != 0)
        return k_interrupted;
    const int result = start_locked(s, request);
    mutex_unlock(&s->bs_lock);
    return result;
}

// The abort makes the library's scan return at its next check point (and the callback asks again
// should the scan not have begun yet); the stop makes the worker leave its re-check walk. After the
// join no worker exists, whether it cleared the running bit itself or never ran to do so.
void stop_scan_locked(orv7_state* s)
{
    if (IS_ERR_OR_NULL(s->bs_task))
        return;
    if (scan_running(s))
        vx_fe_dmd_qz7k_blindscan_abort(&s->handle, 1);
    kthread_stop(s->bs_task);
    s->bs_task = nullptr;
    clear_bit(ORV7_BS_RUNNING, &s->bs_flags);
}

int request_stop(orv7_state* s)
{
    if (mutex_lock_interruptible(&s->bs_lock) != 0)
        return k_interrupted;
    stop_scan_locked(s);
    mutex_unlock(&s->bs_lock);
    return 0;
}

}  // namespace orv7::adapter

int orv7_do_blindscan(void* data)
{
    auto* s = static_cast<orv7_state*>(data);
    auto* list = static_cast<vx_fe_bs_tp*>(kzalloc(k_candidates * sizeof(vx_fe_bs_tp), GFP_KERNEL));
    if (list == nullptr) {
        store_shared(s->bs_result_count, 0);
        clear_bit(ORV7_BS_RUNNING, &s->bs_flags);
        return 0;
    }
    if (test_bit(ORV7_BS_WAKE, &s->bs_flags))
        vx_fe_dmd_qz7k_wake_up(&s->handle);

    vx_fe_bs_info settings{};
    settings.pass_count = 2;
    settings.sweep_mode = VX_FE_BS_SWEEP_A;
    settings.tp_capacity = k_candidates;
    settings.tp_list = list;
    const ScanContext scan{s, &settings};
    t_scan = &scan;
    vx_fe_dmd_qz7k_register_notify(orv7_blindscan_cb);
    vx_fe_dmd_qz7k_blindscan(&s->handle, s->bs_freq_min_mhz, s->bs_freq_max_mhz, &settings);
    t_scan = nullptr;

    const int count = recheck(s, settings);
    kfree(list);
    finish(s, count);
    return 0;
}

// Called in the scanning thread. The library clears the abort request when its scan begins, so a stop
// that came before is asked for again here; the scan then ends at its next check point.
void orv7_blindscan_cb(std::uint32_t event, void* data)
{
    const ScanContext* scan = t_scan;
    if (scan == nullptr)
        return;  // a scan some other caller of the library runs
    orv7_state* s = scan->s;
    if (kthread_should_stop())
        vx_fe_dmd_qz7k_blindscan_abort(&s->handle, 1);
    orv7_bs_progress& p = s->bs_progress;
    if (event == VX_FE_BS_EVT_PROGRESS && data != nullptr)
        store_shared(p.position_khz, *static_cast<const std::uint32_t*>(data));
    store_shared(p.pass, std::uint32_t{scan->settings->pass_index});
    store_shared(p.candidates, std::uint32_t{s->handle.bs_tp_count});
    store_shared(p.verified, std::uint32_t{s->handle.bs_verified_count});
}
