/*
 * Builds a board whose bus is a SimBus on a simulated chip, and keeps a shared handle to that chip
 * for callers.
 */
#include "host/bus/sim_board.h"

namespace orv7::host {

SimBoard::SimBoard(std::shared_ptr<const sim::Sky> sky, SimBoardOptions options)
    : SimBoard(std::make_shared<sim::Qz7000>(std::move(sky), options.chip), options)
{
}

SimBoard::SimBoard(std::shared_ptr<sim::Qz7000> chip, SimBoardOptions options)
    : Board(std::make_unique<SimBus>(chip, "orv7-sim", options.bus_hz), options), chip_(std::move(chip))
{
}

}  // namespace orv7::host
