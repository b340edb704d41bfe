// Lock bits and channel decoding: what the demodulator reports about the channel it was last told
// to receive. Read-only.
#include <array>

#include "chip/regio.h"
#include "chip/vx_fe_qz7000_internal.h"

using namespace orv7::chip;

namespace {

// DVB-S2 code field of reg 0x7e (bits 3:0) to code rate; codes 11..15 are not defined.
constexpr std::array<vx_fe_code_rate, 16> k_s2_code_rate = {
    VX_FE_CR_1_4,   VX_FE_CR_1_3,   VX_FE_CR_2_5,   VX_FE_CR_1_2,   VX_FE_CR_3_5,  VX_FE_CR_2_3,
    VX_FE_CR_3_4,   VX_FE_CR_4_5,   VX_FE_CR_5_6,   VX_FE_CR_8_9,   VX_FE_CR_9_10, VX_FE_CR_UNDEF,
    VX_FE_CR_UNDEF, VX_FE_CR_UNDEF, VX_FE_CR_UNDEF, VX_FE_CR_UNDEF,
};

// DVB-S Viterbi rate field of reg 0xe6 (bits 7:5); 5..7 are not defined.
constexpr std::array<vx_fe_code_rate, 8> k_s_code_rate = {
    VX_FE_CR_7_8, VX_FE_CR_5_6,   VX_FE_CR_3_4,   VX_FE_CR_2_3,
    VX_FE_CR_1_2, VX_FE_CR_UNDEF, VX_FE_CR_UNDEF, VX_FE_CR_UNDEF,
};

// Reg 0xf2 code 3 is not defined.
constexpr std::array<vx_fe_rolloff, 4> k_s2_rolloff = {VX_FE_ROLLOFF_35, VX_FE_ROLLOFF_25, VX_FE_ROLLOFF_20,
                                                       VX_FE_ROLLOFF_UNDEF};

vx_fe_code_rate s2_code_rate(std::uint8_t r7e) { return k_s2_code_rate[r7e & dmd::k_s2_info_code]; }
// Shifting an 8-bit value right by 5 leaves 0..7, so the index always falls within the 8 entries.
vx_fe_code_rate s_code_rate(std::uint8_t re6) { return k_s_code_rate[re6 >> 5]; }

}  // namespace

// The lock bits are chosen by the delivery system last set up on the chip (delivery_current), not
// the one requested.
int vx_fe_dmd_qz7k_get_pure_lock(vx_fe_qz7k_handle* h, vx_fe_lock_state* state)
{
    if (state == nullptr)
        return VX_FE_ERR_INVALID;
    *state = VX_FE_UNLOCKED;
    // Only the raw lock bits are checked; this does no re-acquisition or interference check.
    if (is_dvbs2(h->delivery_current) ? s2_lock_bits_set(h) : s_lock_bits_set(h))
        *state = VX_FE_LOCKED;
    return VX_FE_OK;
}

int vx_fe_dmd_qz7k_get_channel_info(vx_fe_qz7k_handle* h, vx_fe_qz7k_channel_info* info)
{
    info->mode = h->delivery_current;
    if (is_dvbs2(h->delivery_current)) {
        const std::uint8_t r7e = dmd_read(h, dmd::k_s2_info);
        const std::uint8_t r89 = dmd_read(h, dmd::k_s2_spectrum);
        const std::uint8_t rf2 = dmd_read(h, dmd::k_s2_rolloff);
        // The top two bits of reg 0x7e step the modulation up from QPSK, giving one of four
        // consecutive values.
        info->modulation = VX_FE_MOD_QPSK + (r7e >> 6);
        info->pilot = (r7e & dmd::k_s2_info_pilots) ? VX_FE_PILOT_ON : VX_FE_PILOT_OFF;
        info->code_rate = s2_code_rate(r7e);
        info->spectrum = (r89 & dmd::k_s2_spectrum_inverted) ? VX_FE_SPECTRUM_INVERTED : VX_FE_SPECTRUM_NORMAL;
        info->rolloff = k_s2_rolloff[rf2 & dmd::k_s2_rolloff_code];
    } else {
        const std::uint8_t re6 = dmd_read(h, dmd::k_s_code_rate);
        const std::uint8_t re0 = dmd_read(h, dmd::k_s_spectrum);
        // DVB-S fields the chip does not report are fixed: QPSK, pilots off and 0.35 roll-off.
        info->modulation = VX_FE_MOD_QPSK;
        info->code_rate = s_code_rate(re6);
        info->pilot = VX_FE_PILOT_OFF;
        info->spectrum = (re0 & dmd::k_s_spectrum_inverted) ? VX_FE_SPECTRUM_INVERTED : VX_FE_SPECTRUM_NORMAL;
        info->rolloff = VX_FE_ROLLOFF_35;
    }
    return VX_FE_OK;
}

// Decodes in the mode passed by the caller rather than delivery_current. The blind scan uses this
// to read the code rate of the standard it has just locked in. Only code_rate is written to tp.
int _vx_fe_dmd_qz7k_get_fec(vx_fe_qz7k_handle* h, vx_fe_bs_tp* tp, std::uint32_t mode)
{
    tp->code_rate =
        is_dvbs2(mode) ? s2_code_rate(dmd_read(h, dmd::k_s2_info)) : s_code_rate(dmd_read(h, dmd::k_s_code_rate));
    return VX_FE_OK;
}
