#include "host/sim_bus.h"

namespace orv7::host {

kernel::Duration wire_time(const struct i2c_msg* msgs, int num, int result, unsigned bus_hz)
{
    constexpr std::uint64_t k_condition = 1;  // a start, repeated start or stop takes about one clock
    constexpr std::uint64_t k_byte = 9;       // eight bits and the acknowledge
    std::uint64_t clocks = k_condition;       // the closing stop
    if (result < 0 || num <= 0) {
        clocks += k_condition + k_byte;
    } else {
        for (int i = 0; i < num; ++i)
            clocks += k_condition + k_byte * (1 + static_cast<std::uint64_t>(msgs[i].len));
    }
    return kernel::Duration(clocks * 1000000000ull / (bus_hz == 0 ? k_default_bus_hz : bus_hz));
}

SimBus::SimBus(std::shared_ptr<sim::Qz7000> chip, const char* name, unsigned bus_hz)
    : I2cBus(name), chip_(std::move(chip)), bus_hz_(bus_hz == 0 ? k_default_bus_hz : bus_hz)
{
}

int SimBus::xfer(struct i2c_msg* msgs, int num)
{
    const int result = chip_->transfer(msgs, num);
    kernel::clock().sleep_for(wire_time(msgs, num, result, bus_hz_));
    return result;
}

}  // namespace orv7::host
