// The time base of the whole stack: msleep, the driver's delay callback, timeouts of the host and
// every blocking primitive of kernel/ go through the current Clock.
//
// Two clocks exist. RealClock is the machine's monotonic clock. VirtualClock is deterministic and
// multi-threaded: its participating threads take turns, one at a time, and time only moves when every
// one of them is waiting (sleeping, or blocked in a primitive built on Clock::wait_until); it then jumps
// straight to the earliest wake-up. A blind scan of minutes of chip time therefore runs in milliseconds,
// and a run is the same every time, however many boards' threads take part.
//
// Turns. The thread whose turn it is runs until it waits; the turn then passes, by a fixed rule and
// never by the machine's scheduler, to
//   1. the threads a notify() released (or that were created or joined meanwhile), in the order they
//      were released;
//   2. when there are none, the waiter with the earliest deadline, time moving on to it if need be;
//      waiters due at the same instant take their turns in the order in which their waits began.
// Only one thread is woken for a turn. A thread that waits while it is itself next (nothing released,
// its deadline the earliest) goes on at once, without blocking: a single busy thread, such as one
// board's bus transfers, costs no thread switches at all.
//
// Running ahead. A participant that spends time working (spend: a bus transfer's wire time) keeps its
// turn and runs ahead on its own time, which it sleeps off before it next waits or notifies; one that
// belongs to a Domain also sleeps past other domains' wake-ups without giving up its turn. The clock
// keeps its participants on one CPU, since they run one at a time anyway.
//
// Participation: a thread takes part in virtual time while it holds a Clock::Participant (kthreads do
// so for their whole life); joining waits for a turn. A thread that is not a participant joins for the
// duration of each call that waits, taking a turn only when it must wait, and is otherwise outside the
// turns (a FUSE request's thread, a test's driver). A participant must block only through this
// interface, never on a plain std::mutex held across a wait, a std::thread::join of a participant or a
// system call that waits for another participant: while it runs, no other participant can.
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

    // The calling thread has been busy for d (a transfer on the wire): its time moves on by d. A real
    // clock sleeps. Under a virtual clock a participant keeps its turn and runs ahead of the others by
    // what it spent; it settles that lead (sleeps it off, in turn) before it next waits or notifies, so
    // no other thread sees anything it did before the moment it did it. A thread that is not a
    // participant sleeps.
    virtual void spend(Duration d) { sleep_for(d); }

    // The calling thread's time moves on to at least t: it takes over something another thread handed
    // over at t (a lock released then, see hand_over). A real clock has nothing to do.
    virtual void catch_up(TimePoint t) { (void)t; }

    // notify() for a change that carries the moment it was made (a lock's release time), which whoever
    // takes it up reaches with catch_up(): the caller keeps its lead instead of settling it first.
    virtual void hand_over(const std::function<void()>& change) { notify(change); }

    // Blocks until pred() holds or the deadline passes, and returns the final pred(). pred is evaluated
    // under the clock's lock, so the state it reads must be changed only inside notify().
    virtual bool wait_until(const std::function<bool()>& pred, std::optional<TimePoint> deadline) = 0;

    // Runs change under the clock's lock and releases every waiter whose predicate now holds; under a
    // virtual clock they run in turn once the caller waits, in the order their waits began.
    virtual void notify(const std::function<void()>& change) = 0;

    // Starts a thread that takes part in virtual time from the moment it is created: its place in the
    // turns is queued by the creator, so time cannot move on between the creation and the thread's first
    // step, and the thread first runs when the creator waits.
    std::thread spawn(std::function<void()> body);

    // RAII: the calling thread, and the threads it spawn()s meanwhile, work for one domain (a board), which
    // shares nothing with other domains' threads but through this clock's waits and notifications and
    // locks built on them. A virtual clock lets such a thread sleep on its own time past other domains'
    // wake-ups, as it lets it run ahead on time it spent (see spend): its turn passes only to threads of
    // its own domain or of none (0, every thread's domain until it is given another) due before it wakes.
    // Each domain's work then costs the host no more thread switches than if it ran alone.
    class Domain {
    public:
        explicit Domain(int id);
        ~Domain();
        Domain(const Domain&) = delete;
        Domain& operator=(const Domain&) = delete;

    private:
        int previous_;
    };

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

    // A participating thread's place in the turns of a VirtualClock; opaque outside the clock.
    struct Seat;

protected:
    virtual void join() = 0;
    virtual void leave() = 0;
    virtual Seat* reserve() = 0;           // a place for a thread about to start, queued for its turn
    virtual void adopt(Seat* seat) = 0;    // the calling thread takes the place reserved for it
    virtual void abandon(Seat* seat) = 0;  // the thread could not be started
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
    Seat* reserve() override { return nullptr; }
    void adopt(Seat*) override {}
    void abandon(Seat*) override {}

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
    void spend(Duration d) override;
    void catch_up(TimePoint t) override;
    void hand_over(const std::function<void()>& change) override;

    // Number of threads currently taking part (for tests of the clock itself).
    int participants() const;

protected:
    void join() override;
    void leave() override;
    Seat* reserve() override;
    void adopt(Seat* seat) override;
    void abandon(Seat* seat) override;

private:
    void settle();  // the calling participant sleeps off the time it spent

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
