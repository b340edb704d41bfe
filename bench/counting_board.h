// A board for the chip-library benchmarks: a simulated QZ7000 on the simulated bus (which charges
// every transfer its wire time), behind an adapter that counts the transfers, and the adapter's
// per-device record set up as attach leaves it (serial TS output) with the chip initialised.
#pragma once

#include <cstdint>
#include <memory>

#include "adapter/orv7_drv.h"
#include "host/bus/sim_bus.h"
#include "kernel/i2c.h"
#include "sim/qz7000.h"

namespace orv7::bench {

// Passes transfers on to another adapter and counts them.
class CountingBus : public kernel::I2cBus {
public:
    explicit CountingBus(struct i2c_adapter* inner) : kernel::I2cBus("orv7-count"), inner_(inner) {}
    int xfer(struct i2c_msg* msgs, int num) override
    {
        ++transfers_;
        return i2c_transfer(inner_, msgs, num);
    }
    std::uint64_t transfers() const { return transfers_; }

private:
    struct i2c_adapter* inner_;
    std::uint64_t transfers_ = 0;
};

class CountingBoard {
public:
    explicit CountingBoard(std::shared_ptr<const sim::Sky> sky)
        : chip_(std::make_shared<sim::Qz7000>(std::move(sky))), bus_(chip_), counter_(bus_.adapter())
    {
        state_.i2c = counter_.adapter();
        vx_fe_dmd_qz7k_config_default(&state_.handle);
        state_.handle.ts_out_mode = VX_FE_TS_SERIAL;
        state_.handle.fd_bit6_clear = 1;
        vx_fe_dmd_qz7k_init(&state_.handle);
    }
    vx_fe_qz7k_handle* h() { return &state_.handle; }
    std::uint64_t transfers() const { return counter_.transfers(); }
    sim::Qz7000& chip() { return *chip_; }

private:
    std::shared_ptr<sim::Qz7000> chip_;
    host::SimBus bus_;
    CountingBus counter_;
    orv7_state state_{};
};

}  // namespace orv7::bench
