// The simulated chip's stream for the demux, over a scripted TS output in virtual time: the multiplex of
// the locked transponder at its rate while the output delivers, damaged as the margin says, nothing
// before the lock or after it is lost, and a new stream for a new lock.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "host/dvbdev/sim_ts_source.h"
#include "sim/ts/services.h"

using namespace std::chrono_literals;

namespace orv7::host {
namespace {

struct Recorder : TsSink {
    std::mutex m;
    std::vector<std::pair<kernel::TimePoint, std::vector<std::uint8_t>>> chunks;
    void packets(std::span<const std::uint8_t> data) override
    {
        std::lock_guard lk(m);
        chunks.emplace_back(kernel::clock().now(), std::vector<std::uint8_t>(data.begin(), data.end()));
    }
    std::size_t count(kernel::TimePoint from, kernel::TimePoint to, bool damaged_only = false)
    {
        std::size_t n = 0;
        for (auto& [t, c] : chunks)
            if (t >= from && t < to)
                for (std::size_t at = 0; at < c.size(); at += 188)
                    n += !damaged_only || (c[at + 1] & 0x80) ? 1 : 0;
        return n;
    }
};

class SimTsSourceTest : public ::testing::Test {
protected:
    SimTsSourceTest() : scope(std::make_shared<kernel::VirtualClock>()), me(scope.get()) {}
    kernel::ScopedClock scope;
    kernel::Clock::Participant me;
};

TEST_F(SimTsSourceTest, DeliversTheLockedTransponderAtItsRateAndStopsWithTheLock)
{
    auto sky = std::make_shared<sim::Sky>();
    sky->direct_if = true;
    sky->if_transponders.push_back({"", 1400000, sim::Polarisation::horizontal, sim::DeliverySystem::dvbs2, 5000000,
                                    sim::Modulation::qpsk, sim::CodeRate::r3_4, sim::Rolloff::r35, false, false, 12,
                                    -40});
    const sim::Carrier carrier = sky->signal({}).carriers.at(0);
    // Locked from 1 s to 3 s (margin 8 dB), then at 4 s a new lock at the lock margin.
    std::mutex m;
    std::optional<sim::TsDelivery> out;
    SimTsSource source(
        [&] {
            std::lock_guard lk(m);
            return out;
        },
        sky);
    auto deliver = [&](std::optional<sim::TsDelivery> d) {
        std::lock_guard lk(m);
        out = d;
    };
    Recorder rec;
    source.start(rec);
    kernel::clock().sleep_until(kernel::TimePoint(1s));
    deliver(sim::TsDelivery{carrier, kernel::TimePoint(1s), 8.0, 1});
    kernel::clock().sleep_until(kernel::TimePoint(3s));
    deliver(std::nullopt);
    kernel::clock().sleep_until(kernel::TimePoint(4s));
    deliver(sim::TsDelivery{carrier, kernel::TimePoint(4s), -0.3, 2});
    kernel::clock().sleep_until(kernel::TimePoint(6s) + 5ms);
    source.stop();

    const double rate = static_cast<double>(sim::ts::useful_rate_bit_s(sky->if_transponders[0]));
    const double per_second = rate / 1504;
    EXPECT_EQ(rec.count(kernel::TimePoint(0s), kernel::TimePoint(1s)), 0u);
    // two seconds of stream, give or take the 10 ms the source steps by
    EXPECT_NEAR(static_cast<double>(rec.count(kernel::TimePoint(1s), kernel::TimePoint(3s) + 5ms)), 2 * per_second,
                per_second / 100 + 1);
    EXPECT_EQ(rec.count(kernel::TimePoint(3s) + 5ms, kernel::TimePoint(4s)), 0u);
    EXPECT_EQ(rec.count(kernel::TimePoint(1s), kernel::TimePoint(3s) + 5ms, true), 0u);
    const std::size_t second = rec.count(kernel::TimePoint(4s), kernel::TimePoint(7s));
    EXPECT_NEAR(static_cast<double>(second), 2 * per_second, per_second / 100 + 1);
    // at the lock margin: the frame error rate's share of packets marked (10^-1 at 0.3 dB under QEF)
    const std::size_t damaged = rec.count(kernel::TimePoint(4s), kernel::TimePoint(7s), true);
    EXPECT_EQ(damaged, source.damaged());
    EXPECT_NEAR(static_cast<double>(damaged) / static_cast<double>(second), 0.1, 0.04);
    // each stream starts over: a PAT in the first packets of the new lock
    std::set<int> pids;
    for (auto& [t, c] : rec.chunks)
        if (t >= kernel::TimePoint(4s) && t < kernel::TimePoint(4s) + 20ms)
            for (std::size_t at = 0; at < c.size(); at += 188)
                pids.insert(((c[at + 1] & 0x1f) << 8) | c[at + 2]);
    EXPECT_TRUE(pids.count(0));
}

}  // namespace
}  // namespace orv7::host
