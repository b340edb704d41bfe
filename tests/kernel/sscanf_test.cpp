// The kernel's sscanf for %u and %d: where it differs from the C library's, the driver's files notice.
#include <gtest/gtest.h>

#include "kernel/sscanf.h"

namespace {

TEST(KernelSscanf, UnsignedNumbers)
{
    struct Case {
        const char* text;
        int stored;
        unsigned first;
    };
    for (const Case& c : {
             Case{"1 950 2150 1 45", 5, 1},
             Case{"  7\n8\t9 10 11\n", 5, 7},
             Case{"1 2 3", 3, 1},
             Case{"", 0, 0},
             Case{"x1", 0, 0},
             Case{"-1 2 3 4 5", 0, 0},          // no sign for %u
             Case{"+1 2 3 4 5", 0, 0},          // nor a plus
             Case{"4294967297 1 1 1 1", 5, 1},  // wraps
             Case{"12abc 4", 1, 12},
         }) {
        SCOPED_TRACE(c.text);
        unsigned v[5] = {};
        EXPECT_EQ(orv7::kernel::sscanf(c.text, "%u%u%u%u%u", &v[0], &v[1], &v[2], &v[3], &v[4]), c.stored);
        EXPECT_EQ(v[0], c.first);
    }
}

TEST(KernelSscanf, SignedNumber)
{
    struct Case {
        const char* text;
        int stored;
        int value;
    };
    for (const Case& c : {Case{"11", 1, 11}, Case{" -1\n", 1, -1}, Case{"-", 0, 0}, Case{"- 1", 0, 0},
                          Case{"abc", 0, 0}, Case{"4294967295", 1, -1}}) {
        SCOPED_TRACE(c.text);
        int v = 0;
        EXPECT_EQ(orv7::kernel::sscanf(c.text, "%d", &v), c.stored);
        EXPECT_EQ(v, c.value);
    }
}

}  // namespace
