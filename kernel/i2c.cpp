/*
 * i2c_transfer checks its arguments and runs the adapter's algorithm under the bus lock. Each
 * I2cBus points its adapter at one shared algorithm, whose callback recovers the bus from
 * algo_data and forwards to xfer.
 */
#include "i2c.h"

#include <cerrno>
#include <cstring>

int i2c_transfer(struct i2c_adapter* adap, struct i2c_msg* msgs, int num)
{
    if (adap == nullptr || msgs == nullptr || num <= 0)
        return -EINVAL;
    if (adap->algo == nullptr || adap->algo->master_xfer == nullptr)
        return -EOPNOTSUPP;
    // Holding the lock for the whole transfer keeps two callers' message sequences from
    // interleaving.
    std::lock_guard lk(adap->bus_lock);
    return adap->algo->master_xfer(adap, msgs, num);
}

namespace orv7::kernel {

namespace {

int bus_master_xfer(struct i2c_adapter* adap, struct i2c_msg* msgs, int num)
{
    return static_cast<I2cBus*>(adap->algo_data)->xfer(msgs, num);
}

const struct i2c_algorithm k_bus_algorithm = {bus_master_xfer};

}  // namespace

I2cBus::I2cBus(const char* name)
{
    adapter_.algo = &k_bus_algorithm;
    adapter_.algo_data = this;
    std::strncpy(adapter_.name, name, sizeof adapter_.name - 1);
}

}  // namespace orv7::kernel
