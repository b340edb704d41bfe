// How long acquisition takes, in the chip's time: the chip library's connect and lock supervisor on the
// simulated chip through the real register callbacks, polled as the DVB core polls a frontend that
// waits for lock (the first poll 25 ms after connect, then one every 13 ms), from the start of connect
// to the supervisor's first locked verdict. One benchmark per symbol rate (ksps), signal (sig: 0 DVB-S
// QPSK 3/4; 1 DVB-S2 8PSK 2/3 with pilots; 2 DVB-S2 QPSK 3/4 without pilots, whose locked polls run the
// supervisor's spread check) and request (auto: 0 the standard itself, 1 automatic); the counters are
// averages over its iterations:
//
//   virtual_ms        connect to the first locked verdict, virtual time
//   polls             lock-state polls made, the locked one included
//   connect_xfers     bus transfers of connect
//   search_poll_xfers bus transfers of a poll without a lock (the first runs the co-channel check)
//   lock_poll_xfers   bus transfers of the first locked poll (offset check, TS clock re-plan)
//   track_poll_xfers  bus transfers of a poll at the tracking pace (250 ms) once locked
//
// The wall time per iteration is the host's cost of one such acquisition.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "bench/counting_board.h"
#include "kernel/clock.h"
#include "kernel/delay.h"
#include "sim/physics.h"
#include "sim/qz7000.h"

namespace {

using namespace orv7;

// One transponder at 1400 MHz on the cable, 4 dB over its QEF point.
struct Signal {
    sim::DeliverySystem system;
    sim::Modulation modulation;
    sim::CodeRate rate;
    bool pilots;
};
constexpr Signal k_signals[] = {
    {sim::DeliverySystem::dvbs, sim::Modulation::qpsk, sim::CodeRate::r3_4, false},
    {sim::DeliverySystem::dvbs2, sim::Modulation::psk8, sim::CodeRate::r2_3, true},
    {sim::DeliverySystem::dvbs2, sim::Modulation::qpsk, sim::CodeRate::r3_4, false},
};

std::shared_ptr<sim::Sky> sky_of(std::uint32_t sr_ksps, const Signal& g)
{
    auto sky = std::make_shared<sim::Sky>();
    sky->direct_if = true;
    sky->noise_dbm_hz = -150;
    sky->if_transponders = {{"", 1400000, sim::Polarisation::vertical, g.system, sr_ksps * 1000, g.modulation, g.rate,
                             sim::Rolloff::r35, g.pilots, false,
                             sim::qef_threshold_db(g.system, g.modulation, g.rate) + 4, -40}};
    return sky;
}

double ms_since(kernel::TimePoint start)
{
    return std::chrono::duration<double, std::milli>(kernel::clock().now() - start).count();
}

void BM_AcquisitionAtTheCorePace(benchmark::State& state)
{
    const auto sr_ksps = static_cast<std::uint32_t>(state.range(0));
    const Signal& signal = k_signals[state.range(1)];
    const bool automatic = state.range(2) != 0;
    const bool s2 = signal.system == sim::DeliverySystem::dvbs2;
    const std::uint32_t mode = automatic ? VX_FE_MODE_AUTO : s2 ? VX_FE_MODE_DVBS2 : VX_FE_MODE_DVBS;
    kernel::ScopedClock clock(std::make_shared<kernel::VirtualClock>());
    bench::CountingBoard board(sky_of(sr_ksps, signal));

    double virtual_ms = 0;
    std::uint64_t polls = 0, search_polls = 0, connect_xfers = 0, search_xfers = 0, lock_xfers = 0, track_xfers = 0;
    for (auto _ : state) {
        const kernel::TimePoint start = kernel::clock().now();
        std::uint64_t before = board.transfers();
        vx_fe_dmd_qz7k_connect(board.h(), 1400, sr_ksps, mode);
        connect_xfers += board.transfers() - before;
        msleep(25);
        vx_fe_lock_state verdict = VX_FE_LOCK_SEARCHING;
        // 400 polls: over 5 s, far beyond the slowest acquisition in the table.
        for (int poll = 0; poll < 400; ++poll) {
            before = board.transfers();
            vx_fe_dmd_qz7k_get_lock_state(board.h(), &verdict);
            ++polls;
            if (verdict == VX_FE_LOCKED) {
                lock_xfers += board.transfers() - before;
                break;
            }
            ++search_polls;
            search_xfers += board.transfers() - before;
            msleep(13);
        }
        virtual_ms += ms_since(start);
        if (verdict != VX_FE_LOCKED) {
            state.SkipWithError("the channel did not lock");
            return;
        }
        msleep(250);
        before = board.transfers();
        vx_fe_dmd_qz7k_get_lock_state(board.h(), &verdict);
        track_xfers += board.transfers() - before;
    }
    if (!board.chip().log().empty()) {
        state.SkipWithError("the chip model logged misuse");
        return;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["virtual_ms"] = virtual_ms / n;
    state.counters["polls"] = static_cast<double>(polls) / n;
    state.counters["connect_xfers"] = static_cast<double>(connect_xfers) / n;
    state.counters["search_poll_xfers"] =
        search_polls == 0 ? 0.0 : static_cast<double>(search_xfers) / static_cast<double>(search_polls);
    state.counters["lock_poll_xfers"] = static_cast<double>(lock_xfers) / n;
    state.counters["track_poll_xfers"] = static_cast<double>(track_xfers) / n;
}

// Symbol rates (kSym/s) across the tuner's range: the 3 MHz low-rate shift below 5000, the master clock
// of 110.25 MHz from 45011.
BENCHMARK(BM_AcquisitionAtTheCorePace)
    ->ArgNames({"ksps", "sig", "auto"})
    ->ArgsProduct({{1000, 2000, 4999, 5000, 10000, 22000, 27500, 30000, 45000, 60000}, {0, 1, 2}, {0, 1}})
    ->Iterations(20)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
