#include "kernel/dvb_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr double k_one = 16777216.0;  // 1.0 in 8.24 fixed point

// Error of intlog2 against the exact binary logarithm, in units of 2^-24.
double error_units(std::uint32_t x)
{
    const long double exact = std::log2(static_cast<long double>(x)) * k_one;
    return static_cast<double>(static_cast<long double>(intlog2(x)) - exact);
}

TEST(IntLog2, ZeroGivesZero) { EXPECT_EQ(intlog2(0), 0u); }

TEST(IntLog2, PowersOfTwoAreExact)
{
    for (std::uint32_t k = 0; k < 32; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(intlog2(std::uint32_t{1} << k), k << 24);
    }
}

TEST(IntLog2, KnownValues)
{
    EXPECT_EQ(intlog2(10), 55732705u);           // log2(10) x 2^24 = 55732705.18
    EXPECT_EQ(intlog2(80), 106064353u);          // log2(80) x 2^24 = 106064353.18
    EXPECT_EQ(intlog2(0xffffffffu), 32u << 24);  // 31.99999999966 rounds up to 32
}

// Within half a unit of the exact value (rounded to nearest), plus a hair for the squaring's own
// truncation, everywhere: every value up to 2^17, then a geometric sweep to the top of the range.
TEST(IntLog2, RoundsToNearestOverASweep)
{
    double worst = 0;
    for (std::uint32_t x = 1; x <= (1u << 17); ++x)
        worst = std::max(worst, std::fabs(error_units(x)));
    for (double x = 1u << 17; x < 4294967295.0; x *= 1.0003)
        worst = std::max(worst, std::fabs(error_units(static_cast<std::uint32_t>(x))));
    for (std::uint32_t x = 0xffffffffu; x > 0xffffff00u; --x)
        worst = std::max(worst, std::fabs(error_units(x)));
    EXPECT_LE(worst, 0.51);
}

TEST(IntLog2, IsMonotonic)
{
    std::uint32_t previous = 0;
    for (std::uint32_t x = 1; x <= (1u << 16); ++x) {
        const std::uint32_t v = intlog2(x);
        ASSERT_GE(v, previous) << x;
        previous = v;
    }
}

}  // namespace
