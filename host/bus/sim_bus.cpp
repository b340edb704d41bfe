/*
 * Passes each transfer to the simulated chip, then advances the kernel clock by the wire time of
 * the messages and the chip's result.
 */
#include "host/bus/sim_bus.h"

#include "kernel/clock.h"

namespace orv7::host {

SimBus::SimBus(std::shared_ptr<sim::Qz7000> chip, const char* name, unsigned bus_hz)
    : I2cBus(name), chip_(std::move(chip)), bus_hz_(bus_hz == 0 ? k_default_bus_hz : bus_hz)
{
}

int SimBus::xfer(struct i2c_msg* msgs, int num)
{
    const int result = chip_->transfer(msgs, num);
    kernel::clock().spend(wire_time(msgs, num, result, bus_hz_));
    return result;
}

}  // namespace orv7::host
