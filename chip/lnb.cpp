// LNB supply and the continuous 22 kHz tone. One call sets the whole wanted state from scratch (the
// host remembers supply, voltage and tone and passes all three every time), so nothing is read back
// about what was set before; only the bits that belong to other functions are kept as read.
#include "chip/regio.h"
#include "chip/sec.h"
#include "chip/vx_fe_qz7000_internal.h"

using namespace orv7::chip;

namespace {

std::uint8_t with_bit(std::uint8_t value, std::uint8_t bit, bool on)
{
    return static_cast<std::uint8_t>(on ? value | bit : value & ~bit);
}

}  // namespace

int vx_fe_dmd_qz7k_set_LNB(vx_fe_qz7k_handle* h, std::uint32_t supply, std::uint32_t tone, std::uint32_t volt18,
                           std::uint32_t envelope)
{
    std::uint8_t cmd = dmd_read(h, sec::k_cmd);
    std::uint8_t ctrl = dmd_read(h, sec::k_ctrl);

    // The board decides which level of each line means "on" and "18 V"; the handle's wiring fields
    // say which.
    if (supply == 1) {
        ctrl = with_bit(ctrl, sec::k_ctrl_supply, h->lnb_en_pol != 0);
        ctrl = with_bit(ctrl, sec::k_ctrl_vsel, (volt18 == 0) == (h->lnb_vsel_pol != 0));
        ctrl = static_cast<std::uint8_t>(ctrl & ~sec::k_ctrl_output);
        if (tone == 1)
            cmd = static_cast<std::uint8_t>((cmd & ~(sec::k_cmd_stop | sec::k_cmd_function)) | sec::k_fn_tone);
        else
            ctrl |= sec::idle_pattern(h);
    } else {
        // No tone without a supply; the stop bit ends whatever function the block was running.
        cmd |= sec::k_cmd_stop;
        ctrl = with_bit(ctrl, sec::k_ctrl_supply, h->lnb_en_pol == 0);
        ctrl = with_bit(ctrl, sec::k_ctrl_vsel, h->lnb_vsel_off_level != 0);
        ctrl = static_cast<std::uint8_t>((ctrl & ~sec::k_ctrl_output) | sec::idle_pattern(h));
    }
    ctrl = with_bit(ctrl, sec::k_ctrl_envelope, envelope == 1);

    dmd_write(h, sec::k_ctrl, ctrl);
    dmd_write(h, sec::k_cmd, cmd);
    return VX_FE_OK;
}
