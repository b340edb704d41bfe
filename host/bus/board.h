// A board as a board driver sets one up: an I2C bus backend (a real bus, a replayed trace, the simulated
// chip of host/bus/sim_board.h), with a trace tap and a fault injector stacked on it when asked, and the
// QZ7000 frontend attached on that bus with orv7_attach, run by a host Frontend as the DVB core runs it.
#pragma once

#include <memory>

#include "host/bus/fault_injector.h"
#include "host/bus/trace_tap.h"
#include "host/dvbcore/frontend.h"

namespace orv7::host {

struct BoardOptions {
    int index = 0;                 // the adapter number, for thread names and messages
    TraceTap::Sink trace;          // when set, every transfer is traced here
    bool fault_injection = false;  // stack a fault injector (below the trace tap)
};

class Board {
public:
    // A board on a bus backend made by the caller.
    Board(std::unique_ptr<kernel::I2cBus> backend, BoardOptions options = {});
    // Virtual: a simulated board is kept and destroyed as a Board, and its chip must go with it.
    virtual ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Attaches the frontend (bringing the chip up) on the first call; afterwards returns it. Throws
    // std::runtime_error when the driver cannot attach (no memory).
    Frontend& frontend();

    // The fault injector, when the options asked for one (else null).
    FaultInjector* faults() { return faults_.get(); }
    // The bus the driver sees: the top of the stack.
    struct i2c_adapter* bus();
    int index() const { return options_.index; }
    // The virtual clock's domain of the board's threads (see kernel/clock.h): one per board.
    int clock_domain() const { return options_.index + 1; }

private:
    BoardOptions options_;
    std::unique_ptr<kernel::I2cBus> backend_;
    std::unique_ptr<FaultInjector> faults_;
    std::unique_ptr<TraceTap> tap_;
    std::unique_ptr<Frontend> frontend_;
};

}  // namespace orv7::host
