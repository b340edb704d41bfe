// The chip library brings the simulated chip up through the real register callbacks and I2C.
#include "host/sim_bus.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "chip/vx_fe_qz7000_internal.h"
#include "tests/host/support/board.h"

namespace orv7::test {
namespace {

std::size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

TEST(ChipOnSimBus, InitIdentifiesLoadsTheMicrocodeAndLeavesTheChipAwake)
{
    Board board;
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
    EXPECT_TRUE(board.chip().log().empty()) << board.chip().log().to_string();
}

TEST(ChipOnSimBus, SleepCutsTheSignalPathAndFloatsTheOutputs)
{
    Board board;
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
    EXPECT_TRUE(board.chip().log().empty()) << board.chip().log().to_string();
}

TEST(ChipOnSimBus, AWrongOrShortImageLeavesTheDemodulatorDead)
{
    std::vector<std::uint8_t> image(k42qz7000_fm, k42qz7000_fm + k42qz7000_fm_size);
    {
        Board board;
        board.init();
        image[100] ^= 0x40;
        EXPECT_EQ(_vx_fe_dmd_qz7k_download_fw(board.h(), image.data()), 0);
        EXPECT_FALSE(board.chip().state().microcontroller_running);
    }
    {
        // The 51st chunk is not acknowledged: the download stops and releases the hold.
        Board board;
        board.init();
        board.faults().on_transfer(board.faults().transfers() + 1 + 50, host::FaultInjector::Fault::nack());
        EXPECT_EQ(_vx_fe_dmd_qz7k_download_fw(board.h(), k42qz7000_fm), VX_FE_ERR_BUS);
        EXPECT_FALSE(board.chip().state().microcontroller_running);
        EXPECT_FALSE(board.chip().state().microcontroller_held);
    }
}

// The strap moves the tuner to 0x20: the reset finds it there, and every tuner access of the
// bring-up, the tuner initialisation's included, goes to 0x20.
TEST(ChipOnSimBus, TheBoardStrapMovesTheTunerTo0x20)
{
    Board board(nullptr, {.tuner_strap = true});
    board.init();
    const auto trace = board.trace();
    for (const char* line : {"w2@0x20 0x04 0x01  #", "w2@0x20 0x05 0x40  #", "w2@0x20 0x15 0x6c  #",
                             "w2@0x20 0x17 0x81  #", "w2@0x20 0x11 0x0a  #", "w2@0x20 0x10 0xfb  #"}) {
        SCOPED_TRACE(line);
        EXPECT_GE(count_prefix(trace, line), 1u);
    }
    EXPECT_EQ(count_prefix(trace, "w2@0x21"), 0u);
    EXPECT_EQ(board.h()->tuner_i2c_addr, 0x40);
    EXPECT_TRUE(board.chip().log().empty()) << board.chip().log().to_string();
}

}  // namespace
}  // namespace orv7::test
