/*
 * Checks the bus callbacks that vx_fe_dmd_qz7k_config_default installs, against a recording I2C
 * adapter that logs each transfer as a list of messages and returns scripted results. Demod
 * registers go to one address. Tuner registers go to another, but only after a gate-opening write
 * to the demod, and microcode blocks go out as one message. Each failure checked returns -8, and
 * the kernel's own result shows only in a printk line when the debug level is nonzero.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter/orv7_drv.h"
#include "chip/vx_fe_qz7000_internal.h"
#include "kernel/printk.h"
#include "kernel/slab.h"
#include "tests/support/recording_i2c.h"

namespace {

using orv7::test::RecordedMsg;
using orv7::test::RecordingI2c;

// The bus address every demod message uses; k_tuner is the one tuner messages use with the default
// handle.
constexpr std::uint16_t k_demod = 0x69;
constexpr std::uint16_t k_tuner = 0x21;
constexpr std::uint16_t k_rd = I2C_M_RD;

// A device record on the recording adapter, with the callbacks the defaults install, and the printk
// lines it produces.
class BusTest : public ::testing::Test {
protected:
    // The record gets the recording adapter before the defaults install the callbacks. The printk
    // sink turns each line into "level:text" so whole lines can be compared.
    void SetUp() override
    {
        state.i2c = bus.adapter();
        vx_fe_dmd_qz7k_config_default(&state.handle);
        previous_sink = orv7::kernel::set_printk_sink([this](int level, std::string_view text) {
            lines.push_back(std::to_string(level) + ":" + std::string(text));
        });
        // debug is shared across tests, so it is reset both here and in TearDown.
        debug.store(0);
    }
    void TearDown() override
    {
        orv7::kernel::set_printk_sink(previous_sink);
        debug.store(0);
    }

    vx_fe_qz7k_handle* h() { return &state.handle; }

    RecordingI2c bus;
    orv7_state state{};
    std::vector<std::string> lines;
    orv7::kernel::PrintkSink previous_sink;
};

TEST_F(BusTest, DemodWriteIsOneTwoByteMessage)
{
    EXPECT_EQ(h()->dmd_set_reg(h(), 0x07, 0x80), 0);
    ASSERT_EQ(bus.transfers.size(), 1u);
    EXPECT_EQ(bus.transfers[0], (std::vector<RecordedMsg>{{k_demod, 0, {0x07, 0x80}}}));
}

// A read is two messages in one transfer: the register byte written, then one byte read back.
TEST_F(BusTest, DemodReadIsRegisterThenRepeatedStartRead)
{
    bus.read_byte = 0xe8;
    std::uint8_t v = 0;
    EXPECT_EQ(h()->dmd_get_reg(h(), 0x00, &v), 0);
    EXPECT_EQ(v, 0xe8);
    ASSERT_EQ(bus.transfers.size(), 1u);
    EXPECT_EQ(bus.transfers[0], (std::vector<RecordedMsg>{{k_demod, 0, {0x00}}, {k_demod, k_rd, {0xe8}}}));
}

// Before each tuner access, write or read, the demod gets 0x11 in register 0x03 in a transfer of
// its own, so each tuner access costs two transfers.
TEST_F(BusTest, TunerAccessOpensTheGateEveryTime)
{
    bus.read_byte = 0x5a;
    std::uint8_t v = 0;
    EXPECT_EQ(h()->tn_set_reg(h(), 0x40, 0x13), 0);
    EXPECT_EQ(h()->tn_get_reg(h(), 0x96, &v), 0);
    EXPECT_EQ(v, 0x5a);
    const std::vector<std::vector<RecordedMsg>> expected = {
        {{k_demod, 0, {0x03, 0x11}}},
        {{k_tuner, 0, {0x40, 0x13}}},
        {{k_demod, 0, {0x03, 0x11}}},
        {{k_tuner, 0, {0x96}}, {k_tuner, k_rd, {0x5a}}},
    };
    EXPECT_EQ(bus.transfers, expected);
}

TEST_F(BusTest, TunerAddressFollowsTheHandle)
{
    // The bus address is the handle's value shifted right one bit, so 0x40 goes out as 0x20;
    // transfer 0 is the gate write.
    h()->tuner_i2c_addr = 0x40;
    h()->tn_set_reg(h(), 0x00, 0x01);
    ASSERT_EQ(bus.transfers.size(), 2u);
    EXPECT_EQ(bus.transfers[1][0].addr, 0x20);
}

// The gate write fails with -5. The call returns -8, the caller's byte keeps 0x77, and the tuner
// transfer is never made.
TEST_F(BusTest, FailedGateLeavesTheTunerAlone)
{
    debug.store(1);
    bus.results = {-5};
    std::uint8_t v = 0x77;
    EXPECT_EQ(h()->tn_get_reg(h(), 0x42, &v), -8);
    EXPECT_EQ(v, 0x77);
    EXPECT_EQ(bus.transfers.size(), 1u);
    EXPECT_EQ(lines, (std::vector<std::string>{"6:ORV7: _vx_fe_dmd_set_reg: reg=0x03 data=0x11 (-5)\n"}));
}

// Every failure maps to -8; the kernel's code shows only in the debug line, one line per failure.
TEST_F(BusTest, FailuresAndTheirDebugLines)
{
    // results holds one scripted value per transfer, the count of messages done or a negative
    // code. A write needs 1 and a read needs 2, so a 0 on a write and a 1 on a read also count as
    // failures. In the tuner cases the leading 1 lets the gate write succeed.
    struct Case {
        const char* name;
        std::deque<int> results;
        int (*op)(vx_fe_qz7k_handle*);
        const char* line;
    };
    const Case cases[] = {
        {"demod write short",
         {0},
         [](vx_fe_qz7k_handle* h) { return h->dmd_set_reg(h, 0x5e, 0xab); },
         "ORV7: _vx_fe_dmd_set_reg: reg=0x5e data=0xab (0)\n"},
        {"demod read half done",
         {1},
         [](vx_fe_qz7k_handle* h) {
             std::uint8_t v = 0;
             return h->dmd_get_reg(h, 0x0d, &v);
         },
         "ORV7: _vx_fe_dmd_get_reg: reg=0x0d (1)\n"},
        {"tuner write error",
         {1, -121},
         [](vx_fe_qz7k_handle* h) { return h->tn_set_reg(h, 0x27, 0x91); },
         "ORV7: _vx_fe_tn_set_reg: reg=0x27 data=0x91 (-121)\n"},
        {"tuner read error",
         {1, -6},
         [](vx_fe_qz7k_handle* h) {
             std::uint8_t v = 0;
             return h->tn_get_reg(h, 0x0a, &v);
         },
         "ORV7: _vx_fe_tn_get_reg: reg=0xa (-6)\n"},
        {"microcode block",
         {-110},
         [](vx_fe_qz7k_handle* h) {
             const std::uint8_t data[3] = {1, 2, 3};
             return h->write_fw(h, 0xb0, data, 3);
         },
         "ORV7: _vx_fe_write_fw: reg=0xb0 (-110)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At debug level 0 nothing is printed; at level 1 exactly one line is printed, at printk
        // level 6.
        for (int level : {0, 1}) {
            debug.store(level);
            lines.clear();
            bus.results = c.results;
            EXPECT_EQ(c.op(h()), -8);
            const std::vector<std::string> expected =
                level == 0 ? std::vector<std::string>{} : std::vector<std::string>{std::string("6:") + c.line};
            EXPECT_EQ(lines, expected);
        }
    }
}

TEST_F(BusTest, FailedReadLeavesTheCallersByte)
{
    bus.results = {-5};
    std::uint8_t v = 0x3c;
    EXPECT_EQ(h()->dmd_get_reg(h(), 0xb2, &v), -8);
    EXPECT_EQ(v, 0x3c);
}

TEST_F(BusTest, MicrocodeBlockIsRegisterThenData)
{
    // The register byte leads the data in a single message, and a length of 0 sends the register
    // alone.
    const std::uint8_t data[4] = {0xde, 0xad, 0xbe, 0xef};
    EXPECT_EQ(h()->write_fw(h(), 0xb0, data, 4), 0);
    EXPECT_EQ(h()->write_fw(h(), 0xb0, data, 0), 0);
    const std::vector<std::vector<RecordedMsg>> expected = {
        {{k_demod, 0, {0xb0, 0xde, 0xad, 0xbe, 0xef}}},
        {{k_demod, 0, {0xb0}}},
    };
    EXPECT_EQ(bus.transfers, expected);
}

TEST_F(BusTest, MicrocodeBlockWithoutMemory)
{
    const std::uint8_t data[2] = {1, 2};
    for (int level : {0, 1}) {
        debug.store(level);
        lines.clear();
        // The next allocation fails, so -10 comes back before any transfer is made; at debug level
        // 1 one line says so.
        orv7::kernel::fail_next_allocations(1);
        EXPECT_EQ(h()->write_fw(h(), 0xb0, data, 2), -10);
        EXPECT_TRUE(bus.transfers.empty());
        const std::vector<std::string> expected =
            level == 0 ? std::vector<std::string>{} : std::vector<std::string>{"6:ORV7: Unable to kmalloc\n"};
        EXPECT_EQ(lines, expected);
    }
}

// A second record with its own adapter: its handle's writes reach only that adapter and leave the
// fixture's bus empty.
TEST_F(BusTest, EachDeviceReachesItsOwnBus)
{
    RecordingI2c other_bus;
    orv7_state other{};
    other.i2c = other_bus.adapter();
    vx_fe_dmd_qz7k_config_default(&other.handle);
    other.handle.dmd_set_reg(&other.handle, 0x01, 0x02);
    EXPECT_TRUE(bus.transfers.empty());
    EXPECT_EQ(other_bus.transfers.size(), 1u);
}

}  // namespace
