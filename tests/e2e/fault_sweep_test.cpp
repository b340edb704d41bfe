// The failing-bus sweep at a size for CI: every operation on its own and all in a loop, with 1 %, 10 %
// and 100 % of the transfers failing and with the chip vanishing mid-operation. Nothing may hang or
// take longer than the driver's waits allow, no call may report what a dead bus cannot have given, the
// results table may hold only transponders of the sky, and once the faults stop the same frontend
// tunes and scans again. The long form is bench/fault_sweep.cpp.
#include "tests/support/fault_sweep.h"

#include <gtest/gtest.h>

namespace orv7::test {
namespace {

class FailingBus : public ::testing::TestWithParam<BusFailure> {};

TEST_P(FailingBus, NothingHangsNothingIsMadeUpAndTheFrontendRecovers)
{
    const SweepFigures f = run_fault_sweep(GetParam(), {.iterations = 1, .seed = 1});
    SCOPED_TRACE(format_figures(f));
    EXPECT_TRUE(f.violations.empty());
    EXPECT_TRUE(f.recovered);
    EXPECT_GT(f.faults, 0u);
    EXPECT_EQ(f.calls.size(), std::size(k_operations)) << "every operation ran while the bus failed";
}

INSTANTIATE_TEST_SUITE_P(FaultSweep, FailingBus, ::testing::ValuesIn(k_bus_failures),
                         [](const ::testing::TestParamInfo<BusFailure>& p) {
                             switch (p.param) {
                             case BusFailure::one_percent:
                                 return "OnePercent";
                             case BusFailure::ten_percent:
                                 return "TenPercent";
                             case BusFailure::always:
                                 return "Always";
                             case BusFailure::vanish:
                                 return "ChipVanishes";
                             }
                             return "Unknown";
                         });

}  // namespace
}  // namespace orv7::test
