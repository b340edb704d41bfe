#include "clock.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace orv7::kernel {

Clock::Participant::Participant(Clock& clock) : clock_(clock) { clock_.join(); }
Clock::Participant::~Participant() { clock_.leave(); }

std::thread Clock::spawn(std::function<void()> body)
{
    reserve();
    return std::thread([this, body = std::move(body)] {
        adopt();
        struct Leave {
            Clock& clock;
            ~Leave() { clock.leave(); }
        } leave_at_exit{*this};
        body();
    });
}

// ---------------------------------------------------------------------------------------------
// RealClock

struct RealClock::Impl {
    std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
    std::mutex m;
    std::condition_variable cv;
};

RealClock::RealClock() : impl_(std::make_shared<Impl>()) {}

TimePoint RealClock::now() const
{
    return std::chrono::duration_cast<TimePoint>(std::chrono::steady_clock::now() - impl_->epoch);
}

void RealClock::sleep_until(TimePoint t) { std::this_thread::sleep_until(impl_->epoch + t); }

bool RealClock::wait_until(const std::function<bool()>& pred, std::optional<TimePoint> deadline)
{
    std::unique_lock lk(impl_->m);
    if (deadline)
        return impl_->cv.wait_until(lk, impl_->epoch + *deadline, pred);
    impl_->cv.wait(lk, pred);
    return true;
}

void RealClock::notify(const std::function<void()>& change)
{
    {
        std::lock_guard lk(impl_->m);
        change();
    }
    impl_->cv.notify_all();
}

// ---------------------------------------------------------------------------------------------
// VirtualClock
//
// Bookkeeping: `running` counts the participants that are not waiting. A thread that waits removes
// itself from it; whoever makes a waiter runnable (notify, or the advance of time) adds it back before
// the waiter even wakes, so there is never a moment in which a thread about to run is counted as
// waiting and time could jump past it.

namespace {

struct Membership {
    const void* clock;
    int depth;
};
thread_local std::vector<Membership> t_memberships;

bool is_member(const void* clock)
{
    return std::any_of(t_memberships.begin(), t_memberships.end(),
                       [clock](const Membership& m) { return m.clock == clock && m.depth > 0; });
}

const std::function<bool()> k_never = [] { return false; };

}  // namespace

struct VirtualClock::Impl {
    struct Waiter {
        const std::function<bool()>* pred;
        std::optional<TimePoint> deadline;
        bool runnable = false;
        std::uint64_t seq = 0;  // order in which the waits began
    };

    mutable std::mutex m;
    std::condition_variable cv;
    TimePoint now{0};
    int participants = 0;
    int running = 0;
    std::list<Waiter*> waiters;
    std::uint64_t next_seq = 0;

    // With every participant waiting, jump to the earliest deadline and release the one waiter that
    // has waited longest for it. Waiters due at the same instant are thus released one at a time, in
    // the order they began to wait, each running until everyone waits again: simultaneous wake-ups
    // never race, and a run is the same every time.
    void advance_locked()
    {
        if (running > 0)
            return;
        Waiter* next = nullptr;
        for (Waiter* w : waiters)
            if (!w->runnable && w->deadline &&
                (next == nullptr || *w->deadline < *next->deadline ||
                 (*w->deadline == *next->deadline && w->seq < next->seq)))
                next = w;
        if (next == nullptr)
            return;  // nothing timed: the waiters depend on a thread outside virtual time
        now = std::max(now, *next->deadline);
        next->runnable = true;
        ++running;
        cv.notify_all();
    }
};

VirtualClock::VirtualClock() : impl_(std::make_unique<Impl>()) {}
VirtualClock::~VirtualClock() = default;

TimePoint VirtualClock::now() const
{
    std::lock_guard lk(impl_->m);
    return impl_->now;
}

int VirtualClock::participants() const
{
    std::lock_guard lk(impl_->m);
    return impl_->participants;
}

void VirtualClock::join()
{
    auto it = std::find_if(t_memberships.begin(), t_memberships.end(),
                           [this](const Membership& m) { return m.clock == this; });
    if (it != t_memberships.end() && it->depth++ > 0)
        return;
    if (it == t_memberships.end())
        t_memberships.push_back({this, 1});
    std::lock_guard lk(impl_->m);
    ++impl_->participants;
    ++impl_->running;
}

void VirtualClock::reserve()
{
    std::lock_guard lk(impl_->m);
    ++impl_->participants;
    ++impl_->running;
}

void VirtualClock::adopt() { t_memberships.push_back({this, 1}); }

void VirtualClock::leave()
{
    auto it = std::find_if(t_memberships.begin(), t_memberships.end(),
                           [this](const Membership& m) { return m.clock == this; });
    if (it == t_memberships.end() || --it->depth > 0)
        return;
    t_memberships.erase(it);
    std::lock_guard lk(impl_->m);
    --impl_->participants;
    --impl_->running;
    impl_->advance_locked();
}

void VirtualClock::sleep_until(TimePoint t) { wait_until(k_never, t); }

bool VirtualClock::wait_until(const std::function<bool()>& pred, std::optional<TimePoint> deadline)
{
    Impl& s = *impl_;
    const bool temporary = !is_member(this);
    std::unique_lock lk(s.m);
    if (temporary) {
        ++s.participants;
        ++s.running;
    }
    Impl::Waiter w{&pred, deadline};
    while (!pred() && !(deadline && s.now >= *deadline)) {
        w.runnable = false;
        w.seq = s.next_seq++;
        s.waiters.push_back(&w);
        --s.running;
        s.advance_locked();
        s.cv.wait(lk, [&w] { return w.runnable; });
        s.waiters.remove(&w);
    }
    const bool result = pred();
    if (temporary) {
        --s.participants;
        --s.running;
        s.advance_locked();
    }
    return result;
}

void VirtualClock::notify(const std::function<void()>& change)
{
    Impl& s = *impl_;
    std::lock_guard lk(s.m);
    change();
    bool woke = false;
    for (Impl::Waiter* w : s.waiters)
        if (!w->runnable && (*w->pred)()) {
            w->runnable = true;
            ++s.running;
            woke = true;
        }
    if (woke)
        s.cv.notify_all();
}

// ---------------------------------------------------------------------------------------------
// The process clock

namespace {

std::mutex g_clock_mutex;
std::shared_ptr<Clock> g_clock_owner = std::make_shared<VirtualClock>();
std::atomic<Clock*> g_clock{g_clock_owner.get()};

}  // namespace

Clock& clock() { return *g_clock.load(std::memory_order_acquire); }

std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> clock)
{
    std::lock_guard lk(g_clock_mutex);
    std::shared_ptr<Clock> previous = std::move(g_clock_owner);
    g_clock_owner = std::move(clock);
    g_clock.store(g_clock_owner.get(), std::memory_order_release);
    return previous;
}

ScopedClock::ScopedClock(std::shared_ptr<Clock> clock) : current_(clock), previous_(set_clock(std::move(clock))) {}
ScopedClock::~ScopedClock() { set_clock(std::move(previous_)); }

double now_ms() { return std::chrono::duration<double, std::milli>(clock().now()).count(); }

}  // namespace orv7::kernel
