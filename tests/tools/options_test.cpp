#include "tools/orv7/options.h"

#include <gtest/gtest.h>

namespace {

using namespace orv7::tool;

TEST(ToolOptions, Frequencies)
{
    struct Case {
        const char* text;
        std::uint32_t khz;
    };
    for (const Case c : {Case{"11362", 11362000}, Case{"11362.5", 11362500}, Case{"11362000", 11362000},
                         Case{"1550", 1550000}, Case{"99999", 99999000}, Case{"100000", 100000},
                         Case{"11362MHz", 11362000}, Case{"11362500khz", 11362500}, Case{"11.3625GHz", 11362500}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_frequency_khz(c.text), c.khz);
    }
    for (const char* bad : {"", "x", "11362 MHz", "-5", "0", "11362Hz", "MHz", "nan", "1e400", "999999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parse_frequency_khz(bad), UsageError);
    }
}

TEST(ToolOptions, SymbolRates)
{
    EXPECT_EQ(parse_symbol_rate("27500"), 27500000u);
    EXPECT_EQ(parse_symbol_rate("27500000"), 27500000u);
    EXPECT_EQ(parse_symbol_rate("1000"), 1000000u);
    for (const char* bad : {"", "27.5", "fast", "-1", "0", "200000000"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parse_symbol_rate(bad), UsageError);
    }
}

TEST(ToolOptions, PolarisationAndDeliverySystem)
{
    EXPECT_EQ(parse_polarisation("h"), orv7::sim::Polarisation::horizontal);
    EXPECT_EQ(parse_polarisation("VERTICAL"), orv7::sim::Polarisation::vertical);
    EXPECT_THROW(parse_polarisation("L"), UsageError);
    EXPECT_EQ(parse_delivery_system("dvbs2"), SYS_DVBS2);
    EXPECT_EQ(parse_delivery_system("DVBS"), SYS_DVBS);
    EXPECT_EQ(parse_delivery_system("auto"), SYS_UNDEFINED);
    EXPECT_THROW(parse_delivery_system("DVBT"), UsageError);
}

TEST(ToolOptions, DiseqcBytes)
{
    EXPECT_EQ(parse_bytes({"E0", "10", "38", "f3"}), (std::vector<std::uint8_t>{0xe0, 0x10, 0x38, 0xf3}));
    EXPECT_EQ(parse_bytes({"0xE0", "0x10"}), (std::vector<std::uint8_t>{0xe0, 0x10}));
    EXPECT_EQ(parse_bytes({"E01038F3"}), (std::vector<std::uint8_t>{0xe0, 0x10, 0x38, 0xf3}));
    for (const char* bad : {"E", "GG", "0x", "E0 10", "+1"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parse_bytes({bad}), UsageError);
    }
}

}  // namespace
