// Temporary until the single-cable code is merged: a weak stand-in so that the library links while
// connect's single-cable branch calls a function that is implemented elsewhere. It reaches nothing and
// leaves the reached frequency as the caller preset it.
#include "chip/vx_fe_qz7000.h"

__attribute__((weak)) int vx_fe_unicable_set_tuner(vx_fe_qz7k_handle*, uint32_t, uint32_t, uint32_t*, uint8_t, uint8_t,
                                                   uint32_t)
{
    return 0;
}
