#include "host/bus/sim_board.h"

#include <gtest/gtest.h>

#include <memory>

namespace orv7::host {
namespace {

// Sessions keep their boards as Boards, whatever the backend: a simulated board destroyed that way must
// take its chip with it.
TEST(SimBoard, IsDestroyedWholeThroughABoardPointer)
{
    auto sky = std::make_shared<sim::Sky>();
    std::unique_ptr<Board> board = std::make_unique<SimBoard>(sky);
    std::weak_ptr<sim::Qz7000> chip = static_cast<SimBoard&>(*board).shared_chip();
    ASSERT_FALSE(chip.expired());
    board.reset();
    EXPECT_TRUE(chip.expired());
}

}  // namespace
}  // namespace orv7::host
