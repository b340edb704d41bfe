// printk, module parameters, kmalloc and i2c_transfer.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kernel/i2c.h"
#include "kernel/moduleparam.h"
#include "kernel/printk.h"
#include "kernel/slab.h"

namespace {

// The sink is swapped to capture each line with its level and is restored afterwards, so later
// tests print as before; a line without a level prefix comes out at level 4.
TEST(Printk, LevelPrefixAndFormatting)
{
    std::vector<std::pair<int, std::string>> lines;
    auto previous = orv7::kernel::set_printk_sink(
        [&](int level, std::string_view text) { lines.emplace_back(level, std::string(text)); });
    printk(KERN_INFO "ORV7: %s: reg=0x%02x (%d)\n", "who", 0x5, -121);
    printk("plain %u\n", 7u);
    printk(KERN_ERR "%s", "");
    orv7::kernel::set_printk_sink(previous);
    const std::vector<std::pair<int, std::string>> expected = {
        {6, "ORV7: who: reg=0x05 (-121)\n"}, {4, "plain 7\n"}, {3, ""}};
    EXPECT_EQ(lines, expected);
}

// Declares test_param with default 3 and mode 0644, reachable by its name string and through the
// variable.
ORV7_MODULE_PARAM_INT(test_param, 3, 0644, "A parameter of the tests");

TEST(ModuleParam, ReadAndChangedByName)
{
    EXPECT_EQ(orv7::kernel::get_param("test_param"), 3);
    EXPECT_TRUE(orv7::kernel::set_param("test_param", 9));
    EXPECT_EQ(test_param.load(), 9);
    // Unknown names are refused by set_param and give an empty optional from get_param.
    EXPECT_FALSE(orv7::kernel::set_param("no_such_param", 1));
    EXPECT_EQ(orv7::kernel::get_param("no_such_param"), std::nullopt);
}

TEST(Slab, FailureHookAndZeroFill)
{
    // Exactly the next two allocations fail, whichever function makes them, so the third call
    // succeeds and must come back zeroed.
    orv7::kernel::fail_next_allocations(2);
    EXPECT_EQ(kmalloc(16, GFP_KERNEL), nullptr);
    EXPECT_EQ(kzalloc(16, GFP_KERNEL), nullptr);
    auto* p = static_cast<unsigned char*>(kzalloc(64, GFP_KERNEL));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(p[i], 0);
    kfree(p);
    // A null pointer must be accepted and ignored.
    kfree(nullptr);
}

TEST(I2cTransfer, RefusesBadArgumentsAndAdaptersWithoutTransfer)
{
    i2c_adapter bare;
    std::uint8_t b = 0;
    // Address 0x69, no flags, one byte into b.
    i2c_msg msg = {0x69, 0, 1, &b};
    // Each argument check gives -EINVAL before the adapter is looked at; only valid arguments
    // reach the missing transfer and -EOPNOTSUPP.
    EXPECT_EQ(i2c_transfer(nullptr, &msg, 1), -EINVAL);
    EXPECT_EQ(i2c_transfer(&bare, nullptr, 1), -EINVAL);
    EXPECT_EQ(i2c_transfer(&bare, &msg, 0), -EINVAL);
    EXPECT_EQ(i2c_transfer(&bare, &msg, 1), -EOPNOTSUPP);
}

}  // namespace
