#include "kernel/clock.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/delay.h"
#include "kernel/mutex.h"

using namespace std::chrono_literals;
using orv7::kernel::Clock;
using orv7::kernel::ScopedClock;
using orv7::kernel::VirtualClock;

namespace {

TEST(VirtualClock, SingleThreadSleepAdvancesTimeAtOnce)
{
    ScopedClock scope(std::make_shared<VirtualClock>());
    EXPECT_EQ(scope.get().now(), 0ns);
    msleep(180000);  // three minutes of chip time
    EXPECT_EQ(scope.get().now(), 180s);
}

TEST(VirtualClock, WaitWithDeadlineTimesOutAtTheDeadline)
{
    ScopedClock scope(std::make_shared<VirtualClock>());
    Clock& c = scope.get();
    EXPECT_FALSE(c.wait_until([] { return false; }, c.now() + 250ms));
    EXPECT_EQ(c.now(), 250ms);
}

// Two participants sleeping in turn: time advances only when both wait, and each wakes exactly at its
// own deadline, so the interleaving is the same every run.
TEST(VirtualClock, ThreadsWakeInDeadlineOrder)
{
    auto clock = std::make_shared<VirtualClock>();
    ScopedClock scope(clock);
    std::vector<std::pair<int, std::chrono::nanoseconds>> events;
    std::mutex m;
    auto worker = [&](int id, int period_ms, int rounds) {
        for (int i = 0; i < rounds; ++i) {
            msleep(static_cast<unsigned>(period_ms));
            std::lock_guard lk(m);
            events.emplace_back(id, clock->now());
        }
    };
    {
        Clock::Participant main_part(*clock);
        std::thread a = clock->spawn([&] { worker(1, 30, 3); });
        std::thread b = clock->spawn([&] { worker(2, 40, 2); });
        // The main thread waits through the clock, as every participant must.
        clock->wait_until([] { return false; }, 200ms);
        a.join();
        b.join();
    }
    std::vector<std::pair<int, std::chrono::nanoseconds>> expected = {
        {1, 30ms}, {2, 40ms}, {1, 60ms}, {2, 80ms}, {1, 90ms}};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(clock->now(), 200ms);
    EXPECT_EQ(clock->participants(), 0);
}

// A waiter released by notify() is runnable before the notifier can let time move on.
TEST(VirtualClock, NotifyWakesPredicateWaiterWithoutTimePassing)
{
    auto clock = std::make_shared<VirtualClock>();
    ScopedClock scope(clock);
    bool flag = false;
    std::chrono::nanoseconds woke_at{-1};
    Clock::Participant main_part(*clock);
    std::thread t = clock->spawn([&] {
        clock->wait_until([&] { return flag; }, std::nullopt);
        woke_at = clock->now();
        msleep(5);
    });
    msleep(10);
    clock->notify([&] { flag = true; });
    msleep(100);
    t.join();
    EXPECT_EQ(woke_at, 10ms);
}

}  // namespace

namespace {

// Threads due at the same instant run one at a time, in the order they began to wait.
TEST(VirtualClock, SimultaneousWakeUpsRunInTurn)
{
    auto clock = std::make_shared<VirtualClock>();
    ScopedClock scope(clock);
    std::vector<int> order;
    std::mutex m;
    Clock::Participant main_part(*clock);
    std::vector<std::thread> threads;
    for (int id = 0; id < 4; ++id) {
        threads.push_back(clock->spawn([&, id] {
            msleep(static_cast<unsigned>(10 * id));  // begin the wait for 100 ms in turn
            clock->sleep_until(100ms);
            std::lock_guard lk(m);
            order.push_back(id);
        }));
    }
    clock->sleep_until(200ms);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace

namespace {

// The turns of one instant follow a rule, never the machine's scheduler: threads a notify released wait
// until the notifier itself waits, then run one at a time in the order their waits began; at the next
// common deadline everyone runs again in the order those waits began.
TEST(VirtualClock, ReleasedThreadsRunInTurnOnceTheNotifierWaits)
{
    auto clock = std::make_shared<VirtualClock>();
    ScopedClock scope(clock);
    std::vector<std::string> log;  // written only in turn: no lock
    bool go = false;
    Clock::Participant main_part(*clock);
    std::vector<std::thread> threads;
    for (const char* name : {"a", "b", "c"})
        threads.push_back(clock->spawn([&, name] {
            clock->wait_until([&] { return go; }, std::nullopt);
            log.push_back(name);
            msleep(1);
            log.push_back(std::string(name) + "'");
        }));
    EXPECT_EQ(clock->participants(), 4);
    msleep(1);  // each thread has run up to its wait, in the order they were made
    clock->notify([&] { go = true; });
    log.push_back("main");
    msleep(1);
    log.push_back("main'");
    msleep(1);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(log, (std::vector<std::string>{"main", "a", "b", "c", "main'", "a'", "b'", "c'"}));
}

// A thread that is made starts only when its creator waits, and one that joins waits for its turn: no
// participant ever runs beside another.
TEST(VirtualClock, ANewThreadRunsOnlyWhenItsCreatorWaits)
{
    auto clock = std::make_shared<VirtualClock>();
    ScopedClock scope(clock);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<long> work{0};
    int steps = 0;
    auto step = [&] {
        const int n = ++inside;
        most.store(std::max(most.load(), n));
        for (int i = 0; i < 100000; ++i)
            work.fetch_add(1, std::memory_order_relaxed);  // a long step as the machine sees it, in no virtual time
        ++steps;
        --inside;
    };
    Clock::Participant main_part(*clock);
    std::vector<std::thread> threads;
    for (int id = 0; id < 3; ++id)
        threads.push_back(clock->spawn([&] {
            for (int round = 0; round < 5; ++round) {
                step();
                clock->sleep_for(0ns);  // an instant's wait does not give the turn away
                step();
                msleep(1);
            }
        }));
    EXPECT_EQ(steps, 0);
    msleep(10);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(steps, 30);
    EXPECT_EQ(most.load(), 1);
}

// Only the thread whose turn it is wakes: threads waiting for a far deadline sleep through the
// thousands of turns two boards' bus transfers pass between them, instead of waking at each.
TEST(VirtualClock, FarWaitersSleepThroughOtherThreadsTurns)
{
    auto clock = std::make_shared<VirtualClock>();
    ScopedClock scope(clock);
    Clock::Participant main_part(*clock);
    std::atomic<long> switches{0};
    std::vector<std::thread> far;
    for (int i = 0; i < 3; ++i)
        far.push_back(clock->spawn([&] {
            rusage before{};
            getrusage(RUSAGE_THREAD, &before);
            msleep(1000);
            rusage after{};
            getrusage(RUSAGE_THREAD, &after);
            switches += after.ru_nvcsw - before.ru_nvcsw;
        }));
    msleep(1);
    // Register writes on a 400 kHz bus, the other board's half a transfer later: the turn passes
    // between the two at every one.
    std::thread other = clock->spawn([&] {
        clock->sleep_for(36250ns);
        for (int i = 0; i < 2000; ++i)
            clock->sleep_for(72500ns);
    });
    for (int i = 0; i < 2000; ++i)
        clock->sleep_for(72500ns);
    msleep(1000);
    other.join();
    for (std::thread& t : far)
        t.join();
    EXPECT_LT(switches.load(), 30);  // each blocked once; a few spurious wake-ups at most
}

}  // namespace

namespace {

using Log = std::vector<std::pair<std::string, std::chrono::nanoseconds>>;

// Time spent on the wire keeps the turn: another thread due meanwhile runs when the spender next waits,
// at its own deadline, and what the spender tells through notify() reaches the others only at the
// moment the spender's own time says.
TEST(VirtualClock, SpentTimeKeepsTheTurnAndIsSettledBeforeAnyoneHearsOfIt)
{
    auto clock = std::make_shared<VirtualClock>();
    ScopedClock scope(clock);
    Log log;  // written only in turn
    bool told = false;
    Clock::Participant main_part(*clock);
    std::thread due = clock->spawn([&] {
        msleep(1);
        log.emplace_back("due", clock->now());
    });
    std::thread listener = clock->spawn([&] {
        clock->wait_until([&] { return told; }, std::nullopt);
        log.emplace_back("listener", clock->now());
    });
    clock->sleep_for(0ns);  // both have run up to their waits
    for (int i = 0; i < 4; ++i) {
        clock->spend(400us);
        log.emplace_back("spender", clock->now());
    }
    EXPECT_EQ(clock->now(), 1600us);
    clock->notify([&] { told = true; });
    log.emplace_back("spender", clock->now());
    msleep(1);
    due.join();
    listener.join();
    EXPECT_EQ(log, (Log{{"spender", 400us},
                        {"spender", 800us},
                        {"spender", 1200us},
                        {"spender", 1600us},
                        {"due", 1ms},
                        {"spender", 1600us},
                        {"listener", 1600us}}));
}

// A lock released by a thread that ran ahead on its own time is taken up no earlier than its release.
TEST(VirtualClock, ALockCarriesItsReleaseTimeToItsNextHolder)
{
    auto clock = std::make_shared<VirtualClock>();
    ScopedClock scope(clock);
    struct mutex lock;
    mutex_init(&lock);
    std::chrono::nanoseconds taken_at{-1};
    Clock::Participant main_part(*clock);
    std::thread other = clock->spawn([&] {
        msleep(1);
        mutex_lock(&lock);
        taken_at = clock->now();
        mutex_unlock(&lock);
    });
    mutex_lock(&lock);
    clock->spend(5ms);
    mutex_unlock(&lock);
    msleep(100);
    other.join();
    EXPECT_EQ(taken_at, 5ms);
}

// Threads of different domains sleep past each other's wake-ups without passing the turn, each on its
// own time; within a domain, and against threads of none, the turns go by the deadlines as always.
TEST(VirtualClock, DomainsSleepPastEachOthersWakeUps)
{
    struct Case {
        const char* name;
        int domain_a, domain_b;
        Log expected;
    };
    const Case cases[] = {
        {"two domains", 1, 2, {{"a", 2ms}, {"a", 4ms}, {"a", 6ms}, {"b", 3ms}, {"b", 6ms}}},
        {"one domain", 1, 1, {{"a", 2ms}, {"b", 3ms}, {"a", 4ms}, {"b", 6ms}, {"a", 6ms}}},
        {"a domain and none", 1, 0, {{"a", 2ms}, {"b", 3ms}, {"a", 4ms}, {"b", 6ms}, {"a", 6ms}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<VirtualClock>();
        ScopedClock scope(clock);
        Log log;
        auto sleeper = [&](const char* name, int domain, unsigned period_ms, int rounds) {
            return clock->spawn([&, name, domain, period_ms, rounds] {
                const Clock::Domain in(domain);
                for (int i = 0; i < rounds; ++i) {
                    msleep(period_ms);
                    log.emplace_back(name, clock->now());
                }
            });
        };
        bool done = false;
        {
            Clock::Participant main_part(*clock);
            std::thread a = sleeper("a", c.domain_a, 2, 3);
            std::thread b = sleeper("b", c.domain_b, 3, 2);
            std::thread joiner = clock->spawn([&] {
                clock->wait_until([&] { return log.size() == 5; }, 10ms);
                clock->notify([&] { done = true; });
            });
            clock->wait_until([&] { return done; }, std::nullopt);
            a.join();
            b.join();
            joiner.join();
        }
        EXPECT_EQ(log, c.expected);
    }
}

}  // namespace
