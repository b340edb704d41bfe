// The model's bus face: who answers at which address, the tuner gate, register reads with repeated
// start, multi-byte transfers, and the misuse the model logs instead of failing.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "kernel/clock.h"
#include "tests/sim/chip_io.h"

namespace orv7::test {
namespace {

using sim::Qz7000;

// Members are built in declaration order, so the virtual clock is installed before the chip; the
// log times checked below are that clock's.
class BusFace : public ::testing::Test {
protected:
    kernel::ScopedClock clock_{std::make_shared<kernel::VirtualClock>()};
    Qz7000 chip_;
};

TEST_F(BusFace, IdentificationRegistersAndTheHoldReadBack)
{
    EXPECT_EQ(dmd_r(chip_, 0x00), 0xe8);
    EXPECT_EQ(dmd_r(chip_, 0x01), 0xa1);
    EXPECT_EQ(dmd_r(chip_, 0x02), 0x00);
    // 0xc0 is the value read while released; a hold write replaces it.
    EXPECT_EQ(dmd_r(chip_, 0xb2), 0xc0);  // released: microcontroller clock and boot ROM ready
    dmd_w(chip_, 0xb2, 0x01);
    EXPECT_EQ(dmd_r(chip_, 0xb2), 0x01);  // held: exactly the hold bit
    // Written while held, so the soft-reset bit reads back on top of the 0xe8 identification value
    // and no misuse is logged.
    dmd_w(chip_, 0x00, 0x01);
    EXPECT_EQ(dmd_r(chip_, 0x00), 0xe9);
    dmd_w(chip_, 0x00, 0x00);
    dmd_w(chip_, 0xb2, 0x00);
    EXPECT_EQ(dmd_r(chip_, 0xb2), 0xc0);
    EXPECT_TRUE(chip_.log().empty()) << chip_.log().to_string();
}

TEST_F(BusFace, TheTunerAnswersOnlyInTheTransferAfterTheGate)
{
    // Reg 0x03 has not been written, so the tuner address is not acknowledged and the refusal is
    // logged once.
    EXPECT_EQ(write_reg(chip_, k_tuner, 0x40, 0x10), -ENXIO);
    ASSERT_EQ(chip_.log().entries().size(), 1u);
    EXPECT_NE(chip_.log().entries()[0].text.find("without the gate"), std::string::npos);
    chip_.log().clear();

    dmd_w(chip_, 0x03, 0x11);
    EXPECT_EQ(write_reg(chip_, k_tuner, 0x40, 0x10), 1);
    // The gate is spent by the first transfer, so this write never reaches the tuner register, as
    // the peek shows.
    EXPECT_EQ(write_reg(chip_, k_tuner, 0x40, 0x11), -ENXIO);  // the gate passed one transfer only
    EXPECT_EQ(chip_.peek_tuner(0x40), 0x10);

    // A register read is one combined transfer: it passes the gate as a whole.
    EXPECT_EQ(tn_r(chip_, 0x40), 0x10);
    // This one entry is the refused second write; the register write and read that tn_r sends
    // together added none.
    EXPECT_EQ(chip_.log().entries().size(), 1u);
}

TEST_F(BusFace, TheBoardStrapMovesTheTunerTo0x20)
{
    // Only this instance is strapped; the fixture's chip keeps the default address, as its reg
    // 0x29 bit 7 shows at the end.
    Qz7000 strapped(nullptr, {.tuner_strap = true});
    EXPECT_EQ(dmd_r(strapped, 0x29) & 0x80, 0x80);
    EXPECT_EQ(tn_w(strapped, 0x40, 0x12, 0x20), 1);
    EXPECT_EQ(strapped.peek_tuner(0x40), 0x12);
    EXPECT_TRUE(strapped.log().empty());
    // The unstrapped tuner address is refused on a strapped chip, and the log entry names the
    // strap as the reason.
    EXPECT_EQ(tn_w(strapped, 0x40, 0x13, 0x21), -ENXIO);
    ASSERT_EQ(strapped.log().entries().size(), 1u);
    EXPECT_NE(strapped.log().entries()[0].text.find("strap"), std::string::npos);
    EXPECT_EQ(dmd_r(chip_, 0x29) & 0x80, 0x00);
}

TEST_F(BusFace, NoOtherAddressIsAcknowledged)
{
    // 0x20 is refused too, because the fixture chip is not strapped.
    for (const std::uint16_t addr : {0x00, 0x20, 0x50, 0x68, 0x6a, 0x7f}) {
        SCOPED_TRACE(addr);
        EXPECT_EQ(write_reg(chip_, addr, 0x00, 0x00), -ENXIO);
    }
    // One log entry for each refused address.
    EXPECT_EQ(chip_.log().entries().size(), 6u);
}

TEST_F(BusFace, MultiByteWritesAndReadsStepThroughRegisters)
{
    // The data bytes step through consecutive registers. The return value 1 counts messages, not
    // bytes; read_regs sends two messages and so gets 2.
    ASSERT_EQ(write_regs(chip_, k_demod, 0x61, {0xab, 0x02}), 1);
    EXPECT_EQ(chip_.peek_demod(0x61), 0xab);
    EXPECT_EQ(chip_.peek_demod(0x62), 0x02);
    std::uint8_t out[3] = {};
    ASSERT_EQ(read_regs(chip_, k_demod, 0x00, out, 3), 2);
    EXPECT_EQ(out[0], 0xe8);
    EXPECT_EQ(out[1], 0xa1);
    EXPECT_EQ(out[2], 0x00);
    // A read without a register write continues where the last one left off.
    std::uint8_t next = 0xff;
    struct i2c_msg m = {k_demod, I2C_M_RD, 1, &next};
    ASSERT_EQ(chip_.transfer(&m, 1), 1);
    EXPECT_EQ(next, chip_.peek_demod(0x03));
    EXPECT_TRUE(chip_.log().empty()) << chip_.log().to_string();
}

TEST_F(BusFace, MisuseIsLoggedWithItsTimeAndNeverFatal)
{
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* expect;
    };
    const Case cases[] = {
        {"undefined write", [&] { dmd_w(chip_, 0x98, 0x80); }, "undefined demodulator register 0x98"},
        {"undefined read", [&] { dmd_r(chip_, 0x9c); }, "read of undefined demodulator register 0x9c"},
        {"read-only write", [&] { dmd_w(chip_, 0x0d, 0xff); }, "read-only demodulator register 0x0d (lock bits)"},
        {"undefined tuner", [&] { tn_w(chip_, 0xf0, 0x01); }, "undefined tuner register 0xf0"},
        {"microcode read", [&] { dmd_r(chip_, 0xb0); }, "reg 0xb0 (microcode port): the port is write-only"},
        {"microcode unheld", [&] { dmd_w(chip_, 0xb0, 0x12); }, "while the microcontroller runs"},
        {"soft reset unheld", [&] { dmd_w(chip_, 0x00, 0x01); }, "not held"},
        {"clock generator", [&] { tn_w(chip_, 0x16, 0x5c); },
         "tuner reg 0x16 (clock generator N) = 0x5c written while the clock generator runs"},
        {"filter range", [&] { tn_w(chip_, 0x40, 0x05); },
         "tuner reg 0x40 (baseband filter) = 5: the filter spans 6 to 43 MHz"},
        {"gate value", [&] { dmd_w(chip_, 0x03, 0x10); }, "reg 0x03 (tuner gate) = 0x10: the gate opens with 0x11"},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty log and moves the clock 7 ms on, so a stale or mistimed
        // entry cannot match the expected text and time.
        SCOPED_TRACE(c.what);
        chip_.log().clear();
        orv7::kernel::clock().sleep_for(std::chrono::milliseconds(7));
        c.act();
        const auto entries = chip_.log().entries();
        ASSERT_EQ(entries.size(), 1u) << chip_.log().to_string();
        EXPECT_NE(entries[0].text.find(c.expect), std::string::npos) << entries[0].text;
        EXPECT_EQ(entries[0].time, orv7::kernel::clock().now());
    }
}

TEST_F(BusFace, TheLogKeepsItsFirstEntriesAndCountsTheRest)
{
    // Each write to undefined reg 0x98 logs one entry. The first k_capacity are kept, the 5 beyond
    // them are only counted, and clear() resets that count too.
    for (std::size_t i = 0; i < sim::ModelLog::k_capacity + 5; ++i)
        dmd_w(chip_, 0x98, 0x00);
    EXPECT_EQ(chip_.log().entries().size(), sim::ModelLog::k_capacity);
    EXPECT_EQ(chip_.log().dropped(), 5u);
    EXPECT_NE(chip_.log().to_string().find("... and 5 more"), std::string::npos);
    chip_.log().clear();
    EXPECT_TRUE(chip_.log().empty());
    EXPECT_EQ(chip_.log().dropped(), 0u);
}

TEST_F(BusFace, UnsupportedMessageFlagsAreRefused)
{
    std::uint8_t b = 0;
    // I2C_M_RECV_LEN is refused with -EOPNOTSUPP, and a null message array with -EINVAL; the model
    // logs rather than fails.
    struct i2c_msg m = {k_demod, I2C_M_RD | I2C_M_RECV_LEN, 1, &b};
    EXPECT_EQ(chip_.transfer(&m, 1), -EOPNOTSUPP);
    EXPECT_EQ(chip_.transfer(nullptr, 1), -EINVAL);
    EXPECT_FALSE(chip_.log().empty());
}

}  // namespace
}  // namespace orv7::test
