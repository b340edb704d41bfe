#include "host/sim_bus.h"

namespace orv7::host {

SimBus::SimBus(std::shared_ptr<sim::Qz7000> chip, const char* name) : I2cBus(name), chip_(std::move(chip)) {}

int SimBus::xfer(struct i2c_msg* msgs, int num) { return chip_->transfer(msgs, num); }

}  // namespace orv7::host
