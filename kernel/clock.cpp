#include "clock.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace orv7::kernel {

Clock::Participant::Participant(Clock& clock) : clock_(clock) { clock_.join(); }
Clock::Participant::~Participant() { clock_.leave(); }

std::thread Clock::spawn(std::function<void()> body)
{
    Seat* seat = reserve();
    try {
        return std::thread([this, seat, body = std::move(body)] {
            adopt(seat);
            struct Leave {
                Clock& clock;
                ~Leave() { clock.leave(); }
            } leave_at_exit{*this};
            body();
        });
    } catch (...) {
        abandon(seat);  // a place nobody takes would keep time still for good
        throw;
    }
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
// Bookkeeping: every participant is in exactly one of three places: it has the turn (`holder`, at most
// one), it is released and queued for a turn (`ready`), or it waits (`waiting`, for its predicate or
// its deadline). A participant that runs code has the turn. Whoever gives up the turn with nobody else
// holding it passes it on at once, under the lock, so there is never a moment in which everyone looks
// idle while a thread is about to run: time cannot jump past it.

struct Clock::Seat {
    std::condition_variable turn;                 // signalled when this seat is given the turn
    const std::function<bool()>* pred = nullptr;  // null for a plain sleep
    std::optional<TimePoint> deadline;
};

namespace {

struct Membership {
    const void* clock;
    int depth;
    Clock::Seat* seat;
};
thread_local std::vector<Membership> t_memberships;

const std::function<bool()> k_never = [] { return false; };

Membership* membership(const void* clock)
{
    for (Membership& m : t_memberships)
        if (m.clock == clock)
            return &m;
    return nullptr;
}

}  // namespace

struct VirtualClock::Impl {
    mutable std::mutex m;
    std::atomic<TimePoint::rep> now{0};  // written under m; read anywhere
    int participants = 0;
    Seat* holder = nullptr;
    std::deque<Seat*> ready;     // in the order of their release
    std::vector<Seat*> waiting;  // in the order their waits began

    TimePoint time() const { return TimePoint(now.load(std::memory_order_acquire)); }

    // With nobody holding the turn, gives it to the first released thread or, when none is, to the
    // waiter with the earliest deadline (the first to begin waiting among equals), moving time on to
    // it. Wakes that thread unless it is `self`, which is about to look for itself.
    void pass_turn_locked(const Seat* self)
    {
        if (holder != nullptr)
            return;
        Seat* next = nullptr;
        if (!ready.empty()) {
            next = ready.front();
            ready.pop_front();
        } else {
            auto best = waiting.end();
            for (auto it = waiting.begin(); it != waiting.end(); ++it)
                if ((*it)->deadline && (best == waiting.end() || *(*it)->deadline < *(*best)->deadline))
                    best = it;
            if (best == waiting.end())
                return;  // nothing timed: the waiters depend on a thread outside virtual time
            next = *best;
            waiting.erase(best);
            if (*next->deadline > time())
                now.store(next->deadline->count(), std::memory_order_release);
        }
        holder = next;
        if (next != self)
            next->turn.notify_one();
    }

    // Releases, in the order their waits began, every waiter whose predicate now holds.
    void release_locked()
    {
        auto kept = waiting.begin();
        for (Seat* w : waiting) {
            if (w->pred != nullptr && (*w->pred)())
                ready.push_back(w);
            else
                *kept++ = w;
        }
        waiting.erase(kept, waiting.end());
    }

    void wait_for_turn(std::unique_lock<std::mutex>& lk, Seat* seat)
    {
        while (holder != seat)
            seat->turn.wait(lk);
    }

    void give_up_turn_locked(Seat* seat)
    {
        if (holder == seat) {
            holder = nullptr;
            pass_turn_locked(nullptr);
        } else {
            std::erase(ready, seat);
            std::erase(waiting, seat);
        }
    }
};

VirtualClock::VirtualClock() : impl_(std::make_unique<Impl>()) {}
VirtualClock::~VirtualClock() = default;

TimePoint VirtualClock::now() const { return impl_->time(); }

int VirtualClock::participants() const
{
    std::lock_guard lk(impl_->m);
    return impl_->participants;
}

void VirtualClock::join()
{
    if (Membership* m = membership(this); m != nullptr) {
        ++m->depth;
        return;
    }
    auto seat = std::make_unique<Seat>();
    Impl& s = *impl_;
    std::unique_lock lk(s.m);
    ++s.participants;
    if (s.holder == nullptr) {
        s.holder = seat.get();
    } else {
        s.ready.push_back(seat.get());
        s.wait_for_turn(lk, seat.get());
    }
    t_memberships.push_back({this, 1, seat.release()});
}

Clock::Seat* VirtualClock::reserve()
{
    auto* seat = new Seat;
    Impl& s = *impl_;
    std::lock_guard lk(s.m);
    ++s.participants;
    if (s.holder == nullptr)
        s.holder = seat;
    else
        s.ready.push_back(seat);
    return seat;
}

void VirtualClock::adopt(Seat* seat)
{
    t_memberships.push_back({this, 1, seat});
    Impl& s = *impl_;
    std::unique_lock lk(s.m);
    s.wait_for_turn(lk, seat);
}

void VirtualClock::abandon(Seat* seat)
{
    {
        Impl& s = *impl_;
        std::lock_guard lk(s.m);
        --s.participants;
        s.give_up_turn_locked(seat);
    }
    delete seat;
}

void VirtualClock::leave()
{
    Membership* m = membership(this);
    if (m == nullptr || --m->depth > 0)
        return;
    Seat* seat = m->seat;
    std::erase_if(t_memberships, [this](const Membership& e) { return e.clock == this; });
    abandon(seat);
}

void VirtualClock::sleep_until(TimePoint t) { wait_until(k_never, t); }

bool VirtualClock::wait_until(const std::function<bool()>& pred, std::optional<TimePoint> deadline)
{
    Impl& s = *impl_;
    const Membership* m = membership(this);
    std::optional<Seat> temporary;
    Seat* seat = m != nullptr ? m->seat : &temporary.emplace();
    const bool plain_sleep = &pred == &k_never;
    std::unique_lock lk(s.m);
    if (temporary)
        ++s.participants;
    while (!(!plain_sleep && pred()) && !(deadline && s.time() >= *deadline)) {
        seat->pred = plain_sleep ? nullptr : &pred;
        seat->deadline = deadline;
        s.waiting.push_back(seat);
        if (s.holder == seat)
            s.holder = nullptr;
        s.pass_turn_locked(seat);
        s.wait_for_turn(lk, seat);
    }
    const bool result = !plain_sleep && pred();
    if (temporary) {
        --s.participants;
        s.give_up_turn_locked(seat);
    }
    return result;
}

void VirtualClock::notify(const std::function<void()>& change)
{
    Impl& s = *impl_;
    std::lock_guard lk(s.m);
    change();
    s.release_locked();
    s.pass_turn_locked(nullptr);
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
