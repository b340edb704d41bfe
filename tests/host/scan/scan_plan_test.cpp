// The quarters of a dish scan for LNB types of the catalogue: their equipment settings, IF ranges and
// the RF each stands for, and the way back from IF to RF.
#include "host/scan/scan_plan.h"

#include <gtest/gtest.h>

namespace orv7::host {
namespace {

struct Expected {
    Polarisation pol;
    Band band;
    fe_sec_voltage voltage;
    fe_sec_tone_mode tone;
    std::uint32_t if_min_mhz, if_max_mhz;
    std::uint32_t rf_min_khz, rf_max_khz;
};

void expect_quarters(const std::vector<ScanQuarter>& got, const std::vector<Expected>& want, unsigned sat)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].satellite, sat);
        EXPECT_EQ(got[i].setting.position, sat);
        EXPECT_EQ(got[i].setting.sw, SatSwitch::committed);
        EXPECT_EQ(got[i].polarisation, want[i].pol);
        EXPECT_EQ(got[i].band, want[i].band);
        EXPECT_EQ(got[i].setting.voltage, want[i].voltage);
        EXPECT_EQ(got[i].setting.tone, want[i].tone);
        EXPECT_EQ(got[i].range.if_min_mhz, want[i].if_min_mhz);
        EXPECT_EQ(got[i].range.if_max_mhz, want[i].if_max_mhz);
        EXPECT_EQ(got[i].rf_min_khz, want[i].rf_min_khz);
        EXPECT_EQ(got[i].rf_max_khz, want[i].rf_max_khz);
    }
}

constexpr auto H = Polarisation::horizontal;
constexpr auto V = Polarisation::vertical;
constexpr auto low = Band::low;
constexpr auto high = Band::high;

TEST(ScanPlan, FourQuartersOfATwoBandLnbMeetWithoutAGap)
{
    // EXTENDED: 10700 to 11700 MHz on 9750 MHz, 11700 to 12750 MHz on 10600 MHz. 11700 MHz is the low
    // band's (as tuning chooses it); the high band's IF starts at 1100 MHz to leave no gap.
    ScanPlanRequest r;
    r.lnb = find_lnb("EXTENDED");
    r.satellites = {1};
    expect_quarters(plan_scan(r),
                    {{H, low, SEC_VOLTAGE_18, SEC_TONE_OFF, 950, 1950, 10700000, 11700000},
                     {H, high, SEC_VOLTAGE_18, SEC_TONE_ON, 1100, 2150, 11700001, 12750000},
                     {V, low, SEC_VOLTAGE_13, SEC_TONE_OFF, 950, 1950, 10700000, 11700000},
                     {V, high, SEC_VOLTAGE_13, SEC_TONE_ON, 1100, 2150, 11700001, 12750000}},
                    1);
}

TEST(ScanPlan, TheOverlapOfTheBandsIsScannedOnce)
{
    // UNIVERSAL: 10800 to 11800 MHz on 9750 MHz, 11600 to 12700 MHz on 10600 MHz.
    ScanPlanRequest r;
    r.lnb = find_lnb("UNIVERSAL");
    r.polarisations = {V};
    expect_quarters(plan_scan(r),
                    {{V, low, SEC_VOLTAGE_13, SEC_TONE_OFF, 1050, 2050, 10800000, 11800000},
                     {V, high, SEC_VOLTAGE_13, SEC_TONE_ON, 1200, 2100, 11800001, 12700000}},
                    0);
}

TEST(ScanPlan, TheMarginWidensTheScannedRangeButNotTheQuartersOwn)
{
    // 45 MSym/s at roll-off 0.35 occupy 60.75 MHz: the scan reaches 30.375 MHz (31 whole MHz) past each
    // end, inside 950 to 2150 MHz, while each quarter still holds only its own RF.
    EXPECT_EQ(edge_margin_khz(45000000), 30375u);
    EXPECT_EQ(edge_margin_khz(27500000), 18563u);
    ScanPlanRequest r;
    r.lnb = find_lnb("UNIVERSAL");
    r.polarisations = {H};
    r.margin_khz = edge_margin_khz(45000000);
    expect_quarters(plan_scan(r),
                    {{H, low, SEC_VOLTAGE_18, SEC_TONE_OFF, 1019, 2081, 10800000, 11800000},
                     {H, high, SEC_VOLTAGE_18, SEC_TONE_ON, 1169, 2131, 11800001, 12700000}},
                    0);
    r.lnb = find_lnb("EXTENDED");
    r.rf_max_khz = 11765000;
    expect_quarters(plan_scan(r),
                    {{H, low, SEC_VOLTAGE_18, SEC_TONE_OFF, 950, 1981, 10700000, 11700000},
                     {H, high, SEC_VOLTAGE_18, SEC_TONE_ON, 1069, 1196, 11700001, 11765000}},
                    0);
}

TEST(ScanPlan, AnRfWindowNarrowsTheQuartersAndDropsTheEmptyOnes)
{
    ScanPlanRequest r;
    r.lnb = find_lnb("EXTENDED");
    r.polarisations = {H};
    r.rf_min_khz = 11000500;
    r.rf_max_khz = 11500000;
    r.sr_min_msps = 2;
    r.sr_max_msps = 30;
    const auto q = plan_scan(r);
    expect_quarters(q, {{H, low, SEC_VOLTAGE_18, SEC_TONE_OFF, 1250, 1750, 11000500, 11500000}}, 0);
    EXPECT_EQ(q[0].range.sr_min_msps, 2u);
    EXPECT_EQ(q[0].range.sr_max_msps, 30u);
    EXPECT_TRUE(quarter_holds(q[0], 11000500));
    EXPECT_FALSE(quarter_holds(q[0], 11000400));

    r.rf_min_khz = 13000000;
    r.rf_max_khz = std::nullopt;
    EXPECT_TRUE(plan_scan(r).empty());
}

TEST(ScanPlan, AnOscillatorAboveTheBandMirrorsIt)
{
    // C-BAND: 3700 to 4200 MHz on 5150 MHz, one band: the tone stays off, a high band gives nothing.
    ScanPlanRequest r;
    r.lnb = find_lnb("C-BAND");
    r.polarisations = {H};
    const auto q = plan_scan(r);
    expect_quarters(q, {{H, low, SEC_VOLTAGE_18, SEC_TONE_OFF, 950, 1450, 3700000, 4200000}}, 0);
    EXPECT_TRUE(q[0].inverted);
    EXPECT_EQ(quarter_rf_khz(q[0], 1370000), 3780000u);

    r.lnb = find_lnb("EXTENDED");
    r.bands = {high};
    const auto ku = plan_scan(r);
    ASSERT_EQ(ku.size(), 1u);
    EXPECT_FALSE(ku[0].inverted);
    EXPECT_EQ(quarter_rf_khz(ku[0], 1119500), 11719500u);
}

}  // namespace
}  // namespace orv7::host
