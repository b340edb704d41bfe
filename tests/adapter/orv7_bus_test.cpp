#include <gtest/gtest.h>

#include "adapter/orv7_drv.h"
#include "chip/vx_fe_qz7000_internal.h"
