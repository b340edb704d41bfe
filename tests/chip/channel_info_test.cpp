/*
 * Checks lock detection and channel-parameter decoding for DVB-S2 and DVB-S against a simulated
 * bus. Each case presets a few status registers, decodes them, and compares the exact reads made
 * as well as the result. The decoded items are the lock state, code rate, modulation, roll-off,
 * pilot and spectrum. The mode stored on the handle picks which registers are read, except in the
 * code-rate helper, which follows its argument.
 */
#include <gtest/gtest.h>

#include <vector>

#include "chip/vx_fe_qz7000_internal.h"
#include "tests/support/chip_fixture.h"

namespace {

using namespace orv7::test;

using ChannelInfo = ChipTest;

TEST_F(ChannelInfo, PureLockNeedsAnOutPointer)
{
    // A null out pointer returns -3 before any bus access.
    EXPECT_EQ(vx_fe_dmd_qz7k_get_pure_lock(h(), nullptr), -3);
    EXPECT_TRUE(bus.log().empty());
}

TEST_F(ChannelInfo, PureLockBits)
{
    struct Case {
        const char* name;
        std::uint32_t mode;
        std::uint8_t rd1, r0d;
        vx_fe_lock_state state;
        std::vector<Access> reads;
    };
    // DVB-S2 reads only reg 0x0d: 0x8f locks, while clearing bit 7 (0x0f) or bit 0 (0xfe) does
    // not. DVB-S reads reg 0xd1 first; 0x03 and 0x05 stop there as unlocked, and only past that
    // gate does reg 0x0d decide. Any mode other than DVB-S2 takes the DVB-S path.
    const Case cases[] = {
        {"S2 all bits", VX_FE_MODE_DVBS2, 0x00, 0x8f, VX_FE_LOCKED, {dr(0x0d, 0x8f)}},
        {"S2 bit 7 missing", VX_FE_MODE_DVBS2, 0x07, 0x0f, VX_FE_UNLOCKED, {dr(0x0d, 0x0f)}},
        {"S2 bit 0 missing", VX_FE_MODE_DVBS2, 0x07, 0xfe, VX_FE_UNLOCKED, {dr(0x0d, 0xfe)}},
        {"S locked", VX_FE_MODE_DVBS, 0x07, 0x07, VX_FE_LOCKED, {dr(0xd1, 0x07), dr(0x0d, 0x07)}},
        {"S Viterbi not locked", VX_FE_MODE_DVBS, 0x03, 0xff, VX_FE_UNLOCKED, {dr(0xd1, 0x03)}},
        {"S front end not locked", VX_FE_MODE_DVBS, 0xff, 0x06, VX_FE_UNLOCKED, {dr(0xd1, 0xff), dr(0x0d, 0x06)}},
        {"any other mode is S", VX_FE_MODE_AUTO, 0x05, 0xff, VX_FE_UNLOCKED, {dr(0xd1, 0x05)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bus.clear();
        handle.delivery_current = c.mode;
        bus.set(Dev::dmd, 0xd1, c.rd1);
        bus.set(Dev::dmd, 0x0d, c.r0d);
        // Starts at 0 so each expected state must come from the call.
        vx_fe_lock_state state = 0;
        EXPECT_EQ(vx_fe_dmd_qz7k_get_pure_lock(h(), &state), 0);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(bus.log(), c.reads);
    }
}

TEST_F(ChannelInfo, DvbS2Decoding)
{
    handle.delivery_current = VX_FE_MODE_DVBS2;
    // Code field of reg 0x7e bits 3:0 to code rate.
    const vx_fe_code_rate rates[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 0, 0, 0, 0, 0};
    for (std::uint8_t code = 0; code < 16; ++code) {
        SCOPED_TRACE(int(code));
        bus.set(Dev::dmd, 0x7e, code);
        vx_fe_qz7k_channel_info info{};
        EXPECT_EQ(vx_fe_dmd_qz7k_get_channel_info(h(), &info), 0);
        EXPECT_EQ(info.code_rate, rates[code]);
    }

    struct Case {
        std::uint8_t r7e, r89, rf2;
        vx_fe_qz7k_channel_info info;
    };
    // In these rows, bits 7:6 of reg 0x7e pick the modulation and its low nibble picks the code
    // rate through the table above. Bit 7 of reg 0x89 gives the pilot. Reg 0xf2 values 0, 1 and 2
    // give the roll-off, and 0xff leaves it undefined. The mode is 0x41 in every row.
    const Case cases[] = {
        {0x00,
         0x00,
         0x00,
         {0x41, VX_FE_MOD_QPSK, VX_FE_ROLLOFF_35, VX_FE_CR_1_4, VX_FE_PILOT_OFF, VX_FE_SPECTRUM_NORMAL}},
        {0x65,
         0x80,
         0x01,
         {0x41, VX_FE_MOD_8PSK, VX_FE_ROLLOFF_25, VX_FE_CR_2_3, VX_FE_PILOT_ON, VX_FE_SPECTRUM_INVERTED}},
        {0x89,
         0x7f,
         0x02,
         {0x41, VX_FE_MOD_16APSK, VX_FE_ROLLOFF_20, VX_FE_CR_8_9, VX_FE_PILOT_OFF, VX_FE_SPECTRUM_NORMAL}},
        {0xea,
         0xff,
         0xff,
         {0x41, VX_FE_MOD_32APSK, VX_FE_ROLLOFF_UNDEF, VX_FE_CR_9_10, VX_FE_PILOT_ON, VX_FE_SPECTRUM_INVERTED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.r7e));
        bus.clear();
        bus.set(Dev::dmd, 0x7e, c.r7e);
        bus.set(Dev::dmd, 0x89, c.r89);
        bus.set(Dev::dmd, 0xf2, c.rf2);
        vx_fe_qz7k_channel_info info{};
        vx_fe_dmd_qz7k_get_channel_info(h(), &info);
        EXPECT_EQ(info.mode, c.info.mode);
        EXPECT_EQ(info.modulation, c.info.modulation);
        EXPECT_EQ(info.rolloff, c.info.rolloff);
        EXPECT_EQ(info.code_rate, c.info.code_rate);
        EXPECT_EQ(info.pilot, c.info.pilot);
        EXPECT_EQ(info.spectrum, c.info.spectrum);
        // Exactly these three reads, in this order, for every row.
        EXPECT_EQ(bus.log(), (std::vector<Access>{dr(0x7e, c.r7e), dr(0x89, c.r89), dr(0xf2, c.rf2)}));
    }
}

TEST_F(ChannelInfo, DvbSDecoding)
{
    handle.delivery_current = VX_FE_MODE_DVBS;
    // Viterbi rate field of reg 0xe6 bits 7:5.
    const vx_fe_code_rate rates[8] = {VX_FE_CR_7_8, VX_FE_CR_5_6,   VX_FE_CR_3_4,   VX_FE_CR_2_3,
                                      VX_FE_CR_1_2, VX_FE_CR_UNDEF, VX_FE_CR_UNDEF, VX_FE_CR_UNDEF};
    for (std::uint8_t code = 0; code < 8; ++code) {
        SCOPED_TRACE(int(code));
        bus.clear();
        // Bits 4:0 are all set to show they do not leak into the rate.
        const std::uint8_t re6 = static_cast<std::uint8_t>(code << 5 | 0x1f);
        // 0x04 and 0xfb differ only in bit 2, so the spectrum follows bit 2 of reg 0xe0 alone.
        const std::uint8_t re0 = code & 1 ? 0x04 : 0xfb;
        bus.set(Dev::dmd, 0xe6, re6);
        bus.set(Dev::dmd, 0xe0, re0);
        vx_fe_qz7k_channel_info info{};
        vx_fe_dmd_qz7k_get_channel_info(h(), &info);
        // For DVB-S every code gives mode 0x40, QPSK, no pilot and roll-off 0.35.
        EXPECT_EQ(info.mode, 0x40u);
        EXPECT_EQ(info.modulation, VX_FE_MOD_QPSK);
        EXPECT_EQ(info.code_rate, rates[code]);
        EXPECT_EQ(info.pilot, VX_FE_PILOT_OFF);
        EXPECT_EQ(info.rolloff, VX_FE_ROLLOFF_35);
        EXPECT_EQ(info.spectrum, code & 1 ? VX_FE_SPECTRUM_INVERTED : VX_FE_SPECTRUM_NORMAL);
        EXPECT_EQ(bus.log(), (std::vector<Access>{dr(0xe6, re6), dr(0xe0, re0)}));
    }
}

// The code rate alone follows the mode argument, not the handle, and touches nothing else.
TEST_F(ChannelInfo, FecFollowsTheModeArgument)
{
    handle.delivery_current = VX_FE_MODE_DVBS;
    bus.set(Dev::dmd, 0x7e, 0x09);
    bus.set(Dev::dmd, 0xe6, 0x00);
    // The other fields are seeded to show that get_fec changes only code_rate.
    vx_fe_bs_tp tp{1234000, 27500, VX_FE_MODE_AUTO, 0};
    // The DVB-S2 argument makes it read reg 0x7e despite the handle saying DVB-S; code 9 is 8/9.
    _vx_fe_dmd_qz7k_get_fec(h(), &tp, VX_FE_MODE_DVBS2);
    EXPECT_EQ(tp.code_rate, VX_FE_CR_8_9);
    // Bits 7:5 of reg 0xe6 being 0 give 7/8.
    _vx_fe_dmd_qz7k_get_fec(h(), &tp, VX_FE_MODE_DVBS);
    EXPECT_EQ(tp.code_rate, VX_FE_CR_7_8);
    EXPECT_EQ(tp.freq_khz, 1234000u);
    EXPECT_EQ(tp.mode, VX_FE_MODE_AUTO);
    EXPECT_EQ(bus.log(), (std::vector<Access>{dr(0x7e, 0x09), dr(0xe6, 0x00)}));
}

}  // namespace
