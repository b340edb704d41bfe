// A rig for the end-to-end tests of the chip library: a simulated QZ7000 under a sky, on a simulated I2C
// bus seen through a trace tap, and the adapter's per-device record whose chip handle the library drives
// through the real register callbacks (no frontend, no DVB core: host::Board is the whole board). A rig
// installs its own virtual clock first, so every run starts at 0; rigs that run side by side on several
// threads share the one clock the test installs instead. Rigs are made by the end-to-end fixture
// (tests/e2e/support/e2e_test.h), which checks every chip's misuse log when the test ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "adapter/orv7_drv.h"
#include "host/bus/fault_injector.h"
#include "host/bus/sim_bus.h"
#include "host/bus/trace_tap.h"
#include "kernel/clock.h"
#include "kernel/delay.h"
#include "sim/qz7000.h"

namespace orv7::test {

class E2eTest;

class Rig {
public:
    enum class Clock { own, shared };
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    vx_fe_qz7k_handle* h() { return &state_.handle; }
    sim::Qz7000& chip() { return *chip_; }
    host::FaultInjector& faults() { return faults_; }
    std::vector<std::string> trace() const { return trace_.lines(); }
    void clear_trace() { trace_.clear(); }

    // The adapter's attach-time settings (serial TS output) and the chip initialisation.
    void init();

private:
    friend class E2eTest;
    // `made` is told the chip as soon as it exists.
    Rig(const std::function<void(std::shared_ptr<sim::Qz7000>)>& made, std::shared_ptr<const sim::Sky> sky,
        sim::Qz7000Config config, Clock clock);

    std::optional<kernel::ScopedClock> clock_;
    std::shared_ptr<sim::Qz7000> chip_;
    host::SimBus bus_;
    host::FaultInjector faults_;
    host::TraceLines trace_;
    host::TraceTap tap_;
    orv7_state state_{};
};

// A tuning as the DVB core paces it: connect, the first status poll 25 ms later, then one every 13 ms
// (the delays the adapter's tune operation returns while it waits for lock), until the supervisor
// reports a lock or max_polls polls have been made.
struct Acquisition {
    vx_fe_lock_state verdict = VX_FE_LOCK_SEARCHING;  // the last poll's
    int polls = 0;
    double ms = 0;  // virtual time from the start of connect to the end of the last poll
};
Acquisition acquire(vx_fe_qz7k_handle* h, std::uint32_t freq_mhz, std::uint32_t sym_rate_ksps, std::uint32_t delivery,
                    int max_polls = 100);

// The library's delivery mode for a standard, and the channel information it decodes for a transponder.
std::uint32_t mode_of(sim::DeliverySystem system);
vx_fe_qz7k_channel_info channel_info_of(const sim::Transponder& tp);

// The library's SNR reading in dB.
double snr_db(vx_fe_qz7k_handle* h);

sim::Transponder transponder(std::uint32_t frequency_khz, sim::DeliverySystem system, std::uint32_t symbol_rate,
                             sim::Modulation modulation, sim::CodeRate rate, double cn_db, double level_dbm = -40.0,
                             bool pilots = false, sim::Rolloff rolloff = sim::Rolloff::r35, bool inverted = false);

// A sky whose transponders sit straight on the cable, with little noise besides their own C/N.
std::shared_ptr<sim::Sky> direct_if_sky(std::vector<sim::Transponder> transponders, std::uint64_t seed = 1);

}  // namespace orv7::test
