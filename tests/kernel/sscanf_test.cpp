// The kernel's sscanf for %u and %d: where it differs from the C library's, the driver's files notice.
#include <gtest/gtest.h>

#include "kernel/sscanf.h"

namespace {

TEST(KernelSscanf, UnsignedNumbers)
{
    struct Scan {
        const char* text;
        int stored;
        unsigned first;
    };
    for (const Scan& c : {
             Scan{"1 950 2150 1 45", 5, 1},
             Scan{"  7\n8\t9 10 11\n", 5, 7},
             Scan{"1 2 3", 3, 1},
             Scan{"", 0, 0},
             Scan{"x1", 0, 0},
             Scan{"-1 2 3 4 5", 0, 0},          // no sign for %u
             Scan{"+1 2 3 4 5", 0, 0},          // nor a plus
             Scan{"4294967297 1 1 1 1", 5, 1},  // wraps
             Scan{"12abc 4", 1, 12},
         }) {
        SCOPED_TRACE(c.text);
        unsigned v[5] = {};
        EXPECT_EQ(orv7::kernel::sscanf(c.text, "%u%u%u%u%u", &v[0], &v[1], &v[2], &v[3], &v[4]), c.stored);
        EXPECT_EQ(v[0], c.first);
    }
}

TEST(KernelSscanf, SignedNumber)
{
    struct Scan {
        const char* text;
        int stored;
        int value;
    };
    for (const Scan& c : {Scan{"11", 1, 11}, Scan{" -1\n", 1, -1}, Scan{"-", 0, 0}, Scan{"- 1", 0, 0},
                          Scan{"abc", 0, 0}, Scan{"4294967295", 1, -1}}) {
        SCOPED_TRACE(c.text);
        int v = 0;
        EXPECT_EQ(orv7::kernel::sscanf(c.text, "%d", &v), c.stored);
        EXPECT_EQ(v, c.value);
    }
}

}  // namespace
