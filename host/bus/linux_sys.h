// The system calls the i2c-dev backend makes, behind one seam: the orv7_linux_sys library implements
// them with the real calls, and a test executable that defines them itself (tests/support/
// fake_linux_sys.h) takes the linker's choice instead, routing a fake device to the simulated chip.
// Each behaves as its libc namesake: -1 with errno set on failure.
#pragma once

namespace orv7::host::sys {

int open(const char* path, int flags);
int ioctl(int fd, unsigned long request, void* arg);
int close(int fd);

}  // namespace orv7::host::sys
