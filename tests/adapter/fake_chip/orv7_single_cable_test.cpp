// The frontend's single-cable setting: what it gives the chip library's router fields, what it refuses
// without changing anything, and that it keeps off the chip while a scan's worker owns it.
#include <gtest/gtest.h>

#include "kernel/clock.h"
#include "kernel/delay.h"
#include "kernel/kthread.h"
#include "kernel/sched.h"
#include "tests/adapter/fake_chip/fixture.h"

namespace {

using namespace orv7::test;
using SingleCable = FakeChipFrontend;

struct RouterFields {
    std::uint32_t enabled;
    std::uint8_t user_band;
    std::uint16_t frequency_mhz;
    std::uint8_t bank;
    friend bool operator==(const RouterFields&, const RouterFields&) = default;
};

RouterFields fields(const orv7_state* s)
{
    return {s->handle.unicable_enabled, s->handle.unicable_ub, s->handle.unicable_ub_freq_mhz, s->handle.unicable_bank};
}

TEST_F(SingleCable, TheSettingGoesToTheLibrarysRouterFieldsAndNullTurnsItOff)
{
    EXPECT_EQ(fields(state).enabled, 0u);  // the adapter leaves the library's default: off
    const orv7_single_cable setting{2, 1680, 5};
    EXPECT_EQ(orv7_set_single_cable(fe, &setting), 0);
    EXPECT_EQ(fields(state), (RouterFields{1, 2, 1680, 5}));
    EXPECT_EQ(orv7_set_single_cable(fe, nullptr), 0);
    EXPECT_EQ(fields(state).enabled, 0u);
    EXPECT_TRUE(fake_chip().calls.empty());  // taken at the next tune or scan; nothing on the bus now
}

TEST_F(SingleCable, ValuesOutOfRangeAreRefusedAndChangeNothing)
{
    const orv7_single_cable kept{1, 1420, 2};
    ASSERT_EQ(orv7_set_single_cable(fe, &kept), 0);
    for (const orv7_single_cable bad :
         {orv7_single_cable{8, 1420, 0}, orv7_single_cable{0, 1420, 8}, orv7_single_cable{0, 949, 0},
          orv7_single_cable{0, 2151, 0}, orv7_single_cable{255, 0xffff, 255}}) {
        SCOPED_TRACE(testing::Message() << int(bad.user_band) << " " << bad.frequency_mhz << " " << int(bad.bank));
        EXPECT_EQ(orv7_set_single_cable(fe, &bad), -EINVAL);
        EXPECT_EQ(fields(state), (RouterFields{1, 1, 1420, 2}));
    }
    for (const orv7_single_cable edge : {orv7_single_cable{7, 950, 7}, orv7_single_cable{0, 2150, 0}})
        EXPECT_EQ(orv7_set_single_cable(fe, &edge), 0);
}

// The worker reads the fields at every look without the device lock: a change then would race it.
TEST_F(SingleCable, RefusedWhileAScanOwnsTheChip)
{
    start_scan();
    const orv7_single_cable setting{2, 1680, 5};
    EXPECT_EQ(orv7_set_single_cable(fe, &setting), -EBUSY);
    EXPECT_EQ(orv7_set_single_cable(fe, nullptr), -EBUSY);
    EXPECT_EQ(fields(state).enabled, 0u);
    end_scan();
    EXPECT_EQ(orv7_set_single_cable(fe, &setting), 0);
}

TEST_F(SingleCable, AnInterruptedWaitForTheDeviceChangesNothing)
{
    orv7::kernel::Clock::Participant me(orv7::kernel::clock());
    task_struct* holder = kthread_create(hold_lock, state, "holder");
    wake_up_process(holder);
    msleep(5);
    orv7::kernel::raise_signal(current);
    const orv7_single_cable setting{2, 1680, 5};
    EXPECT_EQ(orv7_set_single_cable(fe, &setting), -512);
    orv7::kernel::clear_signal(current);
    kthread_stop(holder);
    EXPECT_EQ(fields(state).enabled, 0u);
}

}  // namespace
