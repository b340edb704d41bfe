// The Linux i2c-dev backend: the driver on a real board, through /dev/i2c-N. Every combined transfer
// of the driver is one I2C_RDWR ioctl with exactly its messages (a register read stays a one-byte write
// and a read with repeated start, a microcode block one long write), never split or merged; the
// kernel's error for a failed transfer (ENXIO or EREMOTEIO for a NACK, ETIMEDOUT, EAGAIN for a lost
// arbitration) comes back as that negative errno, a failed transfer the driver already handles.
// The system calls go through host/bus/linux_sys.h.
#pragma once

#include <stdexcept>
#include <string>

#include "kernel/i2c.h"

namespace orv7::host {

// The bus could not be opened; the message says why and what to do, in words for the user.
class BusOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class I2cDevBus : public kernel::I2cBus {
public:
    // Opens the device and checks that its adapter does plain I2C with repeated starts (I2C_FUNCS).
    // Throws BusOpenError.
    explicit I2cDevBus(const std::string& device);
    ~I2cDevBus() override;

    int xfer(struct i2c_msg* msgs, int num) override;
    const std::string& device() const { return device_; }

private:
    std::string device_;
    int fd_ = -1;
};

// The sentence for a failed open of `device` with errno `error`: what was wrong and what to do.
std::string bus_open_message(const std::string& device, int error);

}  // namespace orv7::host
