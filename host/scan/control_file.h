// A control file of a frontend as user space reaches it: reads and writes at a file position, answered
// as the kernel's read and write system calls answer (the number of bytes, or a negative errno), with
// the position moved as they move it. The adapter's blind-scan files (bs_ctrl, bs_info, bs_progress)
// are reached through this, in process or served as real files.
#pragma once

#include <cstddef>
#include <string>

#include <sys/types.h>

namespace orv7::host {

class ControlFile {
public:
    virtual ~ControlFile() = default;

    virtual const std::string& name() const = 0;
    virtual unsigned mode() const = 0;  // permission bits, e.g. 0644

    virtual ssize_t read(char* buf, std::size_t count, off_t* pos) = 0;
    virtual ssize_t write(const char* buf, std::size_t count, off_t* pos) = 0;
};

}  // namespace orv7::host
