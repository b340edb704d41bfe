// How long a blind scan takes in the chip's time: vx_fe_dmd_qz7k_blindscan over 950..2150 MHz with
// two passes, as the adapter scans, through the real register callbacks on the simulated chip, for each
// quarter of the tool's default dish (Astra 28.2E behind a universal LNB: polarisation x band, the
// cable as the LNB puts it) and both sweep strategies. Args: pol (0 vertical, 1 horizontal), band (0
// low, 1 high), strategy (1 A: verify after each look, 2 B: verify after each pass's sweep). The
// counters are per scan:
//
//   virtual_s   the scan in virtual time, the bus's wire time and the closing second of settling counted
//   xfers       bus transfers
//   looks       sweep steps (progress notifications) of both passes
//   candidates  records the list holds at the end
//   found       transponders verified
//   failed      candidates that failed verification (TP_FAILED notifications)
//   on_cable    carriers on the cable centred in the range, from 2 MSym/s
//   look_s      virtual time ending in a progress notification: the looks (for strategy A, without the
//               looks whose candidates were verified at once, which count as verification)
//   verify_s    virtual time ending in a verdict: the verification of candidates
//
// The wall time per iteration is the host's cost of one scan.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench/counting_board.h"
#include "kernel/clock.h"
#include "tools/orv7/session.h"

namespace {

using namespace orv7;

constexpr std::uint32_t k_begin_mhz = 950;
constexpr std::uint32_t k_end_mhz = 2150;
constexpr std::uint16_t k_capacity = 1000;  // the adapter's list

struct Tally {
    std::uint32_t looks = 0, failed = 0;
    double last_ms = 0, look_ms = 0, verify_ms = 0;
};
Tally* g_tally = nullptr;

void count_event(std::uint32_t event, void*)
{
    const double now = kernel::now_ms();
    const double since = now - g_tally->last_ms;
    g_tally->last_ms = now;
    if (event == VX_FE_BS_EVT_PROGRESS) {
        ++g_tally->looks;
        g_tally->look_ms += since;
    } else if (event == VX_FE_BS_EVT_TP_LOCKED || event == VX_FE_BS_EVT_TP_FAILED) {
        g_tally->failed += event == VX_FE_BS_EVT_TP_FAILED;
        g_tally->verify_ms += since;
    }
}

void BM_BlindScanOfADishQuarter(benchmark::State& state)
{
    auto sky = tool::default_sky(1);
    sky->cable_control = sim::CableControl::stated;
    sky->cable = {true, state.range(0) == 1 ? sim::Polarisation::horizontal : sim::Polarisation::vertical,
                  state.range(1) == 1 ? sim::Band::high : sim::Band::low, 0};
    std::size_t on_cable = 0;
    for (const sim::Carrier& c : sky->signal(sky->cable).carriers)
        on_cable += c.frequency_khz >= k_begin_mhz * 1000.0 && c.frequency_khz <= k_end_mhz * 1000.0 &&
                    c.symbol_rate_ksps >= 2000;

    double virtual_s = 0, look_s = 0, verify_s = 0;
    std::uint64_t xfers = 0, looks = 0, candidates = 0, found = 0, failed = 0;
    const vx_fe_bs_notify_fn previous = vx_fe_bs_notify;
    for (auto _ : state) {
        kernel::ScopedClock clock(std::make_shared<kernel::VirtualClock>());
        bench::CountingBoard board(sky);
        std::vector<vx_fe_bs_tp> list(k_capacity);
        vx_fe_bs_info info{};
        info.pass_count = 2;
        info.sweep_mode = static_cast<std::uint8_t>(state.range(2));
        info.tp_capacity = k_capacity;
        info.tp_list = list.data();

        const kernel::TimePoint start = kernel::clock().now();
        const std::uint64_t before = board.transfers();
        Tally tally{0, 0, kernel::now_ms(), 0, 0};
        g_tally = &tally;
        vx_fe_dmd_qz7k_register_notify(count_event);
        vx_fe_dmd_qz7k_blindscan(board.h(), k_begin_mhz, k_end_mhz, &info);
        vx_fe_dmd_qz7k_register_notify(previous);
        g_tally = nullptr;

        virtual_s += std::chrono::duration<double>(kernel::clock().now() - start).count();
        xfers += board.transfers() - before;
        looks += tally.looks;
        candidates += board.h()->bs_tp_count;
        found += info.tp_found;
        failed += tally.failed;
        look_s += tally.look_ms / 1000.0;
        verify_s += tally.verify_ms / 1000.0;
        if (!board.chip().log().empty()) {
            state.SkipWithError("the chip model logged misuse");
            return;
        }
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["virtual_s"] = virtual_s / n;
    state.counters["xfers"] = static_cast<double>(xfers) / n;
    state.counters["looks"] = static_cast<double>(looks) / n;
    state.counters["candidates"] = static_cast<double>(candidates) / n;
    state.counters["found"] = static_cast<double>(found) / n;
    state.counters["failed"] = static_cast<double>(failed) / n;
    state.counters["on_cable"] = static_cast<double>(on_cable);
    state.counters["look_s"] = look_s / n;
    state.counters["verify_s"] = verify_s / n;
}

BENCHMARK(BM_BlindScanOfADishQuarter)
    ->ArgNames({"pol", "band", "strategy"})
    ->ArgsProduct({{0, 1}, {0, 1}, {VX_FE_BS_SWEEP_A, VX_FE_BS_SWEEP_B}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
