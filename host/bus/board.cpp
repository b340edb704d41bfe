/*
 * Builds a board's I2C stack from a caller's backend and attaches the QZ7000 frontend on its top,
 * lazily on the first frontend() call. bus() returns the highest layer present.
 */
#include "host/bus/board.h"

#include <stdexcept>
#include <string>

#include "adapter/orv7_drv.h"

namespace orv7::host {

Board::Board(std::unique_ptr<kernel::I2cBus> backend, BoardOptions options)
    : options_(std::move(options)), backend_(std::move(backend))
{
    if (options_.fault_injection)
        faults_ = std::make_unique<FaultInjector>(backend_->adapter());
    // The tap goes above the injector, so its trace records the injected errors as the driver
    // receives them.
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
