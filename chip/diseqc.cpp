// DiSEqC on the LNB cable: the tone burst, and a message of up to eight bytes with an optional reply.
// The chip does the bit timing and the 22 kHz modulation; the driver loads the bytes, starts the
// function in reg 0xa1, polls it to its end and reads the reply back. Every exchange leaves the tone
// output idle, so a continuous tone is off afterwards until set_LNB switches it on again.
#include "chip/regio.h"
#include "chip/sec.h"
#include "chip/vx_fe_qz7000_internal.h"

using namespace orv7::chip;

namespace {

// A tone burst lasts 12.5 ms (A) or nine 1.5 ms bits, 13.5 ms (B) (Eutelsat
// DiSEqC); the first look comes after 13 ms, then a few 1 ms looks.
constexpr std::uint32_t k_burst_wait_ms = 13;
constexpr int k_burst_polls = 5;
constexpr std::uint32_t k_burst_poll_ms = 1;

// A byte is 13.5 ms on the cable (Eutelsat DiSEqC), so eight bytes take 108 ms and fit
// into the 150 ms transmission budget.
constexpr int k_tx_budget_ms = 150;
constexpr std::uint32_t k_tx_poll_ms = 10;

// A slave starts its reply within about 150 ms (Eutelsat DiSEqC): 17 looks 10 ms apart.
constexpr int k_reply_start_polls = 17;
constexpr std::uint32_t k_reply_start_poll_ms = 10;

// Each settle look is longer than one byte on the cable: a count that did not move has ended.
constexpr int k_settle_budget_ms = 150;
constexpr std::uint32_t k_settle_poll_ms = 15;
constexpr std::uint8_t k_max_reply = 7;  // the count field cannot say more

std::uint8_t reply_count(std::uint8_t cmd) { return static_cast<std::uint8_t>((cmd & sec::k_cmd_count) >> 3); }

// A message whose bytes or start command did not reach the chip was not sent, and a reply is only as
// good as the reads that fetched it: neither is reported as a success.
bool read_reg(vx_fe_qz7k_handle* h, std::uint8_t reg, std::uint8_t* value)
{
    *value = 0;
    return h->dmd_get_reg(h, reg, value) == 0;
}

// Clears bits 7:6 of reg 0xa2 (output active) and sets bit 5 for envelope 1 only.
void start_output(vx_fe_qz7k_handle* h, std::uint32_t envelope)
{
    std::uint8_t ctrl = dmd_read(h, sec::k_ctrl);
    if (envelope == 1)
        ctrl = static_cast<std::uint8_t>((ctrl & ~sec::k_ctrl_output) | sec::k_ctrl_envelope);
    else
        ctrl = static_cast<std::uint8_t>(ctrl & ~(sec::k_ctrl_output | sec::k_ctrl_envelope));
    dmd_write(h, sec::k_ctrl, ctrl);
}

void end_output(vx_fe_qz7k_handle* h)
{
    const std::uint8_t ctrl = dmd_read(h, sec::k_ctrl);
    dmd_write(h, sec::k_ctrl, static_cast<std::uint8_t>((ctrl & ~sec::k_ctrl_output) | sec::idle_pattern(h)));
}

// Stops the block's function: bit 6 set, no reply expected, the rest as it reads now.
void stop_function(vx_fe_qz7k_handle* h)
{
    const std::uint8_t cmd = dmd_read(h, sec::k_cmd);
    dmd_write(h, sec::k_cmd, static_cast<std::uint8_t>((cmd & ~sec::k_cmd_reply) | sec::k_cmd_stop));
}

int bus_failure(vx_fe_qz7k_handle* h, vx_fe_diseqc_msg* msg)
{
    msg->reply_len = 0;
    stop_function(h);
    end_output(h);
    return VX_FE_ERR_BUS;
}

int time_out(vx_fe_qz7k_handle* h)
{
    stop_function(h);
    end_output(h);
    return VX_FE_ERR_TIMEOUT;
}

// Waits for the function to end (bit 6 reads 0). A look that sees the end only as the budget runs
// out counts as too late.
bool transmission_ended(vx_fe_qz7k_handle* h)
{
    int budget = k_tx_budget_ms;
    bool ended = false;
    do {
        delay(h, k_tx_poll_ms);
        std::uint8_t cmd = 0;
        ended = read_reg(h, sec::k_cmd, &cmd) && (cmd & sec::k_cmd_stop) == 0;  // a failed look sees no end
        budget -= static_cast<int>(k_tx_poll_ms);
    } while (!ended && budget > 0);
    return budget > 0;
}

// Returns the first nonzero reply count, or 0 when the slave never started to answer.
std::uint8_t reply_started(vx_fe_qz7k_handle* h)
{
    for (int poll = 0; poll < k_reply_start_polls; ++poll) {
        if (const std::uint8_t n = reply_count(dmd_read(h, sec::k_cmd)); n != 0)
            return n;
        delay(h, k_reply_start_poll_ms);
    }
    return 0;
}

// Waits until the reply count stops growing (or is full): VX_FE_OK, VX_FE_ERR_TIMEOUT when it was still
// moving or settled only as the budget ran out, VX_FE_ERR_BUS when a look could not read the count.
int reply_settled(vx_fe_qz7k_handle* h, std::uint8_t count, std::uint8_t* settled)
{
    int budget = k_settle_budget_ms;
    std::uint8_t previous = count;
    std::uint8_t now = count;
    do {
        delay(h, k_settle_poll_ms);
        std::uint8_t cmd = 0;
        if (!read_reg(h, sec::k_cmd, &cmd))
            return VX_FE_ERR_BUS;
        now = reply_count(cmd);
        budget -= static_cast<int>(k_settle_poll_ms);
        if (now == previous || now == k_max_reply)
            break;
        previous = now;
    } while (budget > 0);
    *settled = now;
    return budget > 0 ? VX_FE_OK : VX_FE_ERR_TIMEOUT;
}

}  // namespace

int vx_fe_dmd_qz7k_DiSEqC_send_tone_burst(vx_fe_qz7k_handle* h, std::uint32_t burst, std::uint32_t envelope)
{
    start_output(h, envelope);
    dmd_write(h, sec::k_cmd, burst != 0 ? sec::k_fn_burst_a : sec::k_fn_burst_b);
    delay(h, k_burst_wait_ms);
    // A burst still running after the last look is cut by idling the output, and not reported.
    for (int poll = 0; poll < k_burst_polls; ++poll) {
        if ((dmd_read(h, sec::k_cmd) & sec::k_cmd_stop) == 0)
            break;
        delay(h, k_burst_poll_ms);
    }
    end_output(h);
    return VX_FE_OK;
}

int vx_fe_dmd_qz7k_DiSEqC_send_receive_msg(vx_fe_qz7k_handle* h, vx_fe_diseqc_msg* msg)
{
    if (msg == nullptr || msg->send_len > sec::k_msg_size)
        return VX_FE_ERR_INVALID;
    // Nothing received yet: a failed exchange never hands back an earlier reply's bytes.
    msg->reply_len = 0;

    start_output(h, msg->envelope);
    bool loaded = true;
    for (std::uint8_t i = 0; i < msg->send_len; ++i)
        loaded = dmd_write(h, static_cast<std::uint8_t>(sec::k_msg + i), msg->send_data[i]) == 0 && loaded;
    if (!loaded) {
        end_output(h);
        return VX_FE_ERR_BUS;
    }

    // Length - 1 in bits 5:3, in 8-bit arithmetic: with no byte to send the length bits and bits 7:6
    // all come out set, and with a reply wanted that is 0xff, the form that collects a slave's reply.
    const std::uint8_t current = dmd_read(h, sec::k_cmd);
    auto cmd =
        static_cast<std::uint8_t>(((msg->send_len - 1) * 8) | (current & (sec::k_cmd_reply | sec::k_cmd_function)));
    if (msg->reply_wanted != 0)
        cmd |= sec::k_cmd_reply | sec::k_fn_message;
    else
        cmd = static_cast<std::uint8_t>((cmd & ~sec::k_cmd_reply) | sec::k_fn_message);
    if (dmd_write(h, sec::k_cmd, cmd) != 0)
        return bus_failure(h, msg);

    if (!transmission_ended(h))
        return time_out(h);
    if (msg->reply_wanted == 0) {
        end_output(h);
        return VX_FE_OK;
    }

    const std::uint8_t started = reply_started(h);
    if (started == 0)
        return time_out(h);
    std::uint8_t count = 0;
    if (const int settled = reply_settled(h, started, &count); settled == VX_FE_ERR_BUS)
        return bus_failure(h, msg);
    else if (settled != VX_FE_OK)
        return time_out(h);

    msg->reply_len = count;
    dmd_write(h, sec::k_cmd, sec::k_cmd_stop);
    for (std::uint8_t i = 0; i < count; ++i)
        if (!read_reg(h, static_cast<std::uint8_t>(sec::k_msg + i), &msg->reply_data[i]))
            return bus_failure(h, msg);
    // Only the flags of the bytes received count; the bytes are delivered either way.
    std::uint8_t flags = 0;
    if (!read_reg(h, sec::k_reply_flags, &flags))
        return bus_failure(h, msg);
    const bool flagged = (flags & ((1u << count) - 1)) != 0;
    stop_function(h);
    end_output(h);
    return flagged ? VX_FE_ERR_REPLY : VX_FE_OK;
}
