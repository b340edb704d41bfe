/*
 * Implements the seam with the real libc calls, each passing its arguments and result through
 * unchanged.
 */
#include "host/bus/linux_sys.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace orv7::host::sys {

int open(const char* path, int flags) { return ::open(path, flags); }

int ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

int close(int fd) { return ::close(fd); }

}  // namespace orv7::host::sys
