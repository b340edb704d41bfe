// The quiet-time records on their own: what a clear forgets while a signal is still on the cable, and
// what is kept once the records are full. The measurements themselves are tested from the bus in
// sec_block_test.cpp.
#include <gtest/gtest.h>

#include <chrono>

#include "sim/quiet_times.h"

namespace orv7::test {
namespace {

using namespace std::chrono_literals;
using sim::QuietTime;
using sim::QuietTimes;

TEST(QuietTimes, AClearForgetsTheSignalOnTheCableButNotWhenItEnded)
{
    QuietTimes q;
    const QuietTimes::Id before_clear = q.begin(QuietTime::Signal::message, {0xe0, 0x10, 0x38}, 0ms, 40500us, false);
    q.clear();
    // The forgotten message gets a reply that ends at 60 ms: its record is gone, its end still counts.
    q.ends(before_clear, 60ms);
    q.close(before_clear);
    q.activity(70ms);
    EXPECT_TRUE(q.records().empty());

    const QuietTimes::Id burst = q.begin(QuietTime::Signal::burst_a, {}, 80ms, 92500us, false);
    q.close(burst);
    q.activity(100ms);
    ASSERT_EQ(q.records().size(), 1u);
    const QuietTime& r = q.records()[0];
    EXPECT_EQ(r.signal, QuietTime::Signal::burst_a);
    EXPECT_EQ(r.start, 80ms);
    EXPECT_EQ(r.end, 92500us);
    EXPECT_EQ(r.before, 20ms);
    EXPECT_EQ(r.after, 7500us);
}

TEST(QuietTimes, FullRecordsKeepTheFirstSignals)
{
    QuietTimes q;
    kernel::TimePoint t{};
    for (std::size_t i = 0; i <= QuietTimes::k_capacity; ++i) {
        q.activity(t);
        const QuietTimes::Id id = q.begin(QuietTime::Signal::burst_b, {}, t, t + 13500us, i == 0);
        q.ends(id, t + 10ms);  // cut
        q.close(id);
        t += 30ms;
    }
    ASSERT_EQ(q.records().size(), QuietTimes::k_capacity);
    const QuietTime& last = q.records().back();
    EXPECT_EQ(last.start, static_cast<long>(QuietTimes::k_capacity - 1) * 30ms);
    EXPECT_EQ(last.end, last.start + 10ms);
    EXPECT_EQ(last.before, 20ms);
    EXPECT_EQ(last.after, 20ms);  // the signal not kept still ends its quiet time
    EXPECT_EQ(q.records().front().before, 0ms);
}

}  // namespace
}  // namespace orv7::test
