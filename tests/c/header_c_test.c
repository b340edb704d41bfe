/* The chip library's public header compiles as plain C11 and its records have the expected shape. */
#include <stddef.h>

#include "chip/vx_fe_qz7000.h"

_Static_assert(sizeof(vx_fe_qz7k_channel_info) == 6 * sizeof(uint32_t), "six u32 fields");
_Static_assert(offsetof(vx_fe_qz7k_handle, demod_i2c_addr) == 1, "spare0 then the demodulator address");
_Static_assert(offsetof(vx_fe_diseqc_msg, send_len) == 8, "eight bytes to send first");

int main(void)
{
    vx_fe_qz7k_handle handle = {0};
    vx_fe_qz7k_channel_info info = {VX_FE_MODE_DVBS2, VX_FE_MOD_8PSK, VX_FE_ROLLOFF_20,
                                    VX_FE_CR_3_4,     VX_FE_PILOT_ON, VX_FE_SPECTRUM_NORMAL};
    (void)handle;
    return info.mode == 0x41 ? 0 : 1;
}
