/*
 * Stands in for the chip library's operations over one process-wide FakeChip: each call formats
 * its arguments into a line of calls and answers from fields a test programmed. connect picks the
 * frequency that keys the lock and channel tables. blindscan plays FakeScan's steps, notifying
 * through the callback from register_notify and watching the flag that blindscan_abort sets.
 * Atomics and the calls mutex let these run on another thread than the test.
 */
#include "tests/support/fake_chip.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "chip/vx_fe_qz7000_internal.h"
#include "kernel/delay.h"

namespace orv7::test {

FakeChip& fake_chip()
{
    // Built on first use and kept for the whole process; reset() is what clears it between tests.
    static FakeChip chip;
    return chip;
}

namespace {
std::mutex g_calls_mutex;  // held only while a line is added or taken
}  // namespace

std::vector<std::string> FakeChip::take_calls()
{
    std::lock_guard lk(g_calls_mutex);
    return std::exchange(calls, {});
}

}  // namespace orv7::test

using orv7::test::fake_chip;

namespace {

void record(const char* fmt, unsigned a = 0, unsigned b = 0, unsigned c = 0, unsigned d = 0, unsigned e = 0)
{
    char line[128];
    // A 128-byte buffer cuts longer lines; the format decides how many of the five values show,
    // and only the append takes the lock.
    std::snprintf(line, sizeof line, fmt, a, b, c, d, e);
    std::lock_guard lk(orv7::test::g_calls_mutex);
    fake_chip().calls.emplace_back(line);
}

void notify(std::uint32_t event, void* data)
{
    {
        std::lock_guard lk(orv7::test::g_calls_mutex);
        fake_chip().scan.events.push_back(event);
    }
    // Called after the lock is released, so the callback may record or take calls without
    // deadlocking on the non-recursive mutex.
    std::atomic_ref(vx_fe_bs_notify).load()(event, data);
}

void ignore_notification(std::uint32_t, void*) {}

}  // namespace

vx_fe_bs_notify_fn vx_fe_bs_notify = ignore_notification;

int vx_fe_dmd_qz7k_config_default(vx_fe_qz7k_handle* h)
{
    // Zeroing leaves every field not set below at 0, the driver version and date included; a
    // FakeBus built afterwards replaces the bus callbacks installed here.
    std::memset(h, 0, sizeof *h);
    h->lnb_on = 1;
    h->delivery_current = VX_FE_MODE_DVBS;
    h->dmd_set_reg = _vx_fe_dmd_set_reg;
    h->dmd_get_reg = _vx_fe_dmd_get_reg;
    h->write_fw = _vx_fe_write_fw;
    h->delay_ms = _vx_sleep;
    h->tn_set_reg = _vx_fe_tn_set_reg;
    h->tn_get_reg = _vx_fe_tn_get_reg;
    record("config_default");
    return 0;
}

int vx_fe_dmd_qz7k_get_driver_version(vx_fe_qz7k_handle* h, std::uint32_t* version, std::uint32_t* date)
{
    *version = h->driver_version;
    *date = h->driver_date;
    return 0;
}

int vx_fe_dmd_qz7k_init(vx_fe_qz7k_handle* h)
{
    record("init ts_out_mode=%u fd_bit6_clear=%u", h->ts_out_mode, h->fd_bit6_clear);
    return 0;
}

int vx_fe_dmd_qz7k_sleep(vx_fe_qz7k_handle*)
{
    record("sleep");
    return 0;
}

int vx_fe_dmd_qz7k_wake_up(vx_fe_qz7k_handle*)
{
    record("wake_up");
    return 0;
}

int vx_fe_dmd_qz7k_connect(vx_fe_qz7k_handle*, std::uint32_t freq_mhz, std::uint32_t sym_rate_ksps,
                           std::uint32_t delivery)
{
    record("connect %u %u 0x%x", freq_mhz, sym_rate_ksps, delivery);
    fake_chip().connected_mhz = freq_mhz;
    fake_chip().polls_since_connect = 0;
    return fake_chip().connect_result;
}

int vx_fe_dmd_qz7k_get_lock_state(vx_fe_qz7k_handle*, vx_fe_lock_state* state)
{
    record("get_lock_state");
    auto& chip = fake_chip();
    auto it = chip.polls_to_lock.find(chip.connected_mhz);
    // With polls_to_lock 3 the first two polls answer searching and later ones locked; with -1 the
    // && stops before the increment, so it never locks. The state is written whatever
    // lock_state_result is.
    if (it == chip.polls_to_lock.end())
        *state = chip.lock_state;
    else
        *state = it->second >= 0 && ++chip.polls_since_connect >= it->second ? VX_FE_LOCKED : VX_FE_LOCK_SEARCHING;
    return chip.lock_state_result;
}

int vx_fe_dmd_qz7k_get_channel_info(vx_fe_qz7k_handle*, vx_fe_qz7k_channel_info* info)
{
    record("get_channel_info");
    auto it = fake_chip().info_by_mhz.find(fake_chip().connected_mhz);
    *info = it != fake_chip().info_by_mhz.end() ? it->second : fake_chip().info;
    return 0;
}

int vx_fe_dmd_qz7k_get_snr(vx_fe_qz7k_handle*, std::uint32_t* snr)
{
    record("get_snr");
    *snr = fake_chip().snr;
    return fake_chip().snr_result;
}

int vx_fe_dmd_qz7k_get_per(vx_fe_qz7k_handle*, std::uint32_t* total, std::uint32_t* errors)
{
    record("get_per");
    *total = fake_chip().per_total;
    *errors = fake_chip().per_errors;
    return fake_chip().per_result;
}

int vx_fe_dmd_qz7k_get_strength(vx_fe_qz7k_handle*, std::uint8_t* strength)
{
    record("get_strength");
    *strength = fake_chip().strength;
    return fake_chip().strength_result;
}

int vx_fe_dmd_qz7k_set_LNB(vx_fe_qz7k_handle*, std::uint32_t supply, std::uint32_t tone, std::uint32_t volt18,
                           std::uint32_t envelope)
{
    record("set_LNB supply=%u tone=%u 18V=%u envelope=%u", supply, tone, volt18, envelope);
    return fake_chip().lnb_result;
}

int vx_fe_dmd_qz7k_DiSEqC_send_tone_burst(vx_fe_qz7k_handle*, std::uint32_t burst, std::uint32_t envelope)
{
    record("burst %u envelope=%u", burst, envelope);
    return fake_chip().burst_result;
}

int vx_fe_dmd_qz7k_DiSEqC_send_receive_msg(vx_fe_qz7k_handle*, vx_fe_diseqc_msg* msg)
{
    record("msg len=%u reply=%u envelope=%u", msg->send_len, msg->reply_wanted, msg->envelope);
    // The request is kept before the reply fields are filled, and reply_len and the reply bytes
    // change only when a reply is wanted.
    fake_chip().last_msg = *msg;
    if (msg->reply_wanted != 0) {
        msg->reply_len = fake_chip().reply_len;
        std::memcpy(msg->reply_data, fake_chip().reply, sizeof msg->reply_data);
    }
    return fake_chip().msg_result;
}

int vx_fe_dmd_qz7k_blindscan_abort(vx_fe_qz7k_handle* h, std::uint32_t flag)
{
    record("blindscan_abort %u", flag);
    // Only flag 1 requests an abort; any other value withdraws a pending one.
    std::atomic_ref(h->bs_abort).store(flag == 1 ? 1u : 0u);
    return 0;
}

int vx_fe_dmd_qz7k_register_notify(vx_fe_bs_notify_fn callback)
{
    if (callback == nullptr)
        return -11;
    std::atomic_ref(vx_fe_bs_notify).store(callback);
    return 0;
}

int vx_fe_dmd_qz7k_blindscan(vx_fe_qz7k_handle* h, std::uint32_t begin_mhz, std::uint32_t end_mhz, vx_fe_bs_info* info)
{
    record("blindscan %u %u passes=%u sweep=%u capacity=%u", begin_mhz, end_mhz, info->pass_count, info->sweep_mode,
           info->tp_capacity);
    // Recorded before this check, so a rejected scan still shows in calls but sends no
    // notification.
    if (info->tp_list == nullptr || info->tp_capacity == 0)
        return -3;
    const orv7::test::FakeScan& scan = fake_chip().scan;
    if (scan.reset_ms != 0)
        msleep(scan.reset_ms);
    notify(VX_FE_BS_EVT_START, nullptr);
    h->bs_tp_count = 0;
    h->bs_verified_count = 0;
    // Cleared after the reset delay, so an abort requested during the reset is dropped.
    std::atomic_ref(h->bs_abort).store(0u);
    for (const orv7::test::FakeScanStep& step : scan.steps) {
        msleep(scan.step_ms);
        info->pass_index = step.pass;
        h->bs_tp_count = step.candidates;
        h->bs_verified_count = step.verified;
        std::uint32_t f = step.position_khz;
        notify(VX_FE_BS_EVT_PROGRESS, &f);
        // exchange consumes the request so the next scan starts clear; the scan stops after that
        // step's progress notification was sent.
        if (std::atomic_ref(h->bs_abort).exchange(0u) != 0) {
            record("blindscan aborted at %u", step.position_khz);
            break;
        }
    }
    // Found transponders are copied up to capacity even after an abort: 5 found with capacity 3
    // gives tp_found 3. FINISH is then sent and 0 returned.
    std::uint16_t n = 0;
    for (const vx_fe_bs_tp& tp : scan.found)
        if (n < info->tp_capacity)
            info->tp_list[n++] = tp;
    info->tp_found = n;
    notify(VX_FE_BS_EVT_FINISH, nullptr);
    return 0;
}
