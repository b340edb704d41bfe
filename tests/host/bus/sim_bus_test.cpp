// The simulated bus charges each transfer its time on the wire.
#include "host/bus/sim_bus.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv7::host {
namespace {

using namespace std::chrono_literals;

TEST(SimBusWireTime, EachTransferCostsItsClocksAtTheBusClock)
{
    std::uint8_t bytes[31] = {};
    struct i2c_msg write2 = {0x69, 0, 2, bytes};
    struct i2c_msg read[2] = {{0x69, 0, 1, bytes}, {0x69, I2C_M_RD, 1, bytes}};
    struct Case {
        const char* what;
        const struct i2c_msg* msgs;
        int num;
        int result;
        unsigned hz;
        kernel::Duration expected;
    } cases[] = {
        // start, address and two bytes of 9 clocks, stop: 29 clocks
        {"register write at 400 kHz", &write2, 1, 1, 400000, 72500ns},
        {"register write at 100 kHz", &write2, 1, 1, 100000, 290us},
        // start, address, register; repeated start, address, data; stop: 39 clocks
        {"register read", read, 2, 2, 400000, 97500ns},
        // the address is not acknowledged: start, address, stop
        {"not acknowledged", read, 2, -6, 400000, 27500ns},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wire_time(c.msgs, c.num, c.result, c.hz), c.expected);
    }
}

TEST(SimBusWireTime, TheMicrocodeImageTakesAbout198MsAt400kHz)
{
    // 8192 bytes in 30-byte chunks, each one write of the port register and its chunk.
    kernel::Duration total{};
    std::uint8_t chunk[31] = {};
    for (unsigned done = 0; done < 8192; done += 30) {
        struct i2c_msg m = {0x69, 0, static_cast<__u16>(1 + std::min(30u, 8192 - done)), chunk};
        total += wire_time(&m, 1, 1, k_default_bus_hz);
    }
    EXPECT_GT(total, 198ms);
    EXPECT_LT(total, 199ms);
}

}  // namespace
}  // namespace orv7::host
