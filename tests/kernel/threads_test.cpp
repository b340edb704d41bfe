// The mutex, kernel threads, signals and bit operations, all taking part in virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "kernel/bitops.h"
#include "kernel/clock.h"
#include "kernel/delay.h"
#include "kernel/err.h"
#include "kernel/kthread.h"
#include "kernel/mutex.h"

using namespace std::chrono_literals;
using orv7::kernel::ScopedClock;
using orv7::kernel::VirtualClock;

namespace {

// lock guards counter; rounds is how many increments each thread makes.
struct Shared {
    struct mutex lock;
    int counter = 0;
    int rounds = 0;
};

// Reads the counter, sleeps 3 ms holding the lock, then stores seen + 1: if both threads held the
// lock at once, both would store the same value and an increment would be lost.
int increment_under_lock(void* data)
{
    auto* s = static_cast<Shared*>(data);
    for (int i = 0; i < s->rounds; ++i) {
        mutex_lock(&s->lock);
        const int seen = s->counter;
        msleep(3);  // the holder sleeps: the other thread must wait, not interleave
        s->counter = seen + 1;
        mutex_unlock(&s->lock);
    }
    return 0;
}

TEST(Mutex, SerialisesSleepingHolders)
{
    ScopedClock scope(std::make_shared<VirtualClock>());
    Shared s;
    mutex_init(&s.lock);
    s.rounds = 50;
    task_struct* a = kthread_create(increment_under_lock, &s, "inc-%d", 1);
    task_struct* b = kthread_create(increment_under_lock, &s, "inc-%d", 2);
    wake_up_process(a);
    wake_up_process(b);
    EXPECT_EQ(kthread_stop(a), 0);
    EXPECT_EQ(kthread_stop(b), 0);
    EXPECT_EQ(s.counter, 100);
    // 2 threads × 50 rounds × 3 ms = 300 ms, reached only if no two holds overlap.
    EXPECT_EQ(scope.get().now(), 300ms);  // 100 holds of 3 ms, one after the other
}

TEST(Mutex, LockClassNameComesFromTheInitialiser)
{
    // The lock is reached through a pointer so that the initialiser's argument is spelled
    // "&state->lock", the text mutex_init keeps as the name.
    struct {
        struct mutex lock;
    } record{}, *state = &record;
    mutex_init(&state->lock);
    EXPECT_EQ(std::string(state->lock.name), "&state->lock");
}

// result starts at 1, neither 0 nor -EINTR, so the test can see that the waiter has not returned;
// task publishes the waiter's task_struct so it can be signalled.
struct Waiter {
    struct mutex* lock;
    std::atomic<int> result{1};
    std::atomic<task_struct*> task{nullptr};
};

int lock_interruptibly(void* data)
{
    auto* w = static_cast<Waiter*>(data);
    // Stored before blocking, so the test has the task to signal while the lock is still held.
    w->task = current;
    w->result = mutex_lock_interruptible(w->lock);
    if (w->result == 0)
        mutex_unlock(w->lock);
    return 0;
}

// The main thread holds the lock the whole time, so the waiter can only leave its wait through the
// signal, with -EINTR.
TEST(Mutex, InterruptibleWaitEndsWithASignal)
{
    ScopedClock scope(std::make_shared<VirtualClock>());
    orv7::kernel::Clock::Participant me(scope.get());
    struct mutex lock;
    mutex_init(&lock);
    mutex_lock(&lock);
    Waiter w{&lock};
    task_struct* t = kthread_create(lock_interruptibly, &w, "waiter");
    wake_up_process(t);
    msleep(10);  // the waiter is blocked on the held lock by now
    EXPECT_EQ(w.result.load(), 1);
    orv7::kernel::raise_signal(w.task.load());
    kthread_stop(t);
    EXPECT_EQ(w.result.load(), -EINTR);
    mutex_unlock(&lock);
}

TEST(Mutex, FreeLockIsTakenEvenWithASignalPending)
{
    struct mutex lock;
    mutex_init(&lock);
    // A pending signal does not stop taking a lock that is free; the signal is cleared afterwards
    // so it does not carry over to later tests.
    orv7::kernel::raise_signal(current);
    EXPECT_EQ(mutex_lock_interruptible(&lock), 0);
    EXPECT_TRUE(mutex_is_locked(&lock));
    mutex_unlock(&lock);
    orv7::kernel::clear_signal(current);
    EXPECT_FALSE(signal_pending(current));
}

int poll_until_stopped(void* data)
{
    auto* polls = static_cast<int*>(data);
    while (!kthread_should_stop()) {
        msleep(100);
        ++*polls;
    }
    // 42 is distinct, so kthread_stop's result shows the function ran to its end.
    return 42;
}

int end_at_once(void*) { return 7; }

// Nothing polls during the first 1000 ms, so creation alone does not start the thread; a second
// wake-up of a running thread returns 0.
TEST(Kthread, RunsOnlyOnceWokenAndStopsOnRequest)
{
    ScopedClock scope(std::make_shared<VirtualClock>());
    orv7::kernel::Clock::Participant me(scope.get());
    int polls = 0;
    task_struct* t = kthread_create(poll_until_stopped, &polls, "orv7-%s", "poller");
    EXPECT_EQ(t->comm, "orv7-poller");
    msleep(1000);
    EXPECT_EQ(polls, 0);  // created stopped
    EXPECT_EQ(wake_up_process(t), 1);
    EXPECT_EQ(wake_up_process(t), 0);
    msleep(1050);
    EXPECT_EQ(kthread_stop(t), 42);
    // Polls end at 100, 200 … 1000 ms; at 1050 ms the thread is in its eleventh sleep, finishes
    // it, counts it, then sees the stop request.
    EXPECT_EQ(polls, 11);  // ten full polls in 1050 ms, and the one it was in when asked to stop
}

TEST(Kthread, StoppingAThreadThatEndedOrNeverRan)
{
    ScopedClock scope(std::make_shared<VirtualClock>());
    orv7::kernel::Clock::Participant me(scope.get());
    task_struct* ended = kthread_create(end_at_once, nullptr, "short");
    wake_up_process(ended);
    msleep(500);
    // A thread that already returned gives its result, 7; one never woken gives -EINTR.
    EXPECT_EQ(kthread_stop(ended), 7);
    task_struct* never = kthread_create(end_at_once, nullptr, "never");
    EXPECT_EQ(kthread_stop(never), -EINTR);
}

// Creation can fail, as under memory pressure: an error pointer, and nothing to stop.
TEST(Kthread, CreationFailsWhenMadeTo)
{
    // Counted relative to the start, so threads left by other tests do not matter.
    const int alive = orv7::kernel::kthreads_alive();
    orv7::kernel::fail_next_kthread_creations(1);
    task_struct* failed = kthread_create(end_at_once, nullptr, "failed");
    ASSERT_TRUE(IS_ERR(failed));
    EXPECT_EQ(PTR_ERR(failed), -ENOMEM);
    EXPECT_EQ(orv7::kernel::kthreads_alive(), alive);
    task_struct* next = kthread_create(end_at_once, nullptr, "next");
    ASSERT_FALSE(IS_ERR(next));
    EXPECT_EQ(orv7::kernel::kthreads_alive(), alive + 1);
    wake_up_process(next);
    EXPECT_EQ(kthread_stop(next), 7);
    EXPECT_EQ(orv7::kernel::kthreads_alive(), alive);
}

int wake_other(void* data)
{
    wake_up_process(static_cast<task_struct*>(data));
    return 0;
}

// The thread that starts a kthread need not be the one that stops it, nor wait for it first.
TEST(Kthread, StartedInOneThreadStoppedInAnother)
{
    ScopedClock scope(std::make_shared<VirtualClock>());
    orv7::kernel::Clock::Participant me(scope.get());
    // Each round the starter wakes the worker; at 50 ms the worker is in its first 100 ms sleep,
    // and stopping it still returns 42.
    for (int round = 0; round < 20; ++round) {
        int polls = 0;
        task_struct* worker = kthread_create(poll_until_stopped, &polls, "worker");
        task_struct* starter = kthread_create(wake_other, worker, "starter");
        wake_up_process(starter);
        msleep(50);
        EXPECT_EQ(kthread_stop(worker), 42);
        kthread_stop(starter);
    }
}

// flags holds the bit both threads race for; winners counts the threads that found it clear.
struct Race {
    unsigned long flags = 0;
    std::atomic<int> winners{0};
};

int race_for_bit(void* data)
{
    auto* r = static_cast<Race*>(data);
    // test_and_set_bit returns the bit's old value, so only the thread that found it clear counts
    // as a winner.
    if (!test_and_set_bit(0, &r->flags))
        ++r->winners;
    return 0;
}

TEST(Bitops, TestAndSetHasOneWinner)
{
    Race r;
    task_struct* a = kthread_create(race_for_bit, &r, "a");
    task_struct* b = kthread_create(race_for_bit, &r, "b");
    wake_up_process(a);
    wake_up_process(b);
    kthread_stop(a);
    kthread_stop(b);
    EXPECT_EQ(r.winners.load(), 1);
    EXPECT_TRUE(test_bit(0, &r.flags));
    // Bit 0 (0x1) plus bit 3 (0x8) gives 0x9; clearing bit 0 leaves 0x8.
    set_bit(3, &r.flags);
    EXPECT_EQ(r.flags, 0x9ul);
    clear_bit(0, &r.flags);
    EXPECT_FALSE(test_bit(0, &r.flags));
    EXPECT_EQ(r.flags, 0x8ul);
}

}  // namespace
