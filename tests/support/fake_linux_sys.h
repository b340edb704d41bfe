// The fake side of the i2c-dev backend's system-call seam (host/bus/linux_sys.h), linked into the test
// executables in place of the real calls. A FakeI2cDev, while it lives, is the device behind its path
// (by default "/dev/i2c-fake0"): open gives a descriptor of it, I2C_FUNCS answers its functionality
// bits, and I2C_RDWR records the exact messages of the transfer and passes them to a simulated QZ7000
// on a simulated bus, answering as the kernel does (the count of messages, or -1 with errno). Every
// other path and descriptor goes to the real system calls, so a missing /dev/i2c-99 still fails as it
// does for a user.
#pragma once

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/bus/sim_bus.h"
#include "sim/qz7000.h"
#include "tests/support/recording_i2c.h"

namespace orv7::test {

class FakeI2cDev {
public:
    static constexpr const char* k_path = "/dev/i2c-fake0";
    // What an i2c-dev adapter of a full I2C master answers to I2C_FUNCS.
    static constexpr unsigned long k_full_i2c = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;

    explicit FakeI2cDev(std::shared_ptr<sim::Qz7000> chip, std::string path = k_path);
    ~FakeI2cDev();
    FakeI2cDev(const FakeI2cDev&) = delete;
    FakeI2cDev& operator=(const FakeI2cDev&) = delete;

    const std::string& path() const { return path_; }
    sim::Qz7000& chip() { return bus_.chip(); }

    void set_funcs(unsigned long funcs);
    void set_open_error(int error);      // errno of the next opens; 0: they succeed
    void fail_next_transfer(int error);  // errno of the next I2C_RDWR; nothing reaches the chip
    // Every I2C_RDWR so far, its messages as issued (reads with the bytes they returned).
    std::vector<std::vector<RecordedMsg>> transfers() const;
    void clear_transfers();
    int open_descriptors() const;

    // The seam's calls, for the fake's own definitions of them.
    static int open(const char* path, int flags);
    static int ioctl(int fd, unsigned long request, void* arg);
    static int close(int fd);

private:
    int rdwr(struct i2c_rdwr_ioctl_data* data);

    std::string path_;
    host::SimBus bus_;
    mutable std::mutex mutex_;
    unsigned long funcs_ = k_full_i2c;
    int open_error_ = 0;
    std::deque<int> transfer_errors_;
    std::vector<std::vector<RecordedMsg>> transfers_;
    std::vector<int> fds_;
};

}  // namespace orv7::test
