// Bring-up and power states: resets, identification, output enable, register tables, microcode
// download and the initialisation that ties them together.
#include <algorithm>
#include <atomic>

#include "chip/regio.h"
#include "chip/vx_fe_qz7000_internal.h"

using namespace orv7::chip;

namespace {

// Bit 7 of reg 0x29 is the board strap that moves the tuner from I2C address 0x21 to 0x20.
std::uint8_t tuner_addr_from_strap(vx_fe_qz7k_handle* h)
{
    // A set strap gives 0x40 and a clear one 0x42: the 7-bit addresses 0x20 and 0x21 shifted left
    // one bit.
    return (dmd_read(h, dmd::k_io) & dmd::k_io_tuner_strap) ? 0x40 : 0x42;
}

constexpr std::uint32_t k_fw_chunk = 30;  // bounds each I2C message to 31 bytes

// A user's image replaces the embedded placeholder for every later init; set from any thread.
std::atomic<const std::uint8_t*> g_microcode{nullptr};

// Falls back to the embedded image whenever no image has been set, so storing a null pointer
// restores the default.
const std::uint8_t* microcode()
{
    const std::uint8_t* image = g_microcode.load();
    return image != nullptr ? image : k42qz7000_fm;
}

}  // namespace

// Only the pointer is kept. The image must stay valid for every later init and hold at least
// k42qz7000_fm_size bytes, since the download reads that many whatever image it is given.
void vx_fe_dmd_qz7k_set_microcode(const std::uint8_t* image) { g_microcode.store(image); }

// Writes the pairs in table order and stops at the first write that fails, returning its status;
// the writes before it stay applied. A count of 0 writes nothing and returns VX_FE_OK.
int _vx_fe_dmd_qz7k_init_reg(vx_fe_qz7k_handle* h, const vx_fe_reg_pair* table, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        const int status = dmd_write(h, table[i].reg, table[i].value);
        if (status != 0)
            return status;
    }
    return VX_FE_OK;
}

// The enable bit of reg 0x08 is cleared around the reset pulse. Afterwards it is always set again,
// even if it was clear on entry, and the microcontroller is left running.
int vx_fe_dmd_qz7k_global_reset(vx_fe_qz7k_handle* h)
{
    const std::uint8_t r08 = dmd_read(h, dmd::k_ctrl);
    dmd_write(h, dmd::k_ctrl, static_cast<std::uint8_t>(r08 & ~dmd::k_ctrl_enable));
    dmd_write(h, dmd::k_reset, dmd::k_reset_global);
    dmd_write(h, dmd::k_reset, dmd::k_reset_release);
    dmd_write(h, dmd::k_mcu, dmd::k_mcu_run);
    dmd_write(h, dmd::k_ctrl, static_cast<std::uint8_t>(r08 | dmd::k_ctrl_enable));
    return VX_FE_OK;
}

// Marks the interference check as pending and clears the lock history before the hold/release
// pulse, so the next lock is judged as a first one.
int vx_fe_dmd_qz7k_soft_reset(vx_fe_qz7k_handle* h)
{
    h->cci_check_pending = 1;
    h->locked_once = 0;
    h->s2_restart_done = 0;
    hold_demod(h);
    delay(h, 1);
    release_demod(h);
    return VX_FE_OK;
}

int vx_fe_dmd_qz7k_get_demod_id(vx_fe_qz7k_handle* h, std::uint32_t* id)
{
    *id = 0;
    const std::uint8_t r0 = dmd_read(h, dmd::k_core);
    const std::uint8_t r1 = dmd_read(h, dmd::k_id_1);
    const std::uint8_t r2 = dmd_read(h, dmd::k_id_2);
    const std::uint8_t rb2 = dmd_read(h, dmd::k_mcu);
    *id = dmd::is_qz7000_id(r0, r1, r2, rb2) ? 5 : 6;
    // Reading the id also refreshes the tuner address from the strap, so a call here updates
    // tuner_i2c_addr.
    h->tuner_i2c_addr = tuner_addr_from_strap(h);
    return VX_FE_OK;
}

// Bit 0 of reg 0x29 drives the chip's outputs; clear means high impedance.
int vx_fe_dmd_qz7k_set_high_Z_state(vx_fe_qz7k_handle* h, std::uint32_t on)
{
    // A nonzero on clears the bit, leaving the outputs high impedance; zero sets it and drives
    // them.
    dmd_assign_bits(h, dmd::k_io, dmd::k_io_outputs_on, on == 0);
    return VX_FE_OK;
}

int vx_fe_dmd_qz7k_sleep(vx_fe_qz7k_handle* h)
{
    // Outputs go high impedance and the demodulator is disabled before the tuner sleeps and the
    // power-down bits are set. The tuner step is skipped when no sleep callback has been stored.
    vx_fe_dmd_qz7k_set_high_Z_state(h, 1);
    dmd_clear_bits(h, dmd::k_ctrl, dmd::k_ctrl_enable);
    if (auto tn_sleep = load_shared(vx_fe_tn_sleep))
        tn_sleep(h);
    dmd_set_bits(h, dmd::k_power_a, dmd::k_power_a_down);
    dmd_set_bits(h, dmd::k_power_b, dmd::k_power_b_down);
    return VX_FE_OK;
}

int vx_fe_dmd_qz7k_wake_up(vx_fe_qz7k_handle* h)
{
    // Undoes vx_fe_dmd_qz7k_sleep in reverse order: power first, then the tuner, then enable, and
    // the outputs last.
    dmd_clear_bits(h, dmd::k_power_a, dmd::k_power_a_down);
    dmd_clear_bits(h, dmd::k_power_b, dmd::k_power_b_down);
    if (auto tn_wake = load_shared(vx_fe_tn_wake_up))
        tn_wake(h);
    dmd_set_bits(h, dmd::k_ctrl, dmd::k_ctrl_enable);
    vx_fe_dmd_qz7k_set_high_Z_state(h, 0);
    return VX_FE_OK;
}

int vx_fe_dmd_qz7k_hard_reset(vx_fe_qz7k_handle* h)
{
    // The strap address is set before any tuner write below, because tn_write goes to
    // tuner_i2c_addr.
    h->tuner_i2c_addr = tuner_addr_from_strap(h);
    vx_fe_dmd_qz7k_wake_up(h);
    tn_write(h, 0x04, 0x01);
    vx_fe_dmd_qz7k_get_demod_id(h, &h->demod_id);
    if (h->offset_limit_enabled != 0)
        release_demod_if_held(h);
    vx_fe_dmd_qz7k_global_reset(h);
    delay(h, 1);
    dmd_set_bits(h, dmd::k_ctrl, dmd::k_ctrl_enable);

    h->delivery_current = VX_FE_MODE_DVBS;
    h->delivery_request = VX_FE_MODE_DVBS;
    h->tuner_freq_khz = 0;
    h->sym_rate_ksps = 0;
    h->locked_once = 0;
    h->cci_check_pending = 0;
    h->s2_restart_done = 0;
    // The pending clock-ratio flag is cleared only when the TS output mode uses automatic
    // clocking.
    if (ts_auto_clock(h, h->ts_out_mode))
        h->clock_ratio_pending = 0;
    delay(h, 1);
    return VX_FE_OK;
}

int _vx_fe_dmd_qz7k_download_fw(vx_fe_qz7k_handle* h, const std::uint8_t* image)
{
    dmd_write(h, dmd::k_mcu, dmd::k_mcu_hold);  // hold the microcontroller while its image is written
    // The image is sent in chunks of at most 30 bytes; a 65-byte image, for example, goes as 30,
    // 30 and 5.
    for (std::uint32_t offset = 0; offset < k42qz7000_fm_size; offset += k_fw_chunk) {
        const std::uint32_t len = std::min<std::uint32_t>(k_fw_chunk, k42qz7000_fm_size - offset);
        if (h->write_fw(h, dmd::k_microcode_port, image + offset, len) != 0) {
            // A failed chunk still releases the microcontroller before VX_FE_ERR_BUS is returned,
            // so it is never left held.
            dmd_write(h, dmd::k_mcu, dmd::k_mcu_run);
            return VX_FE_ERR_BUS;
        }
    }
    dmd_write(h, dmd::k_mcu, dmd::k_mcu_run);  // release: the microcontroller starts
    return VX_FE_OK;
}

int vx_fe_dmd_qz7k_init(vx_fe_qz7k_handle* h)
{
    vx_fe_dmd_qz7k_hard_reset(h);

    // Tuner pre-reset, at the address the strap gave, with the clock generator held.
    hold_clockgen(h);
    tn_write(h, tn::k_clockgen_cfg, 0x6c);
    tn_write(h, tn::k_clockgen_load, tn::k_clockgen_load_begin);
    tn_write(h, tn::k_clockgen_load, tn::k_clockgen_load_end);
    delay(h, 10);
    release_clockgen(h, false);

    // The tuner callbacks are stored here, before tuner init, so the blind scan and the sleep/wake
    // paths can load them from then on.
    store_shared(vx_fe_tn_set_tuner, &vx_fe_tn_set_freq_qz7000);
    store_shared(vx_fe_tn_get_offset, &vx_fe_tn_get_tuner_freq_offset_qz7000);
    store_shared(vx_fe_tn_sleep, &vx_fe_tn_sleep_qz7000);
    store_shared(vx_fe_tn_wake_up, &vx_fe_tn_wakeup_qz7000);
    store_shared(vx_fe_tn_get_gain, &vx_fe_tn_get_gain_qz7000);

    vx_fe_tn_init_qz7000(h);

    // Spectrum inversion is the XOR of the board's IQ inversion and the router setting: either one
    // alone inverts, both together cancel.
    h->spectrum_invert = h->iq_inverted ^ h->unicable_enabled;
    dmd_write(h, dmd::k_reset, 0xe0);
    dmd_write(h, dmd::k_reset, dmd::k_reset_release);
    _vx_fe_dmd_qz7k_download_fw(h, microcode());  // a partial download still leaves init reporting success
    _vx_fe_dmd_qz7k_set_ts_out_mode(h, h->ts_out_mode);
    dmd_assign_bits(h, dmd::k_spectrum, dmd::k_spectrum_invert, h->spectrum_invert != 0);
    dmd_assign_bits(h, dmd::k_demod_opt, dmd::k_demod_opt_board_4, h->r30_bit4_set != 0);
    dmd_write(h, 0xf1, 0x01);
    dmd_assign_bits(h, dmd::k_io, dmd::k_io_board_6, h->r29_bit6_set != 0);
    dmd_set_bits(h, 0x9d, 0x08);
    return VX_FE_OK;
}

void vx_fe_dummy_function(void) {}
