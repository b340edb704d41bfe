#include "tests/support/fake_chip.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "chip/vx_fe_qz7000_internal.h"

namespace orv7::test {

FakeChip& fake_chip()
{
    static FakeChip chip;
    return chip;
}

std::vector<std::string> FakeChip::take_calls() { return std::exchange(calls, {}); }

}  // namespace orv7::test

using orv7::test::fake_chip;

namespace {

void record(const char* fmt, unsigned a = 0, unsigned b = 0, unsigned c = 0, unsigned d = 0)
{
    char line[128];
    std::snprintf(line, sizeof line, fmt, a, b, c, d);
    fake_chip().calls.emplace_back(line);
}

}  // namespace

int vx_fe_dmd_qz7k_config_default(vx_fe_qz7k_handle* h)
{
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
    return fake_chip().connect_result;
}

int vx_fe_dmd_qz7k_get_lock_state(vx_fe_qz7k_handle*, vx_fe_lock_state* state)
{
    record("get_lock_state");
    *state = fake_chip().lock_state;
    return fake_chip().lock_state_result;
}

int vx_fe_dmd_qz7k_get_channel_info(vx_fe_qz7k_handle*, vx_fe_qz7k_channel_info* info)
{
    record("get_channel_info");
    *info = fake_chip().info;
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
    fake_chip().last_msg = *msg;
    if (msg->reply_wanted != 0) {
        msg->reply_len = fake_chip().reply_len;
        std::memcpy(msg->reply_data, fake_chip().reply, sizeof msg->reply_data);
    }
    return fake_chip().msg_result;
}

int vx_fe_dmd_qz7k_blindscan_abort(vx_fe_qz7k_handle*, std::uint32_t flag)
{
    record("blindscan_abort %u", flag);
    return 0;
}
