// Acquisition as the DVB core sees it: the virtual time from a tune request to the FE_HAS_LOCK event
// through the whole stack (host frontend thread, adapter, chip library, simulated chip), for a table of
// symbol rates and delivery systems. The time is virtual: it is what a real receiver would take with
// this chip model, whatever the host machine.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "host/bus/sim_board.h"
#include "kernel/clock.h"

using namespace std::chrono_literals;

namespace {

using namespace orv7;

// A transponder of the given standard at 1400 MHz on the cable, 5 dB above its threshold.
std::shared_ptr<sim::Sky> sky_with(sim::DeliverySystem system, std::uint32_t symbol_rate)
{
    auto sky = std::make_shared<sim::Sky>();
    sky->direct_if = true;
    const bool s2 = system == sim::DeliverySystem::dvbs2;
    sky->if_transponders = {{"bench", 1400000, sim::Polarisation::horizontal, system, symbol_rate,
                             s2 ? sim::Modulation::psk8 : sim::Modulation::qpsk,
                             s2 ? sim::CodeRate::r2_3 : sim::CodeRate::r3_4, sim::Rolloff::r35, false, false,
                             s2 ? 12.0 : 11.0, -45.0}};
    return sky;
}

// args: symbol rate (kSym/s), the transponder's standard (0 DVB-S, 1 DVB-S2), the request (0 DVB-S,
// 1 DVB-S2, 2 automatic).
void TuneToLockEvent(benchmark::State& state)
{
    const auto symbol_rate = static_cast<std::uint32_t>(state.range(0)) * 1000;
    const auto system = state.range(1) == 1 ? sim::DeliverySystem::dvbs2 : sim::DeliverySystem::dvbs;
    const fe_delivery_system request = state.range(2) == 0 ? SYS_DVBS : state.range(2) == 1 ? SYS_DVBS2 : SYS_UNDEFINED;
    double virtual_ms = -1;
    for (auto _ : state) {
        kernel::ScopedClock clock(std::make_shared<kernel::VirtualClock>());
        kernel::Clock::Participant me(clock.get());
        host::SimBoard board(sky_with(system, symbol_rate));
        host::Frontend& fe = board.frontend();
        fe.open();
        std::vector<dtv_property> props = {host::property(DTV_DELIVERY_SYSTEM, request),
                                           host::property(DTV_FREQUENCY, 1400000),
                                           host::property(DTV_SYMBOL_RATE, symbol_rate), host::property(DTV_TUNE)};
        fe.set_properties(props);
        const auto start = clock.get().now();
        dvb_frontend_event e{};
        virtual_ms = -1;
        while (fe.get_event(&e, 5000ms) == 0)
            if (e.status & FE_HAS_LOCK) {
                virtual_ms = std::chrono::duration<double, std::milli>(clock.get().now() - start).count();
                break;
            }
        fe.close();
    }
    state.counters["virtual_ms_to_lock"] = virtual_ms;
}

void Table(benchmark::internal::Benchmark* b)
{
    for (long sr : {1000, 2000, 5000, 10000, 22000, 27500, 45000}) {
        b->Args({sr, 0, 0});  // DVB-S requested as DVB-S
        b->Args({sr, 1, 1});  // DVB-S2 requested as DVB-S2
        b->Args({sr, 0, 2});  // DVB-S found automatically
        b->Args({sr, 1, 2});  // DVB-S2 found automatically
    }
    b->ArgNames({"ksps", "s2", "request"})->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(TuneToLockEvent)->Apply(Table);

}  // namespace
