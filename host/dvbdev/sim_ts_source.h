// The transport stream of a simulated chip for its adapter's demux: while the demux has a filter running,
// a thread follows the chip's TS output on the process clock (every 10 ms) and, while the output delivers
// a locked carrier's stream, hands the demux that transponder's multiplex (sim/ts) up to the present
// moment, damaged as the carrier's margin says. A new lock is a new stream; no lock, no packets. Kept
// apart from orv7_dvbdev, which a build for real hardware takes without the simulator.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "host/dvbdev/demux.h"
#include "kernel/clock.h"
#include "sim/qz7000_types.h"
#include "sim/sky.h"
#include "sim/ts/reception.h"

namespace orv7::sim {
class Qz7000;
namespace ts {
class Multiplex;
}
}  // namespace orv7::sim

namespace orv7::host {

class SimTsSource final : public TsSource {
public:
    // What the chip's TS output delivers now.
    using Output = std::function<std::optional<sim::TsDelivery>()>;

    // The chip and the sky behind it (both outlive the source); the services follow the sky's seed.
    SimTsSource(sim::Qz7000& chip, std::shared_ptr<const sim::Sky> sky);
    SimTsSource(Output output, std::shared_ptr<const sim::Sky> sky);
    ~SimTsSource() override;
    SimTsSource(const SimTsSource&) = delete;
    SimTsSource& operator=(const SimTsSource&) = delete;

    void start(TsSink& sink) override;
    void stop() override;

    // The packets handed over and those damaged, since the source was made (for tests and benches).
    std::uint64_t packets() const { return packets_.load(); }
    std::uint64_t damaged() const { return damaged_.load(); }

    static constexpr kernel::Duration k_period = std::chrono::milliseconds(10);

private:
    void run(TsSink& sink);
    void step(TsSink& sink, std::vector<std::uint8_t>& chunk);

    Output output_;
    std::shared_ptr<const sim::Sky> sky_;
    std::thread thread_;
    bool stop_ = false;  // these two changed only inside the clock's notify()
    bool done_ = false;
    // the thread's own
    std::unique_ptr<sim::ts::Multiplex> mux_;
    std::uint64_t lock_ = 0;
    kernel::TimePoint origin_{};
    std::uint64_t mux_damaged_ = 0;
    std::optional<sim::ts::Reception> reception_;
    std::atomic<std::uint64_t> packets_{0};
    std::atomic<std::uint64_t> damaged_{0};
};

}  // namespace orv7::host
