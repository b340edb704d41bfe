// One open of a device node, as a struct file is to the DVB core: the calls a program makes on its
// descriptor, answered as the core answers them (a count, or a negative errno). The device server
// (host/dvbdev/device_server.h) drives these from a program's requests; tests drive them directly.
//
// Any call may come from several threads at once (threads of a program, or processes sharing the
// descriptor). The open file is released when it is destroyed, which the server does once the last
// descriptor is closed and no call is in progress any more.
#pragma once

#include <linux/dvb/frontend.h>
#include <sys/ioctl.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/types.h>

namespace orv7::host {

// An ioctl as the core's argument copy hands it to the device: the number, the integer argument (of
// an _IO command), and the _IOC_SIZE bytes copied from the caller (which the call may change, and
// which go back to the caller for a command that reads). The property calls also carry the records
// their struct dtv_properties points to, copied likewise (`props_readable` false when the caller's
// pointer could not be read: the call then fails with -EFAULT where the core would copy them).
struct IoctlCall {
    unsigned cmd = 0;
    unsigned long arg = 0;
    std::span<std::uint8_t> data;
    std::span<dtv_property> props;
    bool props_readable = true;
    bool nonblock = false;  // O_NONBLOCK on the open file at the call
};

class OpenFile {
public:
    virtual ~OpenFile() = default;

    virtual long ioctl(IoctlCall& call) = 0;
    virtual ssize_t read(char* buf, std::size_t count, bool nonblock) = 0;
    virtual ssize_t write(const char* buf, std::size_t count, bool nonblock) = 0;
    // lseek: the new position, or a negative errno. Device nodes do not seek (their position stays 0).
    virtual off_t seek(off_t offset, int whence)
    {
        (void)offset;
        (void)whence;
        return 0;
    }
    // What poll() on the descriptor reports now (POLLIN, POLLPRI, ...).
    virtual unsigned poll_mask() = 0;
    // The readiness descriptor: an eventfd readable exactly while poll_mask() has something to report
    // (the file keeps it; the server passes it to the program).
    virtual int readiness_fd() const = 0;
};

}  // namespace orv7::host
