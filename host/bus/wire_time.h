// The time an I2C transfer takes on the wire: a start or repeated start per message, 9 clocks for the
// address and for each data byte (the eighth bit's acknowledge included), and a stop. The simulated and
// the replayed bus take it for every transfer, so what the driver does in virtual time is what a board
// takes.
#pragma once

#include "kernel/clock.h"
#include "kernel/i2c.h"

namespace orv7::host {

inline constexpr unsigned k_default_bus_hz = 400000;  // fast mode; old boards run at 100 kHz

// Time on the wire of a transfer of these messages at bus_hz; a failed one (result < 0) counts only
// the start, the first address byte and the stop.
kernel::Duration wire_time(const struct i2c_msg* msgs, int num, int result, unsigned bus_hz);

}  // namespace orv7::host
