// Tuning and status for the DVB core's hardware tuning algorithm: the core calls tune() again after
// the delay it returns, and this small state machine connects, waits for lock and tracks it.
#include "adapter/orv7_common.h"
#include "adapter/orv7_maps.h"

using namespace orv7::adapter;

namespace {

// Poll intervals (ms): idle, right after connect, while waiting for lock, once locked.
constexpr unsigned k_delay_idle = 750;
constexpr unsigned k_delay_connected = 25;
constexpr unsigned k_delay_wait_lock = 13;
constexpr unsigned k_delay_locked = 250;

constexpr u32 k_min_symbol_rate = 1000000;  // Sym/s: slower requests are not tuned at all

constexpr fe_status k_all_lock_bits =
    static_cast<fe_status>(FE_HAS_SIGNAL | FE_HAS_CARRIER | FE_HAS_VITERBI | FE_HAS_SYNC | FE_HAS_LOCK);

// The chip is tuned as the DVB core asked: no scan owns it, and none has moved it since the last tune.
bool chip_is_ours(orv7_state* s) { return !scan_running(s) && !test_bit(ORV7_BS_RETUNE, &s->bs_flags); }

}  // namespace

int orv7_read_status(struct dvb_frontend* fe, enum fe_status* status)
{
    orv7_state* s = state_of(fe);
    *status = static_cast<fe_status>(0);
    if (mutex_lock_interruptible(&s->lock) != 0)
        return k_interrupted;
    if (chip_is_ours(s) && (s->tune_state == ORV7_TUNE_WAIT_LOCK || s->tune_state == ORV7_TUNE_LOCKED)) {
        vx_fe_lock_state lock = VX_FE_LOCK_SEARCHING;
        if (vx_fe_dmd_qz7k_get_lock_state(&s->handle, &lock) == 0 && lock == VX_FE_LOCKED)
            *status = k_all_lock_bits;
    }
    mutex_unlock(&s->lock);
    return 0;
}

int orv7_get_frontend(struct dvb_frontend* fe, struct dtv_frontend_properties* props)
{
    orv7_state* s = state_of(fe);
    if (mutex_lock_interruptible(&s->lock) != 0)
        return k_interrupted;
    int result = 0;
    if (chip_is_ours(s)) {
        vx_fe_lock_state lock = VX_FE_LOCK_SEARCHING;
        if (vx_fe_dmd_qz7k_get_lock_state(&s->handle, &lock) != 0) {
            result = k_busy;
        } else if (lock == VX_FE_LOCKED) {
            vx_fe_qz7k_channel_info info{};
            vx_fe_dmd_qz7k_get_channel_info(&s->handle, &info);
            props->inversion = inversion_of(info.spectrum);
            props->fec_inner = fec_of(info.code_rate);
            props->modulation = modulation_of(info.modulation);
            props->rolloff = rolloff_of(info.rolloff);
            props->pilot = pilot_of(info.pilot);
            // After an automatic request only the chip knows which standard it locked; a program learns it
            // from DTV_DELIVERY_SYSTEM, as from a frontend that was told.
            if (info.mode == VX_FE_MODE_DVBS || info.mode == VX_FE_MODE_DVBS2)
                props->delivery_system = info.mode == VX_FE_MODE_DVBS2 ? SYS_DVBS2 : SYS_DVBS;
        }
    }
    mutex_unlock(&s->lock);
    return result;
}

int orv7_tune(struct dvb_frontend* fe, bool re_tune, unsigned int /*mode_flags*/, unsigned int* delay,
              enum fe_status* status)
{
    orv7_state* s = state_of(fe);
    const dtv_frontend_properties& c = fe->dtv_property_cache;
    *status = static_cast<fe_status>(0);
    *delay = k_delay_idle;
    // A request made during a scan is kept for when the scan hands the chip back; a tuning the scan
    // has moved the chip away from is made again.
    const bool scanning = scan_running(s);
    const bool moved_by_scan = !scanning && test_and_clear_bit(ORV7_BS_RETUNE, &s->bs_flags);
    if (re_tune)
        s->tune_state = c.symbol_rate >= k_min_symbol_rate ? ORV7_TUNE_REQUESTED : ORV7_TUNE_IDLE;
    else if (moved_by_scan && (s->tune_state == ORV7_TUNE_WAIT_LOCK || s->tune_state == ORV7_TUNE_LOCKED))
        s->tune_state = ORV7_TUNE_REQUESTED;
    if (scanning)
        return 0;

    switch (s->tune_state) {
    case ORV7_TUNE_REQUESTED: {
        const std::uint32_t mode = delivery_mode_of(c.delivery_system);
        mutex_lock(&s->lock);
        if (scan_running(s)) {
            mutex_unlock(&s->lock);
            return 0;
        }
        const int status_connect = vx_fe_dmd_qz7k_connect(&s->handle, c.frequency / 1000, c.symbol_rate / 1000, mode);
        mutex_unlock(&s->lock);
        if (status_connect == 0) {
            s->tune_state = ORV7_TUNE_WAIT_LOCK;
            *delay = k_delay_connected;
        } else {
            s->tune_state = ORV7_TUNE_IDLE;
        }
        break;
    }
    case ORV7_TUNE_WAIT_LOCK:
        orv7_read_status(fe, status);
        if (*status & FE_HAS_LOCK) {
            s->tune_state = ORV7_TUNE_LOCKED;
            *delay = k_delay_locked;
        } else {
            *delay = k_delay_wait_lock;
        }
        break;
    case ORV7_TUNE_LOCKED:
        orv7_read_status(fe, status);  // a lost lock shows in the status only
        *delay = k_delay_locked;
        break;
    default:
        break;
    }
    return 0;
}
