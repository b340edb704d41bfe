// The i2c-dev backend through its system-call seam, with a fake /dev/i2c-fake0 in front of the simulated
// chip: each kind of transfer the driver makes goes out as one I2C_RDWR with exactly its messages, the
// kernel's errors come back as a failed transfer, and what cannot be opened says what to do.
#include "host/bus/i2c_dev_bus.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter/orv7_drv.h"
#include "kernel/clock.h"
#include "tests/support/fake_linux_sys.h"

namespace orv7::test {
namespace {

constexpr std::uint16_t k_demod = 0x69;
constexpr std::uint16_t k_tuner = 0x21;
constexpr std::uint16_t k_rd = I2C_M_RD;

using Transfers = std::vector<std::vector<RecordedMsg>>;

class I2cDevBusTest : public ::testing::Test {
protected:
    I2cDevBusTest() : scope(std::make_shared<kernel::VirtualClock>()), me(scope.get())
    {
        state.i2c = bus.adapter();
        vx_fe_dmd_qz7k_config_default(&state.handle);
    }
    vx_fe_qz7k_handle* h() { return &state.handle; }

    kernel::ScopedClock scope;
    kernel::Clock::Participant me;
    std::shared_ptr<sim::Qz7000> chip = std::make_shared<sim::Qz7000>();
    FakeI2cDev dev{chip};
    host::I2cDevBus bus{FakeI2cDev::k_path};
    orv7_state state{};
};

TEST_F(I2cDevBusTest, EachTransferOfTheDriverIsOneRdwrWithExactlyItsMessages)
{
    std::vector<std::uint8_t> block(30);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(0x40 + i);
    std::vector<std::uint8_t> block_message = {0xb0};
    block_message.insert(block_message.end(), block.begin(), block.end());

    struct Case {
        const char* name;
        std::function<int(vx_fe_qz7k_handle*)> op;
        Transfers expected;
    };
    const Case cases[] = {
        {"demodulator register write",
         [](vx_fe_qz7k_handle* h) { return h->dmd_set_reg(h, 0x61, 0x11); },
         {{{k_demod, 0, {0x61, 0x11}}}}},
        // Reg 0x01 is the chip's revision, 0xa1.
        {"demodulator register read",
         [](vx_fe_qz7k_handle* h) {
             std::uint8_t v = 0;
             return h->dmd_get_reg(h, 0x01, &v) == 0 && v == 0xa1 ? 0 : -1;
         },
         {{{k_demod, 0, {0x01}}, {k_demod, k_rd, {0xa1}}}}},
        {"tuner register write behind the gate",
         [](vx_fe_qz7k_handle* h) { return h->tn_set_reg(h, 0x40, 0x13); },
         {{{k_demod, 0, {0x03, 0x11}}}, {{k_tuner, 0, {0x40, 0x13}}}}},
        // Tuner reg 0x15 resets to 0x6c.
        {"tuner register read behind the gate",
         [](vx_fe_qz7k_handle* h) {
             std::uint8_t v = 0;
             return h->tn_get_reg(h, 0x15, &v) == 0 && v == 0x6c ? 0 : -1;
         },
         {{{k_demod, 0, {0x03, 0x11}}}, {{k_tuner, 0, {0x15}}, {k_tuner, k_rd, {0x6c}}}}},
        // The port takes a block only while the microcontroller is held.
        {"microcode block write",
         [&block](vx_fe_qz7k_handle* h) {
             return h->dmd_set_reg(h, 0xb2, 0x01) | h->write_fw(h, 0xb0, block.data(), 30);
         },
         {{{k_demod, 0, {0xb2, 0x01}}}, {{k_demod, 0, block_message}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev.clear_transfers();
        EXPECT_EQ(c.op(h()), 0);
        EXPECT_EQ(dev.transfers(), c.expected);
    }
    EXPECT_EQ(chip->state().microcode_bytes, 30u);
    EXPECT_TRUE(chip->log().empty()) << chip->log().to_string();
}

TEST_F(I2cDevBusTest, TheKernelsErrorsReachTheDriverAsAFailedTransfer)
{
    struct Case {
        int error;
        const char* meaning;
    };
    for (const Case c : {Case{EREMOTEIO, "NACK"}, Case{ENXIO, "NACK of the address"}, Case{ETIMEDOUT, "bus stuck"},
                         Case{EAGAIN, "arbitration lost"}}) {
        SCOPED_TRACE(c.meaning);
        std::uint8_t out = 0x01, in = 0;
        struct i2c_msg msgs[2] = {{k_demod, 0, 1, &out}, {k_demod, I2C_M_RD, 1, &in}};
        dev.fail_next_transfer(c.error);
        EXPECT_EQ(i2c_transfer(bus.adapter(), msgs, 2), -c.error);

        // The register callbacks answer the library's bus failure and leave the byte alone.
        std::uint8_t value = 0x5a;
        dev.fail_next_transfer(c.error);
        EXPECT_EQ(h()->dmd_get_reg(h(), 0x01, &value), VX_FE_ERR_BUS);
        EXPECT_EQ(value, 0x5a);
        dev.fail_next_transfer(c.error);
        EXPECT_EQ(h()->dmd_set_reg(h(), 0x61, 0x11), VX_FE_ERR_BUS);
        // The next transfer goes through again.
        EXPECT_EQ(h()->dmd_get_reg(h(), 0x01, &value), 0);
        EXPECT_EQ(value, 0xa1);
    }
}

TEST_F(I2cDevBusTest, AChipThatDoesNotAcknowledgeIsAFailedTransfer)
{
    // The tuner answers only behind the gate: without it the chip does not acknowledge (ENXIO).
    std::uint8_t out[2] = {0x40, 0x13};
    struct i2c_msg msg = {k_tuner, 0, 2, out};
    EXPECT_EQ(i2c_transfer(bus.adapter(), &msg, 1), -ENXIO);
}

class I2cDevOpenTest : public ::testing::Test {
protected:
    std::string open_error(const std::string& path)
    {
        try {
            host::I2cDevBus bus(path);
        } catch (const host::BusOpenError& e) {
            return e.what();
        }
        return "";
    }

    std::shared_ptr<sim::Qz7000> chip = std::make_shared<sim::Qz7000>();
    FakeI2cDev dev{chip};
};

TEST_F(I2cDevOpenTest, TheDescriptorLivesAsLongAsTheBus)
{
    {
        host::I2cDevBus bus(FakeI2cDev::k_path);
        EXPECT_EQ(dev.open_descriptors(), 1);
    }
    EXPECT_EQ(dev.open_descriptors(), 0);
}

TEST_F(I2cDevOpenTest, AnAdapterWithoutPlainI2cIsRefused)
{
    dev.set_funcs(I2C_FUNC_SMBUS_BYTE_DATA);  // SMBus only: no repeated start for a register read
    EXPECT_NE(open_error(FakeI2cDev::k_path).find("cannot do plain I2C transfers with repeated starts"),
              std::string::npos);
    EXPECT_EQ(dev.open_descriptors(), 0);
    EXPECT_TRUE(dev.transfers().empty());
}

TEST_F(I2cDevOpenTest, WhatCannotBeOpenedSaysWhatToDo)
{
    struct Case {
        int error;
        const char* says;
    };
    for (const Case c : {Case{ENOENT, "does not exist: load the i2c-dev module ('sudo modprobe i2c-dev')"},
                         Case{EACCES, "no permission to open '/dev/i2c-fake0': join the group"},
                         Case{EPERM, "no permission to open"}, Case{EBUSY, "is busy: another program"},
                         Case{ENODEV, "has no adapter behind it"}, Case{EIO, "cannot open '/dev/i2c-fake0': "}}) {
        SCOPED_TRACE(c.says);
        dev.set_open_error(c.error);
        EXPECT_NE(open_error(FakeI2cDev::k_path).find(c.says), std::string::npos) << open_error(FakeI2cDev::k_path);
    }
}

TEST_F(I2cDevOpenTest, RealPathsThatAreNoBus)
{
    // These go to the real system calls.
    if (!std::filesystem::exists("/dev/i2c-99")) {
        EXPECT_NE(open_error("/dev/i2c-99").find("'/dev/i2c-99' does not exist: load the i2c-dev module"),
                  std::string::npos);
    }
    EXPECT_NE(open_error("/dev/null").find("'/dev/null' is not an I2C bus device"), std::string::npos);
}

}  // namespace
}  // namespace orv7::test
