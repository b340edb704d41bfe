// Signal-quality reads for the DVB core: the legacy SNR, strength and bit-error reads and the
// statistics properties, each a thin, locked layer over one library measurement.
#include "adapter/orv7_common.h"

using namespace orv7::adapter;

namespace {

// Takes the lock for a quality read; false when the read must report nothing (scan running or
// interrupted), with *result set accordingly and the lock released.
bool lock_for_read(orv7_state* s, int* result)
{
    if (mutex_lock_interruptible(&s->lock) != 0) {
        *result = k_interrupted;
        return false;
    }
    if (scan_running(s)) {
        mutex_unlock(&s->lock);
        *result = 0;
        return false;
    }
    return true;
}

void set_stat(struct dtv_property* tvp, fecap_scale_params scale, std::uint32_t value)
{
    tvp->u.st.len = 1;
    tvp->u.st.stat[0].scale = scale;
    tvp->u.st.stat[0].uvalue = value;  // upper 32 bits 0
}

}  // namespace

int orv7_read_snr(struct dvb_frontend* fe, u16* snr)
{
    orv7_state* s = state_of(fe);
    *snr = 0;
    int result = 0;
    if (!lock_for_read(s, &result))
        return result;
    std::uint32_t v = 0;
    if (vx_fe_dmd_qz7k_get_snr(&s->handle, &v) == 0)
        *snr = static_cast<u16>((v * 256u) / 1000u);  // 0.001 dB to 8.8 fixed-point dB
    mutex_unlock(&s->lock);
    return 0;
}

int orv7_read_signal_strength(struct dvb_frontend* fe, u16* strength)
{
    orv7_state* s = state_of(fe);
    *strength = 0;
    int result = 0;
    if (!lock_for_read(s, &result))
        return result;
    std::uint8_t raw = 0;
    if (vx_fe_dmd_qz7k_get_strength(&s->handle, &raw) == 0)
        *strength = strength_scale(raw);
    mutex_unlock(&s->lock);
    return 0;
}

int orv7_read_ber(struct dvb_frontend* fe, u32* ber)
{
    orv7_state* s = state_of(fe);
    *ber = 0;
    int result = 0;
    if (!lock_for_read(s, &result))
        return result;
    std::uint32_t total = 0, errors = 0;
    if (vx_fe_dmd_qz7k_get_per(&s->handle, &total, &errors) == 0)
        *ber = errors;
    mutex_unlock(&s->lock);
    return 0;
}

int orv7_get_property(struct dvb_frontend* fe, struct dtv_property* tvp)
{
    orv7_state* s = state_of(fe);
    int result = 0;
    if (!lock_for_read(s, &result))
        return result;
    vx_fe_qz7k_handle* h = &s->handle;
    switch (tvp->cmd) {
    case DTV_STAT_CNR: {
        std::uint32_t v = 0;
        if (vx_fe_dmd_qz7k_get_snr(h, &v) != 0)
            break;
        // Full scale of the relative figure: 16 dB for DVB-S2, 15 dB for DVB-S.
        const std::uint32_t full = h->delivery_current == VX_FE_MODE_DVBS2 ? 16000 : 15000;
        tvp->u.st.len = 2;
        tvp->u.st.stat[0].scale = FE_SCALE_DECIBEL;
        tvp->u.st.stat[0].svalue = v;
        tvp->u.st.stat[1].scale = FE_SCALE_RELATIVE;
        tvp->u.st.stat[1].uvalue = v < full ? v * 65535u / full : 65535u;
        break;
    }
    case DTV_STAT_SIGNAL_STRENGTH: {
        std::uint8_t raw = 0;
        if (vx_fe_dmd_qz7k_get_strength(h, &raw) == 0)
            set_stat(tvp, FE_SCALE_RELATIVE, strength_scale(raw));
        break;
    }
    case DTV_STAT_POST_ERROR_BIT_COUNT:
    case DTV_STAT_POST_TOTAL_BIT_COUNT: {
        std::uint32_t total = 0, errors = 0;
        if (vx_fe_dmd_qz7k_get_per(h, &total, &errors) == 0)
            set_stat(tvp, FE_SCALE_COUNTER, tvp->cmd == DTV_STAT_POST_ERROR_BIT_COUNT ? errors : total);
        break;
    }
    default:
        break;  // not ours: left untouched
    }
    mutex_unlock(&s->lock);
    return 0;
}
