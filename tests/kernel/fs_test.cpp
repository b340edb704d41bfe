// The buffer helpers of file handlers, with the kernel's position and count rules.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "kernel/fs.h"

namespace {

// One row drives both helpers: pos and count go into the call, reachable picks a real buffer or
// nullptr for the user side, result and pos_after are the expected return and position, and moved
// is the text expected where the bytes land.
struct Case {
    const char* name;
    loff_t pos;
    size_t count;
    bool reachable;  // the user pointer
    ssize_t result;
    loff_t pos_after;
    const char* moved;
};

// A 10-byte buffer "0123456789".
constexpr Case k_cases[] = {
    {"whole", 0, 10, true, 10, 10, "0123456789"},
    {"more than there is", 0, 64, true, 10, 10, "0123456789"},
    {"part", 0, 4, true, 4, 4, "0123"},
    {"continued", 4, 64, true, 6, 10, "456789"},
    {"at the end", 10, 4, true, 0, 10, ""},
    {"past the end", 11, 4, true, 0, 11, ""},
    {"nothing asked", 3, 0, true, 0, 3, ""},
    {"negative position", -1, 4, true, -EINVAL, -1, ""},
    {"unreachable user memory", 0, 4, false, -EFAULT, 0, ""},
};

// Reads from the 10-byte source; for example "continued" starts at 4, asks 64 and gets the 6 bytes
// "456789" with the position moved to 10, while a negative position or a null destination returns
// an error and leaves the position as given.
TEST(SimpleReadFromBuffer, PositionAndCount)
{
    const std::string from = "0123456789";
    for (const Case& c : k_cases) {
        SCOPED_TRACE(c.name);
        // Zero-filled so the string ends right after whatever was copied.
        char to[64] = {};
        loff_t pos = c.pos;
        EXPECT_EQ(simple_read_from_buffer(c.reachable ? to : nullptr, c.count, &pos, from.data(), from.size()),
                  c.result);
        EXPECT_EQ(pos, c.pos_after);
        EXPECT_EQ(std::string(to), c.moved);
    }
}

TEST(SimpleWriteToBuffer, PositionAndCount)
{
    const std::string user = "0123456789abcdefghij";
    for (const Case& c : k_cases) {
        SCOPED_TRACE(c.name);
        // One byte more than the 10 offered to the helper keeps a terminating zero.
        char to[11] = {};
        loff_t pos = c.pos;
        // The user's bytes land at the position: the expected text is what lands there.
        const char* from = c.reachable ? user.data() + (c.pos > 0 ? c.pos : 0) : nullptr;
        EXPECT_EQ(simple_write_to_buffer(to, 10, &pos, from, c.count), c.result);
        EXPECT_EQ(pos, c.pos_after);
        // Reads from where the bytes should land, or from 0 when the position is negative or at or
        // past 10, where the empty expected text checks that nothing was written; for example
        // "continued" writes 6 of 64 bytes at 4 and to+4 reads "456789".
        EXPECT_EQ(std::string(to + (c.pos > 0 && c.pos < 10 ? c.pos : 0)), c.moved);
    }
}

}  // namespace
