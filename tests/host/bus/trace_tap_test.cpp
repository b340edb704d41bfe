// The trace tap writes each transfer as i2ctransfer messages with the virtual time and the outcome.
#include "host/bus/trace_tap.h"

#include <gtest/gtest.h>

#include <sstream>

#include "host/bus/sim_bus.h"
#include "kernel/delay.h"

namespace orv7::host {
namespace {

TEST(TraceTap, OneReplayableLinePerTransfer)
{
    kernel::ScopedClock clock(std::make_shared<kernel::VirtualClock>());
    SimBus bus(std::make_shared<sim::Qz7000>());
    std::ostringstream out;
    TraceTap tap(bus.adapter(), out);

    std::uint8_t gate[2] = {0x03, 0x11};
    struct i2c_msg w = {0x69, 0, 2, gate};
    EXPECT_EQ(i2c_transfer(tap.adapter(), &w, 1), 1);
    msleep(12);
    std::uint8_t reg = 0x00, value = 0;
    struct i2c_msg r[2] = {{0x69, 0, 1, &reg}, {0x69, I2C_M_RD, 1, &value}};
    EXPECT_EQ(i2c_transfer(tap.adapter(), r, 2), 2);
    std::uint8_t tuner[2] = {0x40, 0x13};
    struct i2c_msg t = {0x21, 0, 2, tuner};
    EXPECT_EQ(i2c_transfer(tap.adapter(), &t, 1), -ENXIO);  // the gate passed the read, not this

    // Each line has the transfer's start. At 400 kHz the gate write takes 29 clocks (start, 3 bytes of 9
    // clocks, stop: 72.5 us) and the register read 39 (97.5 us).
    EXPECT_EQ(out.str(), "w2@0x69 0x03 0x11  # 0.000000 ms: ok\n"
                         "w1@0x69 0x00 r1@0x69  # 12.072500 ms: ok, read 0xe8\n"
                         "w2@0x21 0x40 0x13  # 12.170000 ms: -6 (ENXIO)\n");
}

TEST(TraceTap, ShortCountsAreShown)
{
    struct i2c_msg m[2] = {{0x69, 0, 0, nullptr}, {0x69, I2C_M_RD, 0, nullptr}};
    EXPECT_EQ(TraceTap::format(m, 2, 1, 1.5), "w0@0x69 r0@0x69  # 1.500000 ms: short: 1 of 2 messages");
}

}  // namespace
}  // namespace orv7::host
