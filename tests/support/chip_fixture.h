// A chip handle with its defaults on a recording fake bus, and the process-wide tuner slots cleared
// before and after each test, so that tests never see each other's initialisation.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "chip/vx_fe_qz7000_internal.h"
#include "tests/support/fake_bus.h"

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

inline vx_fe_qz7k_handle default_handle()
{
    vx_fe_qz7k_handle h{};
    vx_fe_dmd_qz7k_config_default(&h);
    return h;
}

// The fake bus replaces the callbacks the defaults installed.
class ChipTest : public ::testing::Test {
protected:
    ChipTest() { clear_tuner_slots(); }
    ~ChipTest() override { clear_tuner_slots(); }

    vx_fe_qz7k_handle* h() { return &handle; }

    vx_fe_qz7k_handle handle = default_handle();
    FakeBus bus{handle};
};

// Appends rows to an expected sequence.
inline void append(std::vector<Access>& to, const std::vector<Access>& rows)
{
    to.insert(to.end(), rows.begin(), rows.end());
}

}  // namespace orv7::test
