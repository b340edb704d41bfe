// The replay bus against a small trace, driven by hand through i2c_transfer: matching transfers get the
// recorded bytes and results, the first difference is reported with its line and stops the run.
#include "host/bus/replay_bus.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "kernel/clock.h"

using namespace std::chrono_literals;

namespace orv7::host {
namespace {

// The gate opened, a register read, a tuner write that was not acknowledged, a short transfer.
constexpr const char* k_trace = "# a hand-made trace\n"
                                "w2@0x69 0x03 0x11  # 0.000000 ms: ok\n"
                                "w1@0x69 0x00 r1@0x69  # 12.072500 ms: ok, read 0xe8\n"
                                "\n"
                                "w2@0x21 0x40 0x13  # 12.170000 ms: -6 (ENXIO)\n"
                                "w1@0x69 0x0d r2@0x69  # 13.0 ms: short: 1 of 2 messages\n";

class ReplayBusTest : public ::testing::Test {
protected:
    ReplayBusTest() : scope(std::make_shared<kernel::VirtualClock>()) {}

    int write(std::uint16_t addr, std::vector<std::uint8_t> bytes)
    {
        struct i2c_msg m = {addr, 0, static_cast<__u16>(bytes.size()), bytes.data()};
        return i2c_transfer(bus.adapter(), &m, 1);
    }
    int read(std::uint16_t addr, std::uint8_t reg, std::uint8_t* value, __u16 len = 1)
    {
        struct i2c_msg m[2] = {{addr, 0, 1, &reg}, {addr, I2C_M_RD, len, value}};
        return i2c_transfer(bus.adapter(), m, 2);
    }

    kernel::ScopedClock scope;
    ReplayBus bus{Replay::from_text(k_trace)};
};

TEST_F(ReplayBusTest, AMatchingRunGetsTheRecordedBytesAndResults)
{
    EXPECT_EQ(write(0x69, {0x03, 0x11}), 1);
    std::uint8_t value = 0;
    EXPECT_EQ(read(0x69, 0x00, &value), 2);
    EXPECT_EQ(value, 0xe8);
    EXPECT_FALSE(bus.finished());
    EXPECT_EQ(write(0x21, {0x40, 0x13}), -ENXIO);  // a recorded failure comes back as the same failure
    std::uint8_t two[2] = {0x55, 0x55};
    EXPECT_EQ(read(0x69, 0x0d, two, 2), 1);
    EXPECT_TRUE(bus.finished());
    EXPECT_EQ(bus.divergence(), std::nullopt);
    EXPECT_EQ(bus.replay().verdict(), std::nullopt);
    // Each transfer took its time on the wire at 400 kHz, as on the simulated bus: 29, 39, 11 clocks (only
    // the address byte of a failed transfer) and 48 (a short one counts all its messages).
    EXPECT_EQ(scope.get().now(), 2500ns * (29 + 39 + 11 + 48));
}

TEST_F(ReplayBusTest, TheFirstDifferenceIsReportedWithItsLineAndStopsTheRun)
{
    EXPECT_EQ(write(0x69, {0x03, 0x11}), 1);
    std::uint8_t value = 0;
    EXPECT_EQ(read(0x69, 0x01, &value), -EIO);  // register 0x01 instead of 0x00
    EXPECT_EQ(value, 0);
    const std::string report = "trace line 3: recorded `w1@0x69 0x00 r1@0x69`, the driver did `w1@0x69 0x01 r1@0x69`";
    EXPECT_EQ(bus.divergence(), report);
    // What follows fails too, even a transfer that would match, and the first report stands.
    EXPECT_EQ(read(0x69, 0x00, &value), -EIO);
    EXPECT_EQ(write(0x21, {0x40, 0x13}), -EIO);
    EXPECT_EQ(bus.divergence(), report);
    EXPECT_EQ(bus.replay().verdict(), report);
    EXPECT_FALSE(bus.finished());
}

TEST_F(ReplayBusTest, EveryPartOfATransferCounts)
{
    struct Case {
        const char* what;
        std::vector<struct i2c_msg> msgs;
        const char* did;
    };
    std::uint8_t gate[2] = {0x03, 0x11}, other[2] = {0x03, 0x12}, longer[3] = {0x03, 0x11, 0x00};
    const Case cases[] = {
        {"a written value", {{0x69, 0, 2, other}}, "w2@0x69 0x03 0x12"},
        {"the address", {{0x68, 0, 2, gate}}, "w2@0x68 0x03 0x11"},
        {"the direction", {{0x69, I2C_M_RD, 2, gate}}, "r2@0x69"},
        {"the length", {{0x69, 0, 3, longer}}, "w3@0x69 0x03 0x11 0x00"},
        {"the message count", {{0x69, 0, 2, gate}, {0x69, I2C_M_RD, 1, longer}}, "w2@0x69 0x03 0x11 r1@0x69"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReplayBus fresh(Replay::from_text(k_trace));
        std::vector<struct i2c_msg> msgs = c.msgs;
        EXPECT_EQ(i2c_transfer(fresh.adapter(), msgs.data(), static_cast<int>(msgs.size())), -EIO);
        EXPECT_EQ(fresh.divergence(),
                  std::string("trace line 2: recorded `w2@0x69 0x03 0x11`, the driver did `") + c.did + "`");
    }
}

TEST_F(ReplayBusTest, ADriverThatStopsShortOrGoesOnIsCaught)
{
    EXPECT_EQ(write(0x69, {0x03, 0x11}), 1);
    EXPECT_EQ(bus.replay().verdict(), "trace line 3: recorded `w1@0x69 0x00 r1@0x69`, the driver did nothing more "
                                      "(it stopped 3 transfers short of the trace's end)");
    std::uint8_t value = 0;
    std::uint8_t two[2] = {};
    read(0x69, 0x00, &value);
    write(0x21, {0x40, 0x13});
    read(0x69, 0x0d, two, 2);
    EXPECT_TRUE(bus.finished());
    EXPECT_EQ(write(0x69, {0x03, 0x11}), -EIO);
    EXPECT_EQ(bus.divergence(),
              "trace line 6 is the last recorded transfer, the driver went on with `w2@0x69 0x03 0x11`");
    EXPECT_FALSE(bus.finished());
}

TEST_F(ReplayBusTest, TheReportIsReadWhileTheDriverRuns)
{
    std::thread reader([this] {
        for (int i = 0; i < 1000 && !bus.divergence(); ++i)
            std::this_thread::yield();
    });
    write(0x69, {0x03, 0x11});
    write(0x69, {0x03, 0x11});
    reader.join();
    EXPECT_TRUE(bus.divergence().has_value());
}

// A path's trace starts where the bring-up's ended: the report names the trace and line of either.
TEST_F(ReplayBusTest, TracesReplayOneAfterTheOther)
{
    ReplayBus two(std::make_shared<Replay>(
        std::vector<Replay::Part>{{"bringup.trace", read_trace_text("w2@0x69 0x03 0x11  # ok\n")},
                                  {"path.trace", read_trace_text("\nw2@0x69 0x04 0x00  # ok\n")}}));
    struct i2c_msg m = {0x69, 0, 2, nullptr};
    std::uint8_t gate[2] = {0x03, 0x11};
    m.buf = gate;
    EXPECT_EQ(i2c_transfer(two.adapter(), &m, 1), 1);
    EXPECT_EQ(two.replay().verdict(), "path.trace line 2: recorded `w2@0x69 0x04 0x00`, the driver did nothing more "
                                      "(it stopped 1 transfer short of the trace's end)");
    EXPECT_EQ(i2c_transfer(two.adapter(), &m, 1), -EIO);
    EXPECT_EQ(two.divergence(), "path.trace line 2: recorded `w2@0x69 0x04 0x00`, the driver did `w2@0x69 0x03 0x11`");
}

TEST(ReplayFile, AMissingOrMalformedTraceIsRefused)
{
    EXPECT_THROW(Replay::from_file("/nonexistent/t.txt"), TraceError);
    EXPECT_THROW(Replay::from_text("w2@0x69 0x03\n"), TraceError);
    const auto empty = Replay::from_text("# nothing recorded\n");
    EXPECT_TRUE(empty->finished());
    EXPECT_EQ(empty->verdict(), std::nullopt);
}

}  // namespace
}  // namespace orv7::host
