// An I2C bus with a simulated QZ7000 on it: the backend that lets the whole driver run without hardware.
// Every transfer takes its time on the wire (host/bus/wire_time.h); a transfer the chip does not
// acknowledge ends after its first address byte.
#pragma once

#include <memory>

#include "host/bus/wire_time.h"
#include "kernel/i2c.h"
#include "sim/qz7000.h"

namespace orv7::host {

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
