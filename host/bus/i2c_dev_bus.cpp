/*
 * Opens an i2c-dev device node, checks that its adapter can do plain I2C transfers, and hands each
 * combined transfer to the kernel as one I2C_RDWR ioctl. Any failure while opening becomes a
 * BusOpenError carrying a sentence that bus_open_message picks from the errno.
 */
#include "host/bus/i2c_dev_bus.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>

#include <cerrno>
#include <cstring>

#include "host/bus/linux_sys.h"

namespace orv7::host {

std::string bus_open_message(const std::string& device, int error)
{
    const std::string d = "'" + device + "'";
    // Several errnos share a sentence: EACCES with EPERM, and ENXIO with ENODEV. Any errno not
    // listed falls to the default, which appends strerror's text.
    switch (error) {
    case ENOENT:
        return d + " does not exist: load the i2c-dev module ('sudo modprobe i2c-dev') and find the board's bus with "
                   "'i2cdetect -l'";
    case EACCES:
    case EPERM:
        return "no permission to open " + d +
               ": join the group that owns it ('sudo usermod -aG i2c $USER', then log in again) or add a udev rule "
               "giving you access";
    case EBUSY:
        return d + " is busy: another program or a kernel driver holds the bus; stop it and try again";
    case ENXIO:
    case ENODEV:
        return d + " has no adapter behind it: check the bus number with 'i2cdetect -l'";
    case ENOTTY:
        return d + " is not an I2C bus device: give /dev/i2c-N ('i2cdetect -l' lists them)";
    default:
        return "cannot open " + d + ": " + std::strerror(error);
    }
}

I2cDevBus::I2cDevBus(const std::string& device) : I2cBus("orv7-i2c-dev"), device_(device)
{
    // O_CLOEXEC keeps the descriptor out of any program this process later executes.
    fd_ = sys::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0)
        throw BusOpenError(bus_open_message(device, errno));
    unsigned long funcs = 0;
    if (sys::ioctl(fd_, I2C_FUNCS, &funcs) < 0) {
        // errno is saved before close(), because close() may change it.
        const int error = errno;
        // The destructor does not run when a constructor throws, so fd_ must be closed here or it
        // leaks.
        sys::close(fd_);
        throw BusOpenError(bus_open_message(device, error));
    }
    // Register reads need a write and a read joined by a repeated start in one transfer.
    if ((funcs & I2C_FUNC_I2C) == 0) {
        sys::close(fd_);
        throw BusOpenError("the adapter of '" + device +
                           "' cannot do plain I2C transfers with repeated starts (an SMBus-only adapter): the "
                           "QZ7000 needs a full I2C master; use the board's own bus");
    }
}

I2cDevBus::~I2cDevBus() { sys::close(fd_); }

int I2cDevBus::xfer(struct i2c_msg* msgs, int num)
{
    // The ioctl works directly on the caller's messages, so the bytes it reads land in the
    // caller's buffers.
    struct i2c_rdwr_ioctl_data data = {msgs, static_cast<__u32>(num)};
    const int result = sys::ioctl(fd_, I2C_RDWR, &data);
    // On failure the errno is negated; if errno is 0, -EIO is returned instead, so a failed ioctl
    // never comes back as 0 or a positive count.
    if (result < 0)
        return errno != 0 ? -errno : -EIO;
    return result;
}

}  // namespace orv7::host
