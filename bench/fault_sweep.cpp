// The failing-bus scenario runner: the whole driver on the simulated chip with a fault injector under
// it, every operation on its own and all in a loop, for each kind of bus failure; prints a table per
// kind (operations, transfers, faults injected, calls failed by result, the longest call in virtual
// time, recovery) and every violated check. Exit status 1 when a check failed.
//
//   orv7_fault_sweep [--iterations N] [--seed S]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/fault_sweep.h"

int main(int argc, char** argv)
{
    orv7::test::SweepOptions options;
    options.iterations = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--iterations" || arg == "--seed") && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long long v = std::strtoull(argv[++i], &end, 10);
            if (*end != '\0' || (arg == "--iterations" && (v == 0 || v > 1000000))) {
                std::fprintf(stderr, "orv7_fault_sweep: %s wants a positive number, not '%s'\n", arg.c_str(), argv[i]);
                return 2;
            }
            if (arg == "--iterations")
                options.iterations = static_cast<int>(v);
            else
                options.seed = v;
        } else {
            std::fprintf(stderr, "usage: orv7_fault_sweep [--iterations N] [--seed S]\n");
            return 2;
        }
    }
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
