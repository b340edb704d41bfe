// How long `orv7 scan` takes for a whole satellite: the default dish's first satellite (Astra 28.2E,
// seed 1) behind an EXTENDED LNB in its four quarters (polarisation x band), each put on the cable
// through the equipment sequence, scanned through the adapter's control files (two passes, as the
// worker scans), each transponder's C/N and strength taken from bs_quality as the tool does, or with
// retune 1 every transponder tuned once more for them (`orv7 scan --retune`, what the tool did before
// bs_quality). Args: the frontends scanning quarters in parallel (1, 2 or 4), and retune. Counters per
// scan:
//
//   virtual_s  the whole scan in virtual time (the chip's time, bus wire time included): what a user
//              of a real board would wait
//   found      transponders the scan reports
//   switches   the times a thread of the process blocked during the scan (voluntary context
//              switches): the turns that passed from one thread to another, which is what the host
//              pays for several frontends in virtual time
//   cpu_ms     the processor time of all the process's threads during the scan (user and system):
//              the host's cost, less exposed than the wall time to other loads of the machine
//
// The wall time per iteration is the host's cost of one whole-satellite scan (the boards' bring-up
// left out); the four quarters are the same work whatever the number of frontends.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "host/scan/scan_plan.h"
#include "kernel/clock.h"
#include "tools/orv7/scan_run.h"
#include "tools/orv7/session.h"

namespace {

using namespace orv7;

void BM_ScanOfTheFirstSatellite(benchmark::State& state)
{
    const auto frontends = static_cast<int>(state.range(0));
    tool::ScanRunOptions options;
    options.retune = state.range(1) != 0;
    host::ScanPlanRequest plan;
    plan.lnb = host::find_lnb("EXTENDED");
    plan.margin_khz = host::edge_margin_khz(options.sr_max);  // as the tool scans past each quarter's ends
    const std::vector<host::ScanQuarter> quarters = host::plan_scan(plan);
    double virtual_s = 0;
    std::size_t found = 0;
    long switches = 0;
    double cpu_ms = 0;
    auto usage = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return u;
    };
    auto ms = [](const timeval& t) {
        return 1e3 * static_cast<double>(t.tv_sec) + 1e-3 * static_cast<double>(t.tv_usec);
    };
    for (auto _ : state) {
        state.PauseTiming();
        {
            tool::Session session(tool::GlobalOptions{}, plan.lnb, {.count = frontends, .open = true});
            std::vector<tool::BoundScanFiles> files;
            std::vector<tool::ScanDevice> devices;
            for (int i = 0; i < frontends; ++i) {
                files.push_back(tool::adapter_scan_files(session.board(i), i));
                devices.push_back({&session.board(i).frontend(), files.back().files, session.board(i).clock_domain()});
            }
            tool::ScanProgressView view(tool::ScanProgressView::Style::quiet, stderr, devices.size());
            const std::atomic<bool> stop{false};
            const kernel::TimePoint start = kernel::clock().now();
            const rusage before = usage();
            state.ResumeTiming();
            const tool::ScanReport report = tool::scan_quarters(devices, quarters, options, view, stop);
            state.PauseTiming();
            const rusage after = usage();
            switches += after.ru_nvcsw - before.ru_nvcsw;
            cpu_ms += ms(after.ru_utime) + ms(after.ru_stime) - ms(before.ru_utime) - ms(before.ru_stime);
            virtual_s += std::chrono::duration<double>(kernel::clock().now() - start).count();
            found += report.found.size();
            for (const tool::QuarterResult& q : report.quarters)
                if (!q.scanned) {
                    state.SkipWithError(("a quarter was not scanned: " + q.error).c_str());
                    break;
                }
            files.clear();  // the files go before their boards
        }
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["virtual_s"] = virtual_s / n;
    state.counters["found"] = static_cast<double>(found) / n;
    state.counters["switches"] = static_cast<double>(switches) / n;
    state.counters["cpu_ms"] = cpu_ms / n;
}

BENCHMARK(BM_ScanOfTheFirstSatellite)
    ->ArgNames({"frontends", "retune"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({4, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
