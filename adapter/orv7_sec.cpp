// Satellite-equipment operations for the DVB core: LNB supply voltage, 22 kHz tone, tone burst and
// DiSEqC messages. The supply, voltage and tone last applied are kept in the handle so that each
// call can re-send all three.
#include <algorithm>
#include <cstring>

#include "adapter/orv7_common.h"

using namespace orv7::adapter;

namespace {

// Runs one library call for an equipment operation under the lock; on success `commit` records the
// new state while the lock is still held.
template <class Call, class Commit>
int equipment_op(orv7_state* s, Call call, Commit commit)
{
    if (mutex_lock_interruptible(&s->lock) != 0)
        return k_interrupted;
    if (scan_running(s)) {
        mutex_unlock(&s->lock);
        return k_busy;
    }
    const int status = call(&s->handle);
    if (status == 0)
        commit(&s->handle);
    mutex_unlock(&s->lock);
    return status == 0 ? 0 : k_remote_io;
}

void nothing_to_record(vx_fe_qz7k_handle*) {}

}  // namespace

// The stored supply and tone are read under the lock, so that a voltage and a tone change made from
// two threads cannot undo each other.
int orv7_set_voltage(struct dvb_frontend* fe, enum fe_sec_voltage voltage)
{
    const std::uint32_t on = (voltage == SEC_VOLTAGE_13 || voltage == SEC_VOLTAGE_18) ? 1 : 0;
    const std::uint32_t volt18 = voltage == SEC_VOLTAGE_18 ? 1 : 0;
    return equipment_op(
        state_of(fe),
        [=](vx_fe_qz7k_handle* h) { return vx_fe_dmd_qz7k_set_LNB(h, on, h->lnb_tone_on, volt18, h->diseqc_envelope); },
        [=](vx_fe_qz7k_handle* h) {
            h->lnb_on = on;
            h->lnb_18v = volt18;
        });
}

int orv7_set_tone(struct dvb_frontend* fe, enum fe_sec_tone_mode tone)
{
    const std::uint32_t on = tone == SEC_TONE_ON ? 1 : 0;
    return equipment_op(
        state_of(fe),
        [=](vx_fe_qz7k_handle* h) { return vx_fe_dmd_qz7k_set_LNB(h, h->lnb_on, on, h->lnb_18v, h->diseqc_envelope); },
        [=](vx_fe_qz7k_handle* h) { h->lnb_tone_on = on; });
}

// Burst A selects the first satellite; anything but SEC_MINI_B means A.
int orv7_diseqc_send_burst(struct dvb_frontend* fe, enum fe_sec_mini_cmd minicmd)
{
    const std::uint32_t burst_a = minicmd == SEC_MINI_B ? 0 : 1;
    return equipment_op(
        state_of(fe),
        [=](vx_fe_qz7k_handle* h) { return vx_fe_dmd_qz7k_DiSEqC_send_tone_burst(h, burst_a, h->diseqc_envelope); },
        nothing_to_record);
}

// The Linux record carries at most six bytes; a longer length would read past it.
int orv7_send_diseqc_msg(struct dvb_frontend* fe, struct dvb_diseqc_master_cmd* cmd)
{
    if (cmd->msg_len > sizeof cmd->msg)
        return k_invalid;
    return equipment_op(
        state_of(fe),
        [=](vx_fe_qz7k_handle* h) {
            vx_fe_diseqc_msg msg{};
            std::memcpy(msg.send_data, cmd->msg, cmd->msg_len);
            msg.send_len = cmd->msg_len;
            msg.reply_wanted = 0;
            msg.envelope = h->diseqc_envelope;
            msg.reply_len = 0;
            return vx_fe_dmd_qz7k_DiSEqC_send_receive_msg(h, &msg);
        },
        nothing_to_record);
}

// The Linux reply holds four bytes; a longer reply delivers its first four.
int orv7_receive_diseqc_msg(struct dvb_frontend* fe, struct dvb_diseqc_slave_reply* reply)
{
    vx_fe_diseqc_msg msg{};
    const int status = equipment_op(
        state_of(fe),
        [&](vx_fe_qz7k_handle* h) {
            msg.send_len = 0;
            msg.reply_wanted = 1;
            msg.envelope = h->diseqc_envelope;
            return vx_fe_dmd_qz7k_DiSEqC_send_receive_msg(h, &msg);
        },
        nothing_to_record);
    if (status == k_remote_io)
        reply->msg_len = 0;
    if (status != 0)
        return status;
    const std::size_t n = std::min<std::size_t>(msg.reply_len, sizeof reply->msg);
    std::memcpy(reply->msg, msg.reply_data, n);
    reply->msg_len = static_cast<__u8>(n);
    return 0;
}
