#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "chip/vx_fe_qz7000_internal.h"
#include "tests/support/chip_fixture.h"

namespace {

using namespace orv7::test;

class Tuner : public ChipTest {
protected:
    Tuner() { handle.tn_xtal_khz = 27000; }

    // The VCO settles in the band that setting A asked for (reg 0x83 bits 6:4 equal to reg 0x27's),
    // or in another one, which makes the tuner fall back to setting B.
    void vco_settles_for(bool setting_a, std::uint8_t band_a)
    {
        bus.set(Dev::tuner, 0x83, setting_a ? band_a : static_cast<std::uint8_t>(band_a ^ 0x70));
    }
};

TEST_F(Tuner, PllSequenceFor1000MHzWithSettingA)
{
    bus.script(Dev::tuner, 0x42, {0x20, 0x10});  // the second calibration measures lower: keep the first
    bus.set(Dev::tuner, 0x83, 0x10);
    bus.preset(Dev::tuner, 0x2d, 0x5c);
    bus.preset(Dev::tuner, 0x2e, 0xa3);
    handle.tn_freq_mhz = 1000;
    EXPECT_EQ(_vx_fe_tn_set_pll_freq_qz7000(h()), 0);

    // NA = 1000 * 3 - 1024 = 1976, NB = 1000 * 4 - 1024 = 2976; with divider 3 the PLL runs from the
    // 18 MHz comparison clock: Nh = (2000 - 1024) / 2 = 0x1e8.
    const std::vector<Access> expected = {
        tw(0x36, 0x13), tw(0x31, 0x00), tw(0x2c, 0x02), tw(0x27, 0x13), tw(0x28, 0xdc), tw(0x29, 0x45), tw(0x2a, 0xd0),
        tw(0x2f, 0xf5), tw(0x30, 0x05), tw(0x08, 0x1f), tw(0x08, 0x3f), tw(0x09, 0x20), tw(0x09, 0x00), tw(0x3e, 0x11),
        tw(0x08, 0x2f), tw(0x08, 0x3f), tw(0x09, 0x10), tw(0x09, 0x00), tr(0x42, 0x20), tw(0x3e, 0x10), tw(0x08, 0x2f),
        tw(0x08, 0x3f), tw(0x09, 0x10), tw(0x09, 0x00), tr(0x42, 0x10), tw(0x3e, 0x11), tr(0x2d, 0x5c), tw(0x2d, 0x5c),
        tr(0x2e, 0xa3), tw(0x2e, 0xa3), tr(0x27, 0x13), tr(0x83, 0x10), tw(0x36, 0x0a), tw(0x27, 0x91), tw(0x28, 0xe8),
        tw(0x29, 0x80), tw(0x31, 0x03), tw(0x3b, 0xce),
    };
    EXPECT_EQ(bus.log(), expected);
    EXPECT_EQ(handle.tn_pll_freq_khz, 1000000u);
}

TEST_F(Tuner, CalibrationKeepsTheSecondSettingUnlessItMeasuresLower)
{
    handle.tn_freq_mhz = 1200;
    bus.script(Dev::tuner, 0x42, {0x10, 0x10});
    _vx_fe_tn_set_pll_freq_qz7000(h());
    EXPECT_EQ(bus.value(Dev::tuner, 0x3e), 0x10);
}

// Every divider row, at its edges, with both the A and the B setting: the final PLL word, the
// comparison clock for dividers 3 and 6, the VCO setting for divider 3, and the programmed frequency.
TEST_F(Tuner, PllProgramsEveryRowExactlyWithBothSettings)
{
    struct Setting {
        std::uint32_t div;
        std::uint8_t r27, r28;
    };
    struct Row {
        std::uint32_t f_mhz;
        Setting a, b;
    };
    // Worked out from LO = ref x 2 x (Nh + 512) / K / div with ref 27000 kHz.
    const Row rows[] = {
        {2150, {2, 0x86, 0x66}, {2, 0x86, 0x66}}, {1550, {2, 0x84, 0x0e}, {2, 0x84, 0x0e}},
        {1549, {3, 0x94, 0x0d}, {2, 0x84, 0x0d}}, {1380, {3, 0x93, 0x64}, {2, 0x83, 0x64}},
        {1379, {3, 0x93, 0x63}, {3, 0x93, 0x63}}, {1070, {3, 0x92, 0x2e}, {3, 0x92, 0x2e}},
        {1069, {3, 0x92, 0x2d}, {4, 0xc6, 0x5a}}, {1000, {3, 0x91, 0xe8}, {4, 0xc5, 0xd0}},
        {999, {4, 0xc5, 0xce}, {4, 0xc5, 0xce}},  {950, {4, 0xc5, 0x6c}, {4, 0xc5, 0x6c}},
        {775, {4, 0xc4, 0x0e}, {4, 0xc4, 0x0e}},  {774, {6, 0xb4, 0x0c}, {4, 0xc4, 0x0c}},
        {700, {6, 0xb3, 0x78}, {4, 0xc3, 0x78}},  {699, {6, 0xb3, 0x76}, {6, 0xb3, 0x76}},
        {520, {6, 0xb2, 0x10}, {6, 0xb2, 0x10}},  {519, {8, 0xe6, 0x1c}, {8, 0xe6, 0x1c}},
    };
    for (const Row& row : rows)
        for (bool setting_a : {true, false}) {
            SCOPED_TRACE(::testing::Message() << row.f_mhz << " MHz, setting " << (setting_a ? 'A' : 'B'));
            const Setting& s = setting_a ? row.a : row.b;
            bus.clear();
            vco_settles_for(setting_a, static_cast<std::uint8_t>(row.a.r27 & 0x70));
            handle.tn_freq_mhz = row.f_mhz;
            _vx_fe_tn_set_pll_freq_qz7000(h());
            EXPECT_EQ(last_write(bus, Dev::tuner, 0x27), s.r27);
            EXPECT_EQ(last_write(bus, Dev::tuner, 0x28), s.r28);
            EXPECT_EQ(last_write(bus, Dev::tuner, 0x36), (s.div == 3 || s.div == 6) ? 0x0a : 0x13);
            EXPECT_EQ(last_write(bus, Dev::tuner, 0x3b), s.div == 3 ? 0xce : 0x8a);
            EXPECT_EQ(handle.tn_pll_freq_khz, row.f_mhz * 1000);
        }
}

TEST_F(Tuner, BasebandFilterCodes)
{
    struct Case {
        std::uint32_t sym_rate_ksps, extra_khz;
        std::uint8_t code;
    };
    const Case cases[] = {{27500, 0, 19}, {10000, 0, 8},   {45000, 0, 30},    {7777, 0, 6},       {7778, 0, 7},
                          {0, 0, 6},      {1000, 3000, 6}, {27500, 3000, 22}, {45000, 100000, 43}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sym_rate_ksps << " kSym/s + " << c.extra_khz << " kHz");
        bus.clear();
        handle.tn_sym_rate_ksps = c.sym_rate_ksps;
        handle.tn_lpf_extra_khz = c.extra_khz;
        EXPECT_EQ(_vx_fe_tn_set_bb_qz7000(h()), 0);
        EXPECT_EQ(bus.log(), (std::vector<Access>{tw(0x40, c.code)}));
    }
}

// The slot rounds to the nearest MHz, keeps the extra filter width, and strobes reg 0x00 at the end.
TEST_F(Tuner, SetFrequencyRoundsToTheNearestMHz)
{
    struct Case {
        std::uint32_t khz, mhz;
    };
    for (const Case c : {Case{1549500, 1550}, Case{1549499, 1549}, Case{950000, 950}, Case{2150499, 2150}}) {
        SCOPED_TRACE(c.khz);
        bus.clear();
        EXPECT_EQ(vx_fe_tn_set_freq_qz7000(h(), c.khz, 27500, 3000), 0);
        EXPECT_EQ(handle.tn_freq_mhz, c.mhz);
        EXPECT_EQ(handle.tn_sym_rate_ksps, 27500u);
        EXPECT_EQ(handle.tn_lpf_extra_khz, 3000u);
        ASSERT_GE(bus.log().size(), 3u);
        EXPECT_EQ(bus.log()[bus.log().size() - 3], tw(0x40, 22));
        EXPECT_EQ(bus.log()[bus.log().size() - 2], tw(0x00, 0x01));
        EXPECT_EQ(bus.log().back(), tw(0x00, 0x00));
    }
}

TEST_F(Tuner, SetFrequencyHidesBusFailures)
{
    bus.fail_all(-8);
    EXPECT_EQ(vx_fe_tn_set_freq_qz7000(h(), 1200000, 27500, 0), 0);
    EXPECT_EQ(vx_fe_tn_set_tuner_qz7000(h(), 1200, 27500), -8);
}

TEST_F(Tuner, ReportsNoFrequencyError) { EXPECT_EQ(vx_fe_tn_get_tuner_freq_offset_qz7000(h()), 0); }

}  // namespace
