// The chip library's process-wide tuner slots, emptied so that a test starts as a fresh process does:
// vx_fe_dmd_qz7k_init fills them, and a device brought up after that wakes its tuner in the bring-up
// where the first one did not.
#pragma once

#include "chip/vx_fe_qz7000.h"

namespace orv7::test {

inline void clear_tuner_slots()
{
    vx_fe_tn_set_tuner = nullptr;
    vx_fe_tn_get_offset = nullptr;
    vx_fe_tn_get_gain = nullptr;
    vx_fe_tn_sleep = nullptr;
    vx_fe_tn_wake_up = nullptr;
    vx_fe_tn_cal_offset = nullptr;
}

}  // namespace orv7::test
