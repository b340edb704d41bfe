// A board as a board driver sets one up: an I2C bus (the simulated chip by default, or a backend the
// caller gives: a real bus, a replayed trace; with a trace tap and a fault injector stacked on it when
// asked), and the QZ7000 frontend attached on that bus with orv7_attach, run by a host Frontend as the
// DVB core runs it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/fault_injector.h"
#include "host/frontend.h"
#include "host/sim_bus.h"
#include "host/trace_tap.h"
#include "sim/qz7000.h"

namespace orv7::host {

struct BoardOptions {
    int index = 0;                       // the adapter number, for thread names and messages
    sim::Qz7000Config chip;              // the simulated chip's board settings
    TraceTap::Sink trace;                // when set, every transfer is traced here
    bool fault_injection = false;        // stack a fault injector (below the trace tap)
    unsigned bus_hz = k_default_bus_hz;  // the simulated bus clock
};

class Board {
public:
    // A board with a simulated QZ7000 under the given sky.
    Board(std::shared_ptr<const sim::Sky> sky, BoardOptions options = {});
    // A board around a simulated chip made by the caller (options.chip is not used).
    Board(std::shared_ptr<sim::Qz7000> chip, BoardOptions options = {});
    // A board on a bus backend made by the caller (options.chip and options.bus_hz are not used): there
    // is no simulated chip.
    Board(std::unique_ptr<kernel::I2cBus> backend, BoardOptions options = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Attaches the frontend (bringing the chip up) on the first call; afterwards returns it. Throws
    // std::runtime_error when the driver cannot attach (no memory).
    Frontend& frontend();

    // The simulated chip, or null on a board with another backend.
    sim::Qz7000* sim_chip() { return chip_.get(); }
    // The simulated chip of a simulated board; throws std::logic_error on a board with another backend.
    sim::Qz7000& chip();
    // The fault injector, when the options asked for one (else null).
    FaultInjector* faults() { return faults_.get(); }
    // The bus the driver sees: the top of the stack.
    struct i2c_adapter* bus();

private:
    // The backend at the bottom, the fault injector and the trace tap on it when the options ask.
    void stack(std::unique_ptr<kernel::I2cBus> backend);

    BoardOptions options_;
    std::shared_ptr<sim::Qz7000> chip_;
    std::unique_ptr<kernel::I2cBus> backend_;
    std::unique_ptr<FaultInjector> faults_;
    std::unique_ptr<TraceTap> tap_;
    std::unique_ptr<Frontend> frontend_;
};

}  // namespace orv7::host
