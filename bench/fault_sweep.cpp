// The failing-bus scenario runner: the whole driver on the simulated chip with a fault injector under
// it, every operation on its own and all in a loop, for each kind of bus failure; prints a table per
// kind (operations, transfers, faults injected, calls failed by result, the longest call in virtual
// time, recovery) and every violated check. Exit status 1 when a check failed.
//
//   orv7_fault_sweep [--iterations N] [--seed S]
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "tests/support/fault_sweep.h"

namespace {

constexpr const char* k_usage = "usage: orv7_fault_sweep [--iterations N] [--seed S]\n";

// A whole decimal number up to `max`, nothing else.
std::optional<std::uint64_t> number(const std::string& text, std::uint64_t max)
{
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > max)
        return std::nullopt;
    return v;
}

}  // namespace

int main(int argc, char** argv)
{
    orv7::test::SweepOptions options;
    options.iterations = 20;
    CLI::App app{"The whole driver on the simulated chip over a failing bus, for each kind of failure: a table of "
                 "calls, faults and the longest call, and every check that failed (exit status 1)",
                 "orv7_fault_sweep"};
    std::string iterations = std::to_string(options.iterations), seed = std::to_string(options.seed);
    app.add_option("--iterations", iterations, "Iterations of each operation on its own and of the loop, 1 to 1000000")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->capture_default_str();
    app.add_option("--seed", seed, "Seed of the faults, the sky and the chip")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError&) {
        std::fputs(k_usage, stderr);
        return 2;
    }
    const std::optional<std::uint64_t> n = number(iterations, 1000000);
    if (!n || *n == 0) {
        std::fprintf(stderr, "orv7_fault_sweep: --iterations wants a positive number, not '%s'\n", iterations.c_str());
        return 2;
    }
    const std::optional<std::uint64_t> s = number(seed, UINT64_MAX);
    if (!s) {
        std::fprintf(stderr, "orv7_fault_sweep: --seed wants a positive number, not '%s'\n", seed.c_str());
        return 2;
    }
    options.iterations = static_cast<int>(*n);
    options.seed = *s;
    std::printf("fault sweep: %d iteration(s) of each operation on its own and of the loop, seed %llu\n",
                options.iterations, static_cast<unsigned long long>(options.seed));
    bool clean = true;
    for (orv7::test::BusFailure failure : orv7::test::k_bus_failures) {
        const orv7::test::SweepFigures f = orv7::test::run_fault_sweep(failure, options);
        std::fputs(orv7::test::format_figures(f).c_str(), stdout);
        std::fflush(stdout);
        clean = clean && f.violations.empty() && f.recovered;
    }
    return clean ? 0 : 1;
}
