// I2C as the kernel offers it to a driver: an adapter with a transfer function, and i2c_transfer,
// which runs one combined transfer (several messages with repeated starts) under the bus lock.
// Messages are the kernel's own struct i2c_msg with I2C_M_RD from the UAPI header.
#pragma once

#include <linux/i2c.h>

#include <mutex>

struct i2c_adapter;

struct i2c_algorithm {
    // Returns the number of messages transferred, or a negative errno.
    int (*master_xfer)(struct i2c_adapter* adap, struct i2c_msg* msgs, int num);
};

struct i2c_adapter {
    const struct i2c_algorithm* algo = nullptr;
    void* algo_data = nullptr;
    char name[48] = {};
    std::mutex bus_lock;  // one combined transfer at a time, as the kernel's adapter lock
};

// Returns the number of messages transferred, or a negative errno (-EINVAL for a bad argument,
// -EOPNOTSUPP when the adapter has no transfer function).
int i2c_transfer(struct i2c_adapter* adap, struct i2c_msg* msgs, int num);

namespace orv7::kernel {

// Base for bus implementations written in C++ (the simulator backend, the Linux i2c-dev backend, the
// trace tap and the fault injector): it owns an i2c_adapter whose transfer function calls xfer().
class I2cBus {
public:
    explicit I2cBus(const char* name);
    virtual ~I2cBus() = default;
    I2cBus(const I2cBus&) = delete;
    I2cBus& operator=(const I2cBus&) = delete;

    struct i2c_adapter* adapter() { return &adapter_; }

    // One combined transfer, called with the bus lock held.
    virtual int xfer(struct i2c_msg* msgs, int num) = 0;

private:
    struct i2c_adapter adapter_;
};

}  // namespace orv7::kernel
