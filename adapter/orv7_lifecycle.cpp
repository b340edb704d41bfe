// Attach, open, close and detach of a frontend, and its operations table.
#include <cstring>

#include "adapter/orv7_blindscan.h"
#include "kernel/printk.h"
#include "kernel/slab.h"

using namespace orv7::adapter;

const struct dvb_frontend_ops orv7_ops = {
    .info =
        {
            .name = "ZOD-7 (Arudoz AV7000)",
            .type = FE_QPSK,
            .frequency_min = 950000,
            .frequency_max = 2150000,
            .frequency_stepsize = 500,
            .frequency_tolerance = 5000,
            .symbol_rate_min = 0,
            .symbol_rate_max = 45000000,
            .symbol_rate_tolerance = 0,
            .notifier_delay = 0,
            .caps = static_cast<fe_caps>(FE_CAN_INVERSION_AUTO | FE_CAN_FEC_1_2 | FE_CAN_FEC_2_3 | FE_CAN_FEC_3_4 |
                                         FE_CAN_FEC_4_5 | FE_CAN_FEC_5_6 | FE_CAN_FEC_6_7 | FE_CAN_FEC_7_8 |
                                         FE_CAN_FEC_8_9 | FE_CAN_FEC_AUTO | FE_CAN_QPSK | FE_CAN_2G_MODULATION |
                                         FE_CAN_RECOVER),
        },
    .delsys = {SYS_DVBS, SYS_DVBS2},
    .release = orv7_release,
    .release_sec = nullptr,
    .init = orv7_init,
    .sleep = orv7_sleep,
    .write = nullptr,
    .tune = orv7_tune,
    .get_frontend_algo = orv7_get_algo,
    .set_frontend = nullptr,
    .get_tune_settings = nullptr,
    .get_frontend = orv7_get_frontend,
    .read_status = orv7_read_status,
    .read_ber = orv7_read_ber,
    .read_signal_strength = orv7_read_signal_strength,
    .read_snr = orv7_read_snr,
    .read_ucblocks = nullptr,
    .diseqc_reset_overload = nullptr,
    .diseqc_send_master_cmd = orv7_send_diseqc_msg,
    .diseqc_recv_slave_reply = orv7_receive_diseqc_msg,
    .diseqc_send_burst = orv7_diseqc_send_burst,
    .set_tone = orv7_set_tone,
    .set_voltage = orv7_set_voltage,
    .enable_high_lnb_voltage = nullptr,
    .dishnetwork_send_legacy_command = nullptr,
    .i2c_gate_ctrl = nullptr,
    .ts_bus_ctrl = nullptr,
    .set_lna = nullptr,
    .search = nullptr,
    .tuner_ops = {},
    .analog_ops = {},
    .set_property = nullptr,
    .get_property = orv7_get_property,
};

struct dvb_frontend* orv7_attach(struct i2c_adapter* i2c)
{
    if (debug.load() != 0)
        printk(KERN_INFO "ORV7: %s\n", "orv7_attach");
    auto* state = static_cast<orv7_state*>(kzalloc(sizeof(orv7_state), GFP_KERNEL));
    if (state == nullptr) {
        printk(KERN_INFO "Unable to kmalloc\n");
        return nullptr;
    }
    state->i2c = i2c;
    mutex_init(&state->lock);  // lock class "&state->lock"
    mutex_init(&state->bs_lock);

    vx_fe_dmd_qz7k_config_default(&state->handle);
    state->handle.ts_out_mode = VX_FE_TS_SERIAL;
    state->handle.fd_bit6_clear = 1;
    vx_fe_dmd_qz7k_init(&state->handle);  // a chip that is absent or another one still gives a frontend
    vx_fe_dmd_qz7k_sleep(&state->handle);

    std::memcpy(&state->frontend.ops, &orv7_ops, sizeof orv7_ops);
    state->frontend.demodulator_priv = state;
    return &state->frontend;
}

// A scan's worker owns the chip and has woken it; opening the frontend meanwhile leaves the chip to
// it, so that no two threads drive the chip at once, and the worker leaves the chip awake at its end.
// The running bit is only ever set, and the worker's end only made, under the lock.
int orv7_init(struct dvb_frontend* fe)
{
    orv7_state* s = state_of(fe);
    mutex_lock(&s->lock);
    set_bit(ORV7_FE_OPEN, &s->fe_flags);
    if (!scan_running(s))
        vx_fe_dmd_qz7k_wake_up(&s->handle);
    s->tune_state = ORV7_TUNE_IDLE;
    mutex_unlock(&s->lock);
    return 0;
}

// The chip goes to sleep before another scan may start and wake it.
int orv7_sleep(struct dvb_frontend* fe)
{
    orv7_state* s = state_of(fe);
    mutex_lock(&s->bs_lock);
    stop_scan_locked(s);
    vx_fe_dmd_qz7k_sleep(&s->handle);
    clear_bit(ORV7_FE_OPEN, &s->fe_flags);
    mutex_unlock(&s->bs_lock);
    return 0;
}

// The control files go first: once they are gone no handler can start a scan or reach the record.
void orv7_release(struct dvb_frontend* fe)
{
    orv7_state* s = state_of(fe);
    remove_control_files(s);
    mutex_lock(&s->bs_lock);
    stop_scan_locked(s);
    mutex_unlock(&s->bs_lock);
    kfree(s);
}

enum dvbfe_algo orv7_get_algo(struct dvb_frontend* /*fe*/) { return DVBFE_ALGO_HW; }

int orv7_get_identity(struct dvb_frontend* fe, struct orv7_identity* identity)
{
    orv7_state* s = state_of(fe);
    if (mutex_lock_interruptible(&s->lock) != 0)
        return k_interrupted;
    vx_fe_dmd_qz7k_get_driver_version(&s->handle, &identity->driver_version, &identity->driver_date);
    identity->demod_id = s->handle.demod_id;
    mutex_unlock(&s->lock);
    return 0;
}
