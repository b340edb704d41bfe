// The chip library brings the simulated chip up through the real register callbacks and I2C (the
// simulated bus of host/bus/sim_bus.h), on a board with the tuner at either address.
#include <gtest/gtest.h>

#include <algorithm>

#include "chip/vx_fe_qz7000_internal.h"
#include "kernel/clock.h"
#include "kernel/delay.h"
#include "tests/e2e/support/e2e_test.h"

namespace orv7::test {
namespace {

std::size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

using ChipOnSimBus = E2eTest;

TEST_F(ChipOnSimBus, InitIdentifiesLoadsTheMicrocodeAndLeavesTheChipAwake)
{
    Rig board = rig();
    board.init();
    EXPECT_EQ(board.h()->demod_id, 5u);
    const auto s = board.chip().state();
    EXPECT_TRUE(s.microcontroller_running);
    EXPECT_FALSE(s.asleep);
    EXPECT_TRUE(s.outputs_driven);
    // 273 chunks of 30 bytes and one of 2, each one message with the port's register byte in front.
    const auto trace = board.trace();
    EXPECT_EQ(count_prefix(trace, "w31@0x69 0xb0 "), 273u);
    EXPECT_EQ(count_prefix(trace, "w3@0x69 0xb0 "), 1u);
}

TEST_F(ChipOnSimBus, SleepCutsTheSignalPathAndFloatsTheOutputs)
{
    Rig board = rig();
    board.init();
    vx_fe_dmd_qz7k_sleep(board.h());
    auto s = board.chip().state();
    EXPECT_TRUE(s.asleep);
    EXPECT_FALSE(s.outputs_driven);
    EXPECT_TRUE(s.microcontroller_running);  // the microcode stays loaded
    vx_fe_dmd_qz7k_wake_up(board.h());
    s = board.chip().state();
    EXPECT_FALSE(s.asleep);
    EXPECT_TRUE(s.outputs_driven);
}

TEST_F(ChipOnSimBus, AWrongOrShortImageLeavesTheDemodulatorDead)
{
    std::vector<std::uint8_t> image(k42qz7000_fm, k42qz7000_fm + k42qz7000_fm_size);
    {
        Rig board = rig();
        board.init();
        image[100] ^= 0x40;
        EXPECT_EQ(_vx_fe_dmd_qz7k_download_fw(board.h(), image.data()), 0);
        EXPECT_FALSE(board.chip().state().microcontroller_running);
    }
    {
        // The 51st chunk is not acknowledged: the download stops and releases the hold.
        Rig board = rig();
        board.init();
        board.faults().on_transfer(board.faults().transfers() + 1 + 50, host::FaultInjector::Fault::nack());
        EXPECT_EQ(_vx_fe_dmd_qz7k_download_fw(board.h(), k42qz7000_fm), VX_FE_ERR_BUS);
        EXPECT_FALSE(board.chip().state().microcontroller_running);
        EXPECT_FALSE(board.chip().state().microcontroller_held);
    }
}

// The strap moves the tuner to 0x20: the reset finds it there, and every tuner access of the
// bring-up, the tuner initialisation's included, goes to 0x20.
TEST_F(ChipOnSimBus, TheBoardStrapMovesTheTunerTo0x20)
{
    Rig board = rig(nullptr, {.tuner_strap = true});
    board.init();
    const auto trace = board.trace();
    for (const char* line : {"w2@0x20 0x04 0x01  #", "w2@0x20 0x05 0x40  #", "w2@0x20 0x15 0x6c  #",
                             "w2@0x20 0x17 0x81  #", "w2@0x20 0x11 0x0a  #", "w2@0x20 0x10 0xfb  #"}) {
        SCOPED_TRACE(line);
        EXPECT_GE(count_prefix(trace, line), 1u);
    }
    EXPECT_EQ(count_prefix(trace, "w2@0x21"), 0u);
    EXPECT_EQ(board.h()->tuner_i2c_addr, 0x40);
}

// The strapped board as a DVB application uses it: the frontend attaches (the bring-up finds the tuner
// at 0x20), tunes and locks, every tuner access of it at 0x20.
TEST_F(ChipOnSimBus, AStrappedBoardAttachesTunesAndLocks)
{
    kernel::ScopedClock clock(std::make_shared<kernel::VirtualClock>());
    kernel::Clock::Participant me(clock.get());
    std::vector<std::string> trace;
    host::SimBoardOptions options;
    options.chip.tuner_strap = true;
    options.trace = [&trace](const std::string& line) { trace.push_back(line); };
    host::SimBoard b = board(direct_if_sky({transponder(1400000, sim::DeliverySystem::dvbs2, 27500000,
                                                        sim::Modulation::psk8, sim::CodeRate::r3_4, 12, -40)}),
                             options);
    host::Frontend& fe = b.frontend();
    ASSERT_EQ(fe.open(), 0);
    msleep(100);
    EXPECT_GE(tune_and_wait(fe, 1400000, 27500000, SYS_DVBS2), 0);
    ASSERT_TRUE(b.chip().state().locked);
    EXPECT_EQ(b.chip().state().lo_khz, 1400000);
    fe.close();
    EXPECT_GE(count_prefix(trace, "w2@0x20 "), 10u);
    EXPECT_EQ(count_prefix(trace, "w2@0x21"), 0u);
    EXPECT_EQ(count_prefix(trace, "w1@0x21"), 0u);
}

}  // namespace
}  // namespace orv7::test
