// The transport stream's generation against real time: one second of a transponder's stream (its
// services, tables, null packets) per iteration; the counter "realtime_ratio" is the seconds of stream
// made per second of wall time, which must stay well above 1 for the stream to keep up under orv7 run.
#include <benchmark/benchmark.h>

#include <chrono>

#include "sim/ts/elementary.h"
#include "sim/ts/multiplex.h"

namespace {

using namespace orv7::sim;

Satellite one(DeliverySystem sys, std::uint32_t sr, Modulation m, CodeRate cr, bool pilots)
{
    return {"Bench 19.2E",
            {{"", 11000000, Polarisation::horizontal, sys, sr, m, cr, Rolloff::r20, pilots, false, 12, -50}}};
}

void stream(benchmark::State& state, Satellite sat, bool damaged)
{
    (void)ts::video_loop();  // the one-off encoding is not the stream's cost
    (void)ts::audio_loop();
    ts::Multiplex mux(ts::plan_multiplex(sat, 0, 1), 1.8e9);
    if (damaged)
        mux.set_reception(ts::Reception{sat.transponders[0].system, sat.transponders[0].code_rate, -0.25});
    std::vector<std::uint8_t> out;
    double seconds = 0, wall = 0;
    for (auto _ : state) {
        out.clear();
        const auto t0 = std::chrono::steady_clock::now();
        const std::uint64_t n = mux.packets_by(seconds + 1.0) - mux.sent();
        mux.generate(n, out);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        seconds += 1.0;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["realtime_ratio"] = seconds / wall;
    state.counters["mbit_s"] = static_cast<double>(mux.rate_bit_s()) / 1e6;
    state.counters["services"] = static_cast<double>(mux.plan().services.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(seconds * static_cast<double>(mux.rate_bit_s()) / 8));
}

// 45 MSym/s 8PSK, the fastest transponders of the sky.
BENCHMARK_CAPTURE(stream, s2_8psk_45M_r3_4_pilots,
                  one(DeliverySystem::dvbs2, 45000000, Modulation::psk8, CodeRate::r3_4, true), false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stream, s2_8psk_45M_r9_10,
                  one(DeliverySystem::dvbs2, 45000000, Modulation::psk8, CodeRate::r9_10, false), false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stream, s2_8psk_45M_r3_4_near_threshold,
                  one(DeliverySystem::dvbs2, 45000000, Modulation::psk8, CodeRate::r3_4, true), true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stream, s_qpsk_27M5_r3_4,
                  one(DeliverySystem::dvbs, 27500000, Modulation::qpsk, CodeRate::r3_4, false), false)
    ->Unit(benchmark::kMillisecond);

}  // namespace
