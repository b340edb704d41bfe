#include "host/bus/wire_time.h"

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

}  // namespace orv7::host
