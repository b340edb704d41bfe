// The time base of the whole stack: msleep, the driver's delay callback, timeouts of the host and
// every blocking primitive of kernel/ go through the current Clock.
//
// Two clocks exist. RealClock is the machine's monotonic clock. VirtualClock is deterministic and
// multi-threaded: time only moves when every participating thread is waiting (sleeping, or blocked in
// a primitive built on Clock::wait_until), and then jumps straight to the earliest wake-up. A blind
// scan of minutes of chip time therefore runs in milliseconds and gives the same result every run.
//
// Participation: a thread takes part in virtual time while it holds a Clock::Participant (kthreads do
// so for their whole life). A thread that is not a participant joins for the duration of each call
// that waits, so a single-threaded program needs no set-up at all. A participant must block only
// through this interface, never on a plain std::mutex held across a wait or a std::thread::join,
// or virtual time stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace orv7::kernel {

using Duration = std::chrono::nanoseconds;
// A point in time: the time since the clock's epoch (0 for a virtual clock, its creation for a real one).
using TimePoint = std::chrono::nanoseconds;

class Clock {
public:
    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;
    virtual bool is_virtual() const = 0;

    // Sleeps until the clock reads at least t.
    virtual void sleep_until(TimePoint t) = 0;
    void sleep_for(Duration d) { sleep_until(now() + d); }

    // Blocks until pred() holds or the deadline passes, and returns the final pred(). pred is evaluated
    // under the clock's lock, so the state it reads must be changed only inside notify().
    virtual bool wait_until(const std::function<bool()>& pred, std::optional<TimePoint> deadline) = 0;

    // Runs change under the clock's lock and wakes every waiter whose predicate now holds.
    virtual void notify(const std::function<void()>& change) = 0;

    // Starts a thread that takes part in virtual time from the moment it is created: its place is taken
    // by the creator, so time cannot move on between the creation and the thread's first step.
    std::thread spawn(std::function<void()> body);

    // RAII membership of the calling thread in virtual time (no effect on a real clock).
    class Participant {
    public:
        explicit Participant(Clock& clock);
        ~Participant();
        Participant(const Participant&) = delete;
        Participant& operator=(const Participant&) = delete;

    private:
        Clock& clock_;
    };

protected:
    virtual void join() = 0;
    virtual void leave() = 0;
    virtual void reserve() = 0;  // counts a thread about to start as running
    virtual void adopt() = 0;    // makes the calling thread the one reserved
};

class RealClock final : public Clock {
public:
    RealClock();
    TimePoint now() const override;
    bool is_virtual() const override { return false; }
    void sleep_until(TimePoint t) override;
    bool wait_until(const std::function<bool()>& pred, std::optional<TimePoint> deadline) override;
    void notify(const std::function<void()>& change) override;

protected:
    void join() override {}
    void leave() override {}
    void reserve() override {}
    void adopt() override {}

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

class VirtualClock final : public Clock {
public:
    VirtualClock();
    ~VirtualClock() override;
    TimePoint now() const override;
    bool is_virtual() const override { return true; }
    void sleep_until(TimePoint t) override;
    bool wait_until(const std::function<bool()>& pred, std::optional<TimePoint> deadline) override;
    void notify(const std::function<void()>& change) override;

    // Number of threads currently taking part (for tests of the clock itself).
    int participants() const;

protected:
    void join() override;
    void leave() override;
    void reserve() override;
    void adopt() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The process clock. It starts as a VirtualClock; a program that drives real hardware installs a
// RealClock before it starts any thread. Replacing the clock while threads use it is not allowed.
Clock& clock();
std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> clock);

// Installs a fresh clock for a scope (tests) and puts the previous one back.
class ScopedClock {
public:
    explicit ScopedClock(std::shared_ptr<Clock> clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
    Clock& get() { return *current_; }

private:
    std::shared_ptr<Clock> current_;
    std::shared_ptr<Clock> previous_;
};

// Milliseconds of the process clock, for logs and traces.
double now_ms();

}  // namespace orv7::kernel
