#include "kernel/clock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "kernel/delay.h"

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
