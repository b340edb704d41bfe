#include "host/scan/lnb.h"

#include <gtest/gtest.h>

namespace {

using namespace orv7::host;

// The names and bands are libdvbv5's; the oscillator decides the band's side and the IF.
TEST(LnbCatalogue, TypesConvertAsTheirOscillatorsSay)
{
    struct Case {
        const char* lnb;
        std::uint32_t rf_khz;
        std::optional<std::uint32_t> if_khz;  // none: outside the type's bands
        Band band;
        bool inverted;
    };
    const Case cases[] = {
        {"UNIVERSAL", 10800000, 1050000, Band::low, false},
        {"universal", 11700000, 1950000, Band::low, false},  // in both bands: the first, as libdvbv5 takes it
        {"UNIVERSAL", 11900000, 1300000, Band::high, false},
        {"UNIVERSAL", 10719000, std::nullopt, Band::low, false},
        {"EXTENDED", 10719000, 969000, Band::low, false},
        {"EXTENDED", 12750000, 2150000, Band::high, false},
        {"C-BAND", 3780000, 1370000, Band::low, true},
        {"C-BAND", 4200000, 950000, Band::low, true},
        {"C-BAND", 11362000, std::nullopt, Band::low, false},
        {"DBS", 12224000, 974000, Band::low, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lnb << " " << c.rf_khz);
        const LnbType* t = find_lnb(c.lnb);
        ASSERT_NE(t, nullptr);
        const std::optional<LnbConversion> conv = rf_to_if(*t, c.rf_khz);
        ASSERT_EQ(conv.has_value(), c.if_khz.has_value());
        if (!conv)
            continue;
        EXPECT_EQ(conv->if_khz, *c.if_khz);
        EXPECT_EQ(conv->band, c.band);
        EXPECT_EQ(conv->inverted, c.inverted);
    }
}

// Band-stacking types pick the oscillator by polarisation, which the voltage cannot select: they are not
// offered, and unknown names are not found.
TEST(LnbCatalogue, OnlyTypesTheToneAndVoltageCanDrive)
{
    EXPECT_EQ(find_lnb("C-MULT"), nullptr);
    EXPECT_EQ(find_lnb("DISHPRO"), nullptr);
    EXPECT_EQ(find_lnb("KU"), nullptr);
    for (const LnbType& t : lnb_types()) {
        SCOPED_TRACE(t.name);
        ASSERT_FALSE(t.bands.empty());
        EXPECT_LE(t.bands.size(), 2u);
        EXPECT_EQ(find_lnb(t.name), &t);
    }
    EXPECT_EQ(lnb_ranges(*find_lnb("UNIVERSAL")), "10800 to 11800 and 11600 to 12700 MHz");
    EXPECT_EQ(voltage_for(Polarisation::horizontal), SEC_VOLTAGE_18);
    EXPECT_EQ(tone_for(Band::high), SEC_TONE_ON);
}

}  // namespace
