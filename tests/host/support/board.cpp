/*
 * Builds a host test board that chains the simulated chip, its bus, a fault injector and a tracing
 * tap, and points the driver handle's I2C at the tap so every transfer is both recorded and open
 * to injected faults. The constructor fills the handle with library defaults; init() then selects
 * serial transport output and runs the library's chip initialisation. The free helpers build
 * transponders and a sky whose signals arrive directly at IF.
 */
#include "tests/host/support/board.h"

namespace orv7::test {

// Members initialise in declaration order, so faults_ must come after bus_ and tap_ after faults_
// for each adapter to wrap the previous one; with Clock::own a virtual clock is installed for the
// board's lifetime.
Board::Board(std::shared_ptr<const sim::Sky> sky, sim::Qz7000Config config, Clock clock)
    : clock_(clock == Clock::own ? std::make_optional<kernel::ScopedClock>(std::make_shared<kernel::VirtualClock>())
                                 : std::nullopt),
      chip_(std::make_shared<sim::Qz7000>(std::move(sky), config)), bus_(chip_), faults_(bus_.adapter()),
      tap_(faults_.adapter(), trace_.sink())
{
    state_.i2c = tap_.adapter();
    vx_fe_dmd_qz7k_config_default(&state_.handle);
}

void Board::init()
{
    state_.handle.ts_out_mode = VX_FE_TS_SERIAL;
    state_.handle.fd_bit6_clear = 1;
    vx_fe_dmd_qz7k_init(&state_.handle);
}

sim::Transponder transponder(std::uint32_t frequency_khz, sim::DeliverySystem system, std::uint32_t symbol_rate,
                             sim::Modulation modulation, sim::CodeRate rate, double cn_db, double level_dbm,
                             bool pilots, sim::Rolloff rolloff, bool inverted)
{
    return {"",       frequency_khz, sim::Polarisation::vertical,
            system,   symbol_rate,   modulation,
            rate,     rolloff,       pilots,
            inverted, cn_db,         level_dbm};
}

std::shared_ptr<sim::Sky> direct_if_sky(std::vector<sim::Transponder> transponders, std::uint64_t seed)
{
    auto sky = std::make_shared<sim::Sky>();
    sky->seed = seed;
    sky->direct_if = true;
    sky->noise_dbm_hz = -150.0;
    sky->if_transponders = std::move(transponders);
    return sky;
}

}  // namespace orv7::test
