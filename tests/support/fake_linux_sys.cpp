/*
 * Routes the seam's open, ioctl and close to a FakeI2cDev when the path or descriptor is one of
 * its own, and to the real calls otherwise. Each device puts itself on a global list for its
 * lifetime. open hands out a real descriptor of /dev/null and files it under the device, so ioctl
 * and close find the device by searching every device's descriptors. I2C_RDWR checks the kernel's
 * limits, then answers a queued error if one waits, and otherwise passes the messages to the
 * simulated bus and records them. Locks are taken in one order: the list's mutex first, then a
 * device's.
 */
#include "tests/support/fake_linux_sys.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/bus/linux_sys.h"

namespace orv7::test {

namespace {

// The devices that exist now; a mutex of its own, as buses on several threads open and transfer.
std::mutex g_devices_mutex;
// Raw pointers: each device adds itself in its constructor and removes itself in its destructor,
// both under g_devices_mutex.
std::vector<FakeI2cDev*> g_devices;

// The kernel's limits on one I2C_RDWR.
constexpr __u32 k_max_messages = I2C_RDWR_IOCTL_MAX_MSGS;
// A longer message makes rdwr answer EINVAL before anything reaches the chip or the record.
constexpr __u16 k_max_message_len = 8192;

}  // namespace

FakeI2cDev::FakeI2cDev(std::shared_ptr<sim::Qz7000> chip, std::string path)
    : path_(std::move(path)), bus_(std::move(chip), "fake-i2c-dev")
{
    std::lock_guard lk(g_devices_mutex);
    g_devices.push_back(this);
}

FakeI2cDev::~FakeI2cDev()
{
    std::lock_guard lk(g_devices_mutex);
    g_devices.erase(std::find(g_devices.begin(), g_devices.end(), this));
}

void FakeI2cDev::set_funcs(unsigned long funcs)
{
    std::lock_guard lk(mutex_);
    funcs_ = funcs;
}

void FakeI2cDev::set_open_error(int error)
{
    std::lock_guard lk(mutex_);
    open_error_ = error;
}

void FakeI2cDev::fail_next_transfer(int error)
{
    std::lock_guard lk(mutex_);
    transfer_errors_.push_back(error);
}

std::vector<std::vector<RecordedMsg>> FakeI2cDev::transfers() const
{
    std::lock_guard lk(mutex_);
    return transfers_;
}

void FakeI2cDev::clear_transfers()
{
    std::lock_guard lk(mutex_);
    transfers_.clear();
}

int FakeI2cDev::open_descriptors() const
{
    std::lock_guard lk(mutex_);
    return static_cast<int>(fds_.size());
}

int FakeI2cDev::open(const char* path, int flags)
{
    std::lock_guard lk(g_devices_mutex);
    for (FakeI2cDev* d : g_devices)
        if (d->path_ == path) {
            std::lock_guard dlk(d->mutex_);
            if (d->open_error_ != 0) {
                errno = d->open_error_;
                return -1;
            }
            // A real descriptor keeps its number unique among the process's others.
            const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            // If ::open fails, its -1 and errno pass back and nothing is filed under the device.
            if (fd >= 0)
                d->fds_.push_back(fd);
            return fd;
        }
    // A path no device claims gets the real open, so a missing node fails with the real errno.
    return ::open(path, flags);
}

int FakeI2cDev::ioctl(int fd, unsigned long request, void* arg)
{
    FakeI2cDev* device = nullptr;
    {
        std::lock_guard lk(g_devices_mutex);
        for (FakeI2cDev* d : g_devices) {
            std::lock_guard dlk(d->mutex_);
            if (std::find(d->fds_.begin(), d->fds_.end(), fd) != d->fds_.end())
                device = d;
        }
    }
    // A descriptor listed by no device, such as a real file's, gets the real ioctl.
    if (device == nullptr)
        return ::ioctl(fd, request, arg);
    if (request == I2C_FUNCS) {
        std::lock_guard lk(device->mutex_);
        *static_cast<unsigned long*>(arg) = device->funcs_;
        return 0;
    }
    if (request == I2C_RDWR)
        return device->rdwr(static_cast<struct i2c_rdwr_ioctl_data*>(arg));
    // Any other request on a device's descriptor fails with ENOTTY.
    errno = ENOTTY;
    return -1;
}

int FakeI2cDev::close(int fd)
{
    {
        std::lock_guard lk(g_devices_mutex);
        for (FakeI2cDev* d : g_devices) {
            std::lock_guard dlk(d->mutex_);
            // The number is dropped before the real close, so a number the system hands out again
            // later is not taken for the device's.
            std::erase(d->fds_, fd);
        }
    }
    return ::close(fd);
}

int FakeI2cDev::rdwr(struct i2c_rdwr_ioctl_data* data)
{
    // An empty transfer, or one with more messages than the kernel allows, fails before any queued
    // error is used.
    if (data->nmsgs == 0 || data->nmsgs > k_max_messages) {
        errno = EINVAL;
        return -1;
    }
    for (__u32 i = 0; i < data->nmsgs; ++i)
        if (data->msgs[i].len > k_max_message_len) {
            errno = EINVAL;
            return -1;
        }
    const int num = static_cast<int>(data->nmsgs);
    {
        std::lock_guard lk(mutex_);
        // Queued errors are used once each, in the order fail_next_transfer queued them, and such
        // a transfer is not recorded.
        if (!transfer_errors_.empty()) {
            errno = transfer_errors_.front();
            transfer_errors_.pop_front();
            return -1;
        }
    }
    // The messages are recorded after the transfer, so each read's buffer already holds the bytes
    // the chip returned.
    const int result = bus_.xfer(data->msgs, num);
    std::vector<RecordedMsg> transfer;
    for (int i = 0; i < num; ++i) {
        const struct i2c_msg& m = data->msgs[i];
        transfer.push_back({m.addr, m.flags, {m.buf, m.buf + m.len}});
    }
    {
        std::lock_guard lk(mutex_);
        transfers_.push_back(std::move(transfer));
    }
    // SimBus answers a negative errno, which becomes -1 with errno set; a count passes through as
    // it is.
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return result;
}

}  // namespace orv7::test

namespace orv7::host::sys {

int open(const char* path, int flags) { return test::FakeI2cDev::open(path, flags); }

int ioctl(int fd, unsigned long request, void* arg) { return test::FakeI2cDev::ioctl(fd, request, arg); }

int close(int fd) { return test::FakeI2cDev::close(fd); }

}  // namespace orv7::host::sys
