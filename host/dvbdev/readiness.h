// What a device's poll() would report, kept where a program's poll, select and epoll can wait on it:
// an eventfd that is readable exactly while the device has something to report. The server sets and
// clears it as the device's state changes; the programs only wait on it, never read it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "kernel/clock.h"

namespace orv7::host {

class Readiness {
public:
    // Throws std::system_error when no eventfd can be made.
    Readiness();
    ~Readiness();
    Readiness(const Readiness&) = delete;
    Readiness& operator=(const Readiness&) = delete;

    int fd() const { return fd_; }
    // Makes the eventfd readable or not. Callers serialise the calls (under the state's own lock), so
    // that the last state set is the device's.
    void set(bool ready);

private:
    int fd_ = -1;
    bool ready_ = false;
};

// A counter of state changes that threads wait on through the process clock: a waiter notes the
// version under the state's lock, drops the lock, and waits for a later version; a changer bumps it
// after its change, outside the lock. So no wake-up is lost, and waits take part in virtual time.
class Changes {
public:
    std::uint64_t version() const { return version_.load(); }
    void bump();
    // Until the version differs from `seen` (true), the deadline passes (false), or a signal is
    // pending for the calling thread (false; the caller tells the two apart by signal_pending).
    bool wait(std::uint64_t seen, std::optional<kernel::TimePoint> deadline) const;

private:
    std::atomic<std::uint64_t> version_{0};
};

}  // namespace orv7::host
