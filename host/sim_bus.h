// An I2C bus with a simulated QZ7000 on it: the backend that lets the whole driver run without hardware.
#pragma once

#include <memory>

#include "kernel/i2c.h"
#include "sim/qz7000.h"

namespace orv7::host {

class SimBus : public kernel::I2cBus {
public:
    explicit SimBus(std::shared_ptr<sim::Qz7000> chip, const char* name = "orv7-sim");

    int xfer(struct i2c_msg* msgs, int num) override;
    sim::Qz7000& chip() { return *chip_; }

private:
    std::shared_ptr<sim::Qz7000> chip_;
};

}  // namespace orv7::host
