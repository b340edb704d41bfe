// A board with a simulated QZ7000 on its bus (host/bus/sim_bus.h): the board every command and test
// runs without hardware.
#pragma once

#include <memory>

#include "host/bus/board.h"
#include "host/bus/sim_bus.h"
#include "sim/qz7000.h"

namespace orv7::host {

struct SimBoardOptions : BoardOptions {
    sim::Qz7000Config chip;              // the simulated chip's board settings
    unsigned bus_hz = k_default_bus_hz;  // the simulated bus clock
};

class SimBoard : public Board {
public:
    // A board with a simulated QZ7000 under the given sky.
    explicit SimBoard(std::shared_ptr<const sim::Sky> sky, SimBoardOptions options = {});
    // A board around a simulated chip made by the caller (options.chip is not used).
    explicit SimBoard(std::shared_ptr<sim::Qz7000> chip, SimBoardOptions options = {});

    sim::Qz7000& chip() { return *chip_; }
    const std::shared_ptr<sim::Qz7000>& shared_chip() const { return chip_; }

private:
    std::shared_ptr<sim::Qz7000> chip_;
};

}  // namespace orv7::host
