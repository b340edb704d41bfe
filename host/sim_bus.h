// An I2C bus with a simulated QZ7000 on it: the backend that lets the whole driver run without hardware.
//
// The bus takes time as a real one does: every transfer costs its duration on the wire at the bus clock
// (a start or repeated start per message, 9 clocks for the address and for each data byte, the eighth
// bit's acknowledge included, and a stop), so that what the driver does in virtual time is what a board
// takes. A transfer the chip does not acknowledge ends after its first address byte.
#pragma once

#include <memory>

#include "kernel/clock.h"
#include "kernel/i2c.h"
#include "sim/qz7000.h"

namespace orv7::host {

inline constexpr unsigned k_default_bus_hz = 400000;  // fast mode; old boards run at 100 kHz

// Time on the wire of a transfer of these messages at bus_hz; a failed one (result < 0) counts only
// the start, the first address byte and the stop.
kernel::Duration wire_time(const struct i2c_msg* msgs, int num, int result, unsigned bus_hz);

class SimBus : public kernel::I2cBus {
public:
    explicit SimBus(std::shared_ptr<sim::Qz7000> chip, const char* name = "orv7-sim",
                    unsigned bus_hz = k_default_bus_hz);

    int xfer(struct i2c_msg* msgs, int num) override;
    sim::Qz7000& chip() { return *chip_; }
    unsigned bus_hz() const { return bus_hz_; }

private:
    std::shared_ptr<sim::Qz7000> chip_;
    unsigned bus_hz_;
};

}  // namespace orv7::host
