// LNB supply, 13/18 V and the continuous tone: the exact traffic of regs 0xa1 and 0xa2 for every
// board wiring and every wanted state.
#include <gtest/gtest.h>

#include <vector>

#include "chip/vx_fe_qz7000_internal.h"
#include "tests/support/chip_fixture.h"

namespace {

using namespace orv7::test;

class SetLnb : public ChipTest {
protected:
    // Runs one call with regs 0xa1 and 0xa2 reading a1_in and a2_in: both are read, then 0xa2 and
    // 0xa1 written in this order.
    void expect_traffic(std::uint32_t supply, std::uint32_t tone, std::uint32_t volt18, std::uint32_t envelope,
                        std::uint8_t a1_in, std::uint8_t a2_in, std::uint8_t a2_out, std::uint8_t a1_out)
    {
        bus.clear();
        bus.preset(Dev::dmd, 0xa1, a1_in);
        bus.preset(Dev::dmd, 0xa2, a2_in);
        EXPECT_EQ(vx_fe_dmd_qz7k_set_LNB(h(), supply, tone, volt18, envelope), 0);
        const std::vector<Access> expected = {dr(0xa1, a1_in), dr(0xa2, a2_in), dw(0xa2, a2_out), dw(0xa1, a1_out)};
        EXPECT_EQ(bus.log(), expected);
    }
};

enum class Want { on13, on18, off };

struct WiringCase {
    std::uint32_t en_pol, vsel_pol, vsel_off_level;
    Want want;
    std::uint8_t from_00;  // reg 0xa2 written when it read 0x00 ...
    std::uint8_t from_ff;  // ... and when it read 0xff (bits 4:2 kept, bit 5 cleared)
};

// Bits 1:0 by the wiring (bit 1 the supply line, bit 0 the select line); bits 7:6 are the idle
// pattern 10 because no tone is asked for, bit 5 is 0 for envelope 0.
constexpr WiringCase k_wiring[] = {
    {0, 0, 0, Want::on13, 0x80, 0x9c},
    {0, 0, 0, Want::on18, 0x81, 0x9d},
    {0, 0, 0, Want::off, 0x82, 0x9e},
    {0, 0, 1, Want::on13, 0x80, 0x9c},
    {0, 0, 1, Want::on18, 0x81, 0x9d},
    {0, 0, 1, Want::off, 0x83, 0x9f},
    {0, 1, 0, Want::on13, 0x81, 0x9d},
    {0, 1, 0, Want::on18, 0x80, 0x9c},
    {0, 1, 0, Want::off, 0x82, 0x9e},
    // the defaults: 18 V is 00, 13 V is 01, off is 11
    {0, 1, 1, Want::on13, 0x81, 0x9d},
    {0, 1, 1, Want::on18, 0x80, 0x9c},
    {0, 1, 1, Want::off, 0x83, 0x9f},
    {1, 0, 0, Want::on13, 0x82, 0x9e},
    {1, 0, 0, Want::on18, 0x83, 0x9f},
    {1, 0, 0, Want::off, 0x80, 0x9c},
    {1, 0, 1, Want::on13, 0x82, 0x9e},
    {1, 0, 1, Want::on18, 0x83, 0x9f},
    {1, 0, 1, Want::off, 0x81, 0x9d},
    {1, 1, 0, Want::on13, 0x83, 0x9f},
    {1, 1, 0, Want::on18, 0x82, 0x9e},
    {1, 1, 0, Want::off, 0x80, 0x9c},
    {1, 1, 1, Want::on13, 0x83, 0x9f},
    {1, 1, 1, Want::on18, 0x82, 0x9e},
    {1, 1, 1, Want::off, 0x81, 0x9d},
};

TEST_F(SetLnb, EveryWiringDrivesTheSupplyAndSelectLines)
{
    for (const WiringCase& c : k_wiring) {
        SCOPED_TRACE(::testing::Message() << "en_pol " << c.en_pol << " vsel_pol " << c.vsel_pol << " off_level "
                                          << c.vsel_off_level << " want " << static_cast<int>(c.want));
        handle.lnb_en_pol = c.en_pol;
        handle.lnb_vsel_pol = c.vsel_pol;
        handle.lnb_vsel_off_level = c.vsel_off_level;
        const std::uint32_t supply = c.want == Want::off ? 0 : 1;
        const std::uint32_t volt18 = c.want == Want::on18 ? 1 : 0;
        // Switching the supply off also stops the block's function (reg 0xa1 bit 6).
        const std::uint8_t a1_out = c.want == Want::off ? 0x40 : 0x00;
        expect_traffic(supply, 0, volt18, 0, 0x00, 0x00, c.from_00, a1_out);
        expect_traffic(supply, 0, volt18, 0, 0x00, 0xff, c.from_ff, a1_out);
    }
}

TEST_F(SetLnb, NonzeroVolt18MeansEighteenVolts)
{
    // With the default wiring 18 V is select line 0.
    expect_traffic(1, 0, 5, 0, 0x00, 0x01, 0x80, 0x00);
}

struct ToneCase {
    const char* name;
    std::uint32_t idle_mode;
    std::uint32_t supply, tone, envelope;
    std::uint8_t a1_in, a2_in, a2_out, a1_out;
};

// Default wiring (supply on at 18 V: bits 1:0 = 00; off: 11). Tone on makes reg 0xa1 bits 2:0 = 100
// with bits 6, 1 and 0 cleared and every other bit kept, and the output active (0xa2 bits 7:6 = 00).
constexpr ToneCase k_tone[] = {
    {"tone on from all ones", 0, 1, 1, 0, 0xff, 0xff, 0x1c, 0xbc},
    {"tone on clears stop and burst bits", 0, 1, 1, 0, 0x43, 0x00, 0x00, 0x04},
    {"tone on keeps bits 7 and 5:3", 0, 1, 1, 0, 0xb8, 0x00, 0x00, 0xbc},
    {"tone on ignores the idle pattern", 1, 1, 1, 0, 0x00, 0xc0, 0x00, 0x04},
    {"tone on with envelope", 0, 1, 1, 1, 0x00, 0x00, 0x20, 0x04},
    {"tone off idles 10, reg 0xa1 untouched", 0, 1, 0, 0, 0x44, 0x00, 0x80, 0x44},
    {"tone off idles 11 in the alternative mode", 1, 1, 0, 0, 0x04, 0x00, 0xc0, 0x04},
    {"tone value 2 is off", 0, 1, 2, 0, 0x04, 0x00, 0x80, 0x04},
    {"tone off with envelope", 0, 1, 0, 1, 0x00, 0x00, 0xa0, 0x00},
    {"envelope 2 clears bit 5 like 0", 0, 1, 0, 2, 0x00, 0x20, 0x80, 0x00},
    {"supply off: no tone, stop bit set", 0, 0, 1, 0, 0x04, 0x00, 0x83, 0x44},
    {"supply 2 is off", 0, 2, 1, 0, 0x04, 0x00, 0x83, 0x44},
    {"supply all ones is off", 0, 0xffffffff, 1, 0, 0x04, 0x00, 0x83, 0x44},
    {"supply off idles 11 in the alternative mode", 1, 0, 0, 0, 0x00, 0x00, 0xc3, 0x40},
    {"supply off with envelope, bits 4:2 kept", 0, 0, 0, 1, 0x00, 0x1c, 0xbf, 0x40},
};

TEST_F(SetLnb, ToneIdlePatternAndEnvelope)
{
    for (const ToneCase& c : k_tone) {
        SCOPED_TRACE(c.name);
        handle.tone_idle_mode = c.idle_mode;
        expect_traffic(c.supply, c.tone, 1, c.envelope, c.a1_in, c.a2_in, c.a2_out, c.a1_out);
    }
}

TEST_F(SetLnb, VoltageIsIgnoredWhileTheSupplyIsOff)
{
    expect_traffic(0, 0, 0, 0, 0x00, 0x00, 0x83, 0x40);
    expect_traffic(0, 0, 1, 0, 0x00, 0x00, 0x83, 0x40);
}

TEST_F(SetLnb, ReportsSuccessEvenWhenTheBusFails)
{
    // The registers hold the state; a failed read is taken as 0x00 and nothing is reported.
    bus.fail_all();
    EXPECT_EQ(vx_fe_dmd_qz7k_set_LNB(h(), 1, 1, 1, 0), 0);
    const std::vector<Access> expected = {dr(0xa1, 0x00), dr(0xa2, 0x00), dw(0xa2, 0x00), dw(0xa1, 0x04)};
    EXPECT_EQ(bus.log(), expected);
}

}  // namespace
