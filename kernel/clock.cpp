#include "clock.h"

#include <pthread.h>
#include <sched.h>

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

namespace {

thread_local int t_domain = 0;

}  // namespace

Clock::Domain::Domain(int id) : previous_(t_domain) { t_domain = id; }
Clock::Domain::~Domain() { t_domain = previous_; }

std::thread Clock::spawn(std::function<void()> body)
{
    Seat* seat = reserve();
    try {
        return std::thread([this, seat, domain = t_domain, body = std::move(body)] {
            t_domain = domain;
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
//
// The thread given the turn is woken through its own seat, after the clock's lock is let go, so that
// it does not wake only to wait for that lock; seats are therefore never freed while the clock lives,
// but kept for reuse.

struct Clock::Seat {
    // The wake-up, apart from the clock's lock: its owner waits for `turn`.
    std::mutex m;
    std::condition_variable cv;
    bool turn = false;
    const std::function<bool()>* pred = nullptr;  // null for a plain sleep
    std::optional<TimePoint> deadline;
    int domain = 0;
};

namespace {

struct Membership {
    const void* clock;
    int depth;
    Clock::Seat* seat;
    TimePoint lead{0};  // time spent and not yet slept off: the thread's clock reads the clock's plus this
    bool pinned = false;
    cpu_set_t cpus{};  // the thread's own CPUs, given back when it leaves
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
    std::vector<std::unique_ptr<Seat>> seats;
    std::vector<Seat*> free_seats;
    int cpu = -1;  // where the participants run; chosen afresh when the clock has none

    TimePoint time() const { return TimePoint(now.load(std::memory_order_acquire)); }

    Seat* take_seat_locked()
    {
        if (free_seats.empty()) {
            seats.push_back(std::make_unique<Seat>());
            return seats.back().get();
        }
        Seat* seat = free_seats.back();
        free_seats.pop_back();
        return seat;
    }

    // Participants run one at a time, so they lose nothing by sharing one CPU, and a turn passing
    // between two of them is then a switch on that CPU rather than the wake-up of another, which costs
    // several times more (most on a virtual machine). The CPU is the one the first participant ran on.
    void keep_on_clock_cpu(Membership& member)
    {
        int where = -1;
        {
            std::lock_guard lk(m);
            if (cpu < 0)
                cpu = sched_getcpu();
            where = cpu;
        }
        if (where < 0 || pthread_getaffinity_np(pthread_self(), sizeof member.cpus, &member.cpus) != 0 ||
            !CPU_ISSET(where, &member.cpus) || CPU_COUNT(&member.cpus) == 1)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(where, &one);
        member.pinned = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    }
    static void release_cpu(const Membership& member)
    {
        if (member.pinned)
            pthread_setaffinity_np(pthread_self(), sizeof member.cpus, &member.cpus);
    }

    // With nobody holding the turn, gives it to the first released thread or, when none is, to the
    // waiter with the earliest deadline (the first to begin waiting among equals), moving time on to
    // it. Returns the seat to wake once the lock is let go: none when the turn stays where it is or
    // goes to `self`, which is about to look for itself.
    Seat* pass_turn_locked(const Seat* self)
    {
        if (holder != nullptr)
            return nullptr;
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
                return nullptr;  // nothing timed: the waiters depend on a thread outside virtual time
            next = *best;
            waiting.erase(best);
            if (*next->deadline > time())
                now.store(next->deadline->count(), std::memory_order_release);
        }
        holder = next;
        return next == self ? nullptr : next;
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

    // Without the lock.
    static void wake(Seat* seat)
    {
        if (seat == nullptr)
            return;
        {
            std::lock_guard g(seat->m);
            seat->turn = true;
        }
        seat->cv.notify_one();
    }
    static void wait_for_turn(Seat* seat)
    {
        std::unique_lock g(seat->m);
        seat->cv.wait(g, [seat] { return seat->turn; });
        seat->turn = false;
    }

    // Whether a thread of `domain` that sleeps until t may keep the turn and run ahead on its own time:
    // nobody waits for a turn, and nobody of its domain or of none is due before t (at t, those who began
    // waiting earlier go first).
    bool may_run_ahead_locked(int domain, TimePoint t) const
    {
        if (domain == 0 || !ready.empty())
            return false;
        for (const Seat* w : waiting)
            if (w->deadline && *w->deadline <= t && (w->domain == domain || w->domain == 0))
                return false;
        return true;
    }

    // Waits, taking turns, until *pred holds (never, for a plain sleep: pred null) or the clock reaches
    // the deadline. lk holds m on entry and on return.
    void wait_locked(std::unique_lock<std::mutex>& lk, Seat* seat, const std::function<bool()>* pred,
                     std::optional<TimePoint> deadline)
    {
        while (!(pred != nullptr && (*pred)()) && !(deadline && time() >= *deadline)) {
            seat->pred = pred;
            seat->deadline = deadline;
            seat->domain = t_domain;
            waiting.push_back(seat);
            if (holder == seat)
                holder = nullptr;
            Seat* next = pass_turn_locked(seat);
            if (holder == seat)
                continue;  // its own turn again: no other thread needs waking, nor this one to block
            lk.unlock();
            wake(next);
            wait_for_turn(seat);
            lk.lock();
        }
    }

    // The member sleeps off the time it spent, in turn, until the clock reads its own time.
    void settle_locked(std::unique_lock<std::mutex>& lk, Membership& member)
    {
        const TimePoint own = time() + member.lead;
        member.lead = TimePoint{0};
        wait_locked(lk, member.seat, nullptr, own);
    }

    // The seat's thread leaves: the turn passes on if it had it. Returns the seat to wake.
    Seat* give_up_seat_locked(Seat* seat)
    {
        if (--participants == 0)
            cpu = -1;
        std::erase(ready, seat);
        std::erase(waiting, seat);
        free_seats.push_back(seat);
        if (holder != seat)
            return nullptr;
        holder = nullptr;
        return pass_turn_locked(nullptr);
    }
};

VirtualClock::VirtualClock() : impl_(std::make_unique<Impl>()) {}
VirtualClock::~VirtualClock() = default;

TimePoint VirtualClock::now() const
{
    const Membership* m = membership(this);
    return impl_->time() + (m != nullptr ? m->lead : TimePoint{0});
}

void VirtualClock::spend(Duration d)
{
    Membership* m = membership(this);
    if (m == nullptr) {
        sleep_for(d);
        return;
    }
    m->lead += d;  // a participant that runs has the turn: nobody else moves meanwhile
}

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
    Impl& s = *impl_;
    std::unique_lock lk(s.m);
    Seat* seat = s.take_seat_locked();
    ++s.participants;
    t_memberships.push_back({this, 1, seat});
    if (s.holder == nullptr) {
        s.holder = seat;
        lk.unlock();
        s.keep_on_clock_cpu(t_memberships.back());
        return;
    }
    s.ready.push_back(seat);
    lk.unlock();
    s.keep_on_clock_cpu(t_memberships.back());
    Impl::wait_for_turn(seat);
}

Clock::Seat* VirtualClock::reserve()
{
    Impl& s = *impl_;
    std::unique_lock lk(s.m);
    Seat* seat = s.take_seat_locked();
    ++s.participants;
    if (s.holder != nullptr) {
        s.ready.push_back(seat);
        return seat;
    }
    s.holder = seat;
    lk.unlock();
    Impl::wake(seat);  // for the thread's first look
    return seat;
}

void VirtualClock::adopt(Seat* seat)
{
    t_memberships.push_back({this, 1, seat});
    impl_->keep_on_clock_cpu(t_memberships.back());
    Impl::wait_for_turn(seat);
}

void VirtualClock::abandon(Seat* seat)
{
    Impl& s = *impl_;
    {
        std::lock_guard g(seat->m);
        seat->turn = false;  // a thread that never started leaves its wake-up unread
    }
    std::unique_lock lk(s.m);
    Seat* next = s.give_up_seat_locked(seat);
    lk.unlock();
    Impl::wake(next);
}

void VirtualClock::leave()
{
    Membership* m = membership(this);
    if (m == nullptr || m->depth > 1) {
        if (m != nullptr)
            --m->depth;
        return;
    }
    settle();
    Seat* seat = m->seat;
    Impl::release_cpu(*m);
    std::erase_if(t_memberships, [this](const Membership& e) { return e.clock == this; });
    abandon(seat);
}

void VirtualClock::sleep_until(TimePoint t) { wait_until(k_never, t); }

bool VirtualClock::wait_until(const std::function<bool()>& pred, std::optional<TimePoint> deadline)
{
    Impl& s = *impl_;
    Membership* m = membership(this);
    const std::function<bool()>* condition = &pred == &k_never ? nullptr : &pred;
    std::unique_lock lk(s.m);
    Seat* seat = nullptr;
    if (m != nullptr) {
        seat = m->seat;
        if (condition == nullptr && deadline && *deadline > s.time() && s.may_run_ahead_locked(t_domain, *deadline)) {
            m->lead = std::max(m->lead, *deadline - s.time());
            return false;
        }
        if (m->lead > TimePoint{0}) {
            // What holds already, or a deadline the thread's own time has passed, needs no wait; any
            // other wait begins where the thread's time is.
            if (condition != nullptr && pred())
                return true;
            const TimePoint own = s.time() + m->lead;
            if (deadline && own >= *deadline)
                return false;
            if (condition != nullptr)
                s.settle_locked(lk, *m);
            m->lead = TimePoint{0};  // a plain sleep goes on to its deadline at once
        }
    } else {
        seat = s.take_seat_locked();  // taking part for this call only
        ++s.participants;
    }
    s.wait_locked(lk, seat, condition, deadline);
    const bool result = condition != nullptr && pred();
    if (m == nullptr) {
        Seat* next = s.give_up_seat_locked(seat);
        lk.unlock();
        Impl::wake(next);
    }
    return result;
}

void VirtualClock::notify(const std::function<void()>& change)
{
    settle();  // what the change tells must not reach the others before the moment it is made
    hand_over(change);
}

void VirtualClock::catch_up(TimePoint t)
{
    const TimePoint own = now();
    if (t > own)
        spend(t - own);
}

void VirtualClock::hand_over(const std::function<void()>& change)
{
    Impl& s = *impl_;
    std::unique_lock lk(s.m);
    change();
    s.release_locked();
    Seat* next = s.pass_turn_locked(nullptr);
    lk.unlock();
    Impl::wake(next);
}

void VirtualClock::settle()
{
    Membership* m = membership(this);
    if (m == nullptr || m->lead == TimePoint{0})
        return;
    std::unique_lock lk(impl_->m);
    impl_->settle_locked(lk, *m);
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
