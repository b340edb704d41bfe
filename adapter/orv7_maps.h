// The library's channel-information values in the Linux enumerations.
#pragma once

#include <linux/dvb/frontend.h>

#include "chip/vx_fe_qz7000.h"

namespace orv7::adapter {

// Maps the code rate the library reports for a locked channel; the blind scan's re-check stores
// the result, so any rate not listed reaches user space as FEC_AUTO.
inline fe_code_rate fec_of(vx_fe_code_rate cr)
{
    switch (cr) {
    case VX_FE_CR_1_2:
        return FEC_1_2;
    case VX_FE_CR_2_3:
        return FEC_2_3;
    case VX_FE_CR_3_4:
        return FEC_3_4;
    case VX_FE_CR_4_5:
        return FEC_4_5;
    case VX_FE_CR_5_6:
        return FEC_5_6;
    case VX_FE_CR_7_8:
        return FEC_7_8;
    case VX_FE_CR_8_9:
        return FEC_8_9;
    case VX_FE_CR_9_10:
        return FEC_9_10;
    case VX_FE_CR_2_5:
        return FEC_2_5;
    case VX_FE_CR_3_5:
        return FEC_3_5;
    default:
        return FEC_AUTO;  // undefined, 1/4 and 1/3 have no Linux value
    }
}

inline fe_modulation modulation_of(vx_fe_modulation m)
{
    switch (m) {
    case VX_FE_MOD_8PSK:
        return PSK_8;
    case VX_FE_MOD_16APSK:
        return APSK_16;
    case VX_FE_MOD_32APSK:
        return APSK_32;
    default:
        // Every modulation not listed, including QPSK itself, reads as QPSK.
        return QPSK;
    }
}

inline fe_rolloff rolloff_of(vx_fe_rolloff r)
{
    switch (r) {
    case VX_FE_ROLLOFF_35:
        return ROLLOFF_35;
    case VX_FE_ROLLOFF_25:
        return ROLLOFF_25;
    case VX_FE_ROLLOFF_20:
        return ROLLOFF_20;
    default:
        // Any other roll-off reads as ROLLOFF_AUTO.
        return ROLLOFF_AUTO;
    }
}

// Only an explicit off gives PILOT_OFF; every other library value, unknown ones included, reads as
// pilot on.
inline fe_pilot pilot_of(vx_fe_pilot p) { return p == VX_FE_PILOT_OFF ? PILOT_OFF : PILOT_ON; }

inline fe_spectral_inversion inversion_of(vx_fe_spectrum s)
{
    // Never INVERSION_AUTO: anything but inverted reads as off.
    return s == VX_FE_SPECTRUM_INVERTED ? INVERSION_ON : INVERSION_OFF;
}

// Linux delivery system to the library's mode: anything but DVB-S and DVB-S2 searches both.
inline std::uint32_t delivery_mode_of(fe_delivery_system d)
{
    // SYS_UNDEFINED, which the scan gives for an unknown mode, comes back as VX_FE_MODE_AUTO, so
    // only DVB-S and DVB-S2 round-trip.
    switch (d) {
    case SYS_DVBS:
        return VX_FE_MODE_DVBS;
    case SYS_DVBS2:
        return VX_FE_MODE_DVBS2;
    default:
        return VX_FE_MODE_AUTO;
    }
}

}  // namespace orv7::adapter
