#include "host/dvbdev/readiness.h"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <sys/eventfd.h>
#include <unistd.h>

#include "kernel/sched.h"

namespace orv7::host {

Readiness::Readiness() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

Readiness::~Readiness() { ::close(fd_); }

void Readiness::set(bool ready)
{
    if (ready == ready_)
        return;
    std::uint64_t value = 1;
    // Non-blocking: a write cannot overflow a counter of 0 or 1, and a read of a readable one succeeds.
    const ssize_t n = ready ? ::write(fd_, &value, sizeof value) : ::read(fd_, &value, sizeof value);
    if (n == static_cast<ssize_t>(sizeof value))
        ready_ = ready;
}

void Changes::bump()
{
    kernel::clock().notify([this] { version_.fetch_add(1); });
}

bool Changes::wait(std::uint64_t seen, std::optional<kernel::TimePoint> deadline) const
{
    struct task_struct* self = current;  // the predicate may run on another thread
    return kernel::clock().wait_until([&] { return version_.load() != seen || signal_pending(self); }, deadline) &&
           !signal_pending(self);
}

}  // namespace orv7::host
