// The device handle's defaults and version words.
#include <algorithm>

#include "chip/vx_fe_qz7000_internal.h"

namespace {
constexpr std::uint32_t k_driver_version = 0x10100;
constexpr std::uint32_t k_driver_date = 0x14092214;
}  // namespace

// Touches no register and no process-wide state, so a host may call it before its bus is usable.
// The tuner's own fields (but tn_ready and tuner_i2c_addr) and clock_ratio_pending are left alone.
int vx_fe_dmd_qz7k_config_default(vx_fe_qz7k_handle* h)
{
    if (h == nullptr)
        return VX_FE_ERR_NULL_HANDLE;

    h->spare0 = 0;
    h->demod_i2c_addr = 0xd2;
    h->demod_id = 5;
    h->spare1 = 0x62;
    h->spare2 = 0x41;

    h->tn_ready = 0;
    h->tuner_i2c_addr = 0x42;

    h->iq_inverted = 0;
    h->r30_bit4_set = 0;
    h->spectrum_invert = 0;
    h->lnb_en_pol = 0;
    // With lnb_en_pol 0 and lnb_vsel_pol 1, set_LNB clears the supply bit to switch the supply on,
    // sets the voltage-select bit for 13 V and clears it for 18 V; with the supply off,
    // lnb_vsel_off_level 1 leaves that bit set.
    h->lnb_vsel_pol = 1;
    h->lnb_vsel_off_level = 1;
    h->tone_idle_mode = 0;
    h->r29_bit6_set = 0;
    h->ts_out_mode = VX_FE_TS_SLOW_PARALLEL;
    h->spare3 = 0;
    h->r29_bit5_set = 0;
    h->spare4 = 0;
    h->ts_parallel_clock_sel = 8;
    h->spare5 = 0;
    h->spare6 = 0;
    h->ts_auto_clock_serial = 1;
    h->ts_auto_clock_parallel = 1;
    h->ts_auto_clock_slow_parallel = 1;
    h->fd_bit6_clear = 0;
    h->spare7 = h->spare8 = h->spare9 = 0;
    h->lnb_on = 1;
    h->lnb_tone_on = 0;
    h->lnb_18v = 0;
    h->spare10 = h->spare11 = h->spare12 = 0;
    h->spare13 = 0;
    std::fill(std::begin(h->spare14), std::end(h->spare14), 0);
    h->spare15 = 0;
    h->spare16 = 0;
    std::fill(std::begin(h->spare17), std::end(h->spare17), 0);
    h->diseqc_envelope = 0;
    h->unicable_enabled = 0;
    h->unicable_bank = 0;
    h->unicable_ub = 0;
    h->unicable_ub_freq_mhz = 1210;
    h->unicable_ub_count = 0;
    std::fill(std::begin(h->spare18), std::end(h->spare18), 0);

    // All three at 0 leave the lock test free to run the DVB-S2 spread check with its one restart,
    // and to switch standard until the first lock.
    h->cci_check_pending = 0;
    h->s2_restart_done = 0;
    h->locked_once = 0;
    h->mclk_khz = 96000;
    h->ts_serial_mclk_khz = 96000;
    h->bs_cursor_end = 0;
    h->bs_cursor = 0;
    h->bs_verified_count = 0;
    h->bs_tp_count = 0;
    h->bs_cursor_freq_khz = 0;
    h->bs_abort = 0;
    h->bs_pass_count = 0;
    // A request other than VX_FE_MODE_AUTO means judge_search never switches standard; the lock
    // test reads the DVB-S lock bits.
    h->delivery_request = VX_FE_MODE_DVBS;
    h->delivery_current = VX_FE_MODE_DVBS;
    h->tuner_freq_khz = 0;
    h->sym_rate_ksps = 0;
    h->spare19 = 0;
    h->carrier_offset_khz = 0;
    // A lock is kept only for an offset strictly inside ±6000 kHz, so exactly 6000 kHz holds the
    // demodulator until the next connect.
    h->offset_limit_enabled = 1;
    h->offset_limit_khz = 6000;

    h->driver_version = k_driver_version;
    h->driver_date = k_driver_date;

    // DiSEqC reads call dmd_get_reg directly and count a return of 0 as success.
    h->dmd_set_reg = _vx_fe_dmd_set_reg;
    h->dmd_get_reg = _vx_fe_dmd_get_reg;
    h->write_fw = _vx_fe_write_fw;
    h->spare_cb = nullptr;
    h->delay_ms = _vx_sleep;
    h->tn_set_reg = _vx_fe_tn_set_reg;
    h->tn_get_reg = _vx_fe_tn_get_reg;

    // get_per reports these until a reading replaces them, so an early call gives 0xffff packets
    // with 0 errors.
    h->pre_total_packags = 0xffff;
    h->pre_err_packags = 0;
    return VX_FE_OK;
}

// Returns the words config_default stored in the handle.
int vx_fe_dmd_qz7k_get_driver_version(vx_fe_qz7k_handle* h, std::uint32_t* version, std::uint32_t* date)
{
    *version = h->driver_version;
    *date = h->driver_date;
    return VX_FE_OK;
}
