// The fault injector fails or NACKs the transfers its rules pick and passes the others on.
#include "host/bus/fault_injector.h"

#include <gtest/gtest.h>

#include <map>

#include "host/bus/sim_bus.h"
#include "host/bus/trace_tap.h"

namespace orv7::host {
namespace {

using Fault = FaultInjector::Fault;

class Injector : public ::testing::Test {
protected:
    int write(std::uint8_t reg, std::uint8_t value)
    {
        std::uint8_t buf[2] = {reg, value};
        struct i2c_msg m = {0x69, 0, 2, buf};
        return i2c_transfer(faults_.adapter(), &m, 1);
    }
    int read(std::uint8_t reg, std::uint8_t* value)
    {
        struct i2c_msg m[2] = {{0x69, 0, 1, &reg}, {0x69, I2C_M_RD, 1, value}};
        return i2c_transfer(faults_.adapter(), m, 2);
    }

    kernel::ScopedClock clock_{std::make_shared<kernel::VirtualClock>()};
    std::shared_ptr<sim::Qz7000> chip_ = std::make_shared<sim::Qz7000>();
    SimBus bus_{chip_};
    FaultInjector faults_{bus_.adapter()};
};

TEST_F(Injector, AChosenTransferFailsAndNeverReachesTheChip)
{
    faults_.on_transfer(1, Fault::fail(-ETIMEDOUT));
    EXPECT_EQ(write(0x61, 0x11), 1);
    EXPECT_EQ(write(0x61, 0x22), -ETIMEDOUT);
    EXPECT_EQ(chip_->peek_demod(0x61), 0x11);
    EXPECT_EQ(write(0x61, 0x33), 1);
    EXPECT_EQ(chip_->peek_demod(0x61), 0x33);
    EXPECT_EQ(faults_.transfers(), 3u);
    EXPECT_EQ(faults_.injected(), 1u);
}

TEST_F(Injector, ANackedRegisterReadReturnsAShortCount)
{
    faults_.on_register(0x69, 0x01, Fault::nack(), 2);
    std::uint8_t v = 0x55;
    EXPECT_EQ(read(0x01, &v), 1);  // the register byte went out, the read was refused
    EXPECT_EQ(v, 0x55);
    EXPECT_EQ(write(0x01, 0x00), 0);  // a one-message write NACKed: nothing transferred
    EXPECT_EQ(read(0x01, &v), 2);     // the rule was good for two transfers
    EXPECT_EQ(v, 0xa1);
    EXPECT_EQ(read(0x00, &v), 2);
}

TEST_F(Injector, ASeededFractionIsRepeatable)
{
    auto pattern = [&](std::uint64_t seed) {
        faults_.clear();
        faults_.at_random(0.25, seed, Fault::fail());
        std::vector<bool> failed;
        for (int i = 0; i < 400; ++i)
            failed.push_back(write(0x61, 0x00) < 0);
        return failed;
    };
    const auto a = pattern(42);
    const auto b = pattern(42);
    const auto c = pattern(43);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    const auto failures = std::count(a.begin(), a.end(), true);
    EXPECT_GT(failures, 70);
    EXPECT_LT(failures, 130);
}

// A vanished chip acknowledges nothing: every transfer ends at its first message, ahead of any other
// rule, until the faults are cleared.
TEST_F(Injector, AVanishedChipAnswersNothingUntilCleared)
{
    faults_.on_transfer(3, Fault::fail(-ETIMEDOUT));
    faults_.vanish_from(2);
    std::uint8_t v = 0x55;
    EXPECT_EQ(write(0x61, 0x11), 1);
    EXPECT_EQ(read(0x00, &v), 2);
    EXPECT_EQ(write(0x61, 0x22), 0);
    EXPECT_EQ(read(0x00, &v), 0);  // the transfer rule loses to the vanishing
    v = 0x55;
    EXPECT_EQ(read(0x01, &v), 0);
    EXPECT_EQ(v, 0x55);
    EXPECT_EQ(chip_->peek_demod(0x61), 0x11);
    EXPECT_EQ(faults_.injected(), 3u);

    faults_.clear();
    EXPECT_EQ(write(0x61, 0x33), 1);
    EXPECT_EQ(chip_->peek_demod(0x61), 0x33);
    faults_.vanish();
    EXPECT_EQ(write(0x61, 0x44), 0);
    EXPECT_EQ(chip_->peek_demod(0x61), 0x33);
}

// Several kinds of fault at random: each is drawn, in a repeatable mix.
TEST_F(Injector, ARandomMixDrawsEachKind)
{
    faults_.at_random(0.5, 7, {Fault::fail(-EIO), Fault::fail(-ETIMEDOUT), Fault::nack(0)});
    std::map<int, int> results;
    for (int i = 0; i < 300; ++i)
        ++results[write(0x61, 0x00)];
    EXPECT_GT(results[1], 100);
    EXPECT_GT(results[-EIO], 20);
    EXPECT_GT(results[-ETIMEDOUT], 20);
    EXPECT_GT(results[0], 20);
    EXPECT_EQ(results.size(), 4u);
}

TEST_F(Injector, StacksUnderATraceTap)
{
    TraceLines lines;
    TraceTap tap(faults_.adapter(), lines.sink());
    faults_.on_transfer(0, Fault::fail(-EIO));
    std::uint8_t buf[2] = {0x61, 0x01};
    struct i2c_msg m = {0x69, 0, 2, buf};
    EXPECT_EQ(i2c_transfer(tap.adapter(), &m, 1), -EIO);
    ASSERT_EQ(lines.lines().size(), 1u);
    EXPECT_EQ(lines.lines()[0], "w2@0x69 0x61 0x01  # 0.000000 ms: -5 (EIO)");
}

}  // namespace
}  // namespace orv7::host
