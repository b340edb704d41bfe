/*
 * Builds a board's I2C stack and attaches the QZ7000 frontend on its top. Each constructor ends in
 * stack(), which puts the backend at the bottom, then the optional fault injector, then the
 * optional trace tap. bus() hands out the highest layer present, and frontend() attaches the
 * driver on that layer once, on first use.
 */
#include "host/board.h"

#include <stdexcept>

#include "adapter/orv7_drv.h"

namespace orv7::host {

Board::Board(std::shared_ptr<const sim::Sky> sky, BoardOptions options)
    : Board(std::make_shared<sim::Qz7000>(std::move(sky), options.chip), options)
{
}

Board::Board(std::shared_ptr<sim::Qz7000> chip, BoardOptions options)
    : options_(std::move(options)), chip_(std::move(chip))
{
    // The chip is wrapped in a SimBus backend clocked at options_.bus_hz, and chip_ keeps a second
    // owner of it for chip().
    stack(std::make_unique<SimBus>(chip_, "orv7-sim", options_.bus_hz));
}

Board::Board(std::unique_ptr<kernel::I2cBus> backend, BoardOptions options) : options_(std::move(options))
{
    // chip_ stays null here, so sim_chip() returns null and chip() throws.
    stack(std::move(backend));
}

void Board::stack(std::unique_ptr<kernel::I2cBus> backend)
{
    backend_ = std::move(backend);
    if (options_.fault_injection)
        faults_ = std::make_unique<FaultInjector>(backend_->adapter());
    // The tap wraps the injector when there is one, so the trace records the injected errors as
    // the driver receives them.
    if (options_.trace)
        tap_ = std::make_unique<TraceTap>(faults_ ? faults_->adapter() : backend_->adapter(), options_.trace);
}

// The frontend goes first: its release detaches from the bus the others provide.
Board::~Board() { frontend_.reset(); }

struct i2c_adapter* Board::bus()
{
    if (tap_)
        return tap_->adapter();
    if (faults_)
        return faults_->adapter();
    return backend_->adapter();
}

sim::Qz7000& Board::chip()
{
    if (!chip_)
        throw std::logic_error("board " + std::to_string(options_.index) + " has no simulated chip");
    return *chip_;
}

Frontend& Board::frontend()
{
    if (!frontend_) {
        struct dvb_frontend* fe = orv7_attach(bus());
        if (fe == nullptr)
            throw std::runtime_error("board " + std::to_string(options_.index) +
                                     ": the QZ7000 frontend could not be attached (out of memory)");
        frontend_ = std::make_unique<Frontend>(fe, options_.index);
    }
    return *frontend_;
}

}  // namespace orv7::host
