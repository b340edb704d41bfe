/*
 * Calls the command line's text parsers directly, one kind of value per test. A good input must
 * give the exact number or enum, and each bad one must throw UsageError. Tables of cases run in
 * loops under SCOPED_TRACE, so a failure names the text that broke. The unit and range rules are
 * fixed by examples here rather than stated.
 */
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
    // A bare number is taken as MHz below 100000 and as kHz from 100000 up. So "99999" gives
    // 99999000 kHz, while "100000" gives 100000 kHz. An attached unit in any case overrides this:
    // "11.3625GHz" gives 11362500.
    for (const Case c : {Case{"11362", 11362000}, Case{"11362.5", 11362500}, Case{"11362000", 11362000},
                         Case{"1550", 1550000}, Case{"99999", 99999000}, Case{"100000", 100000},
                         Case{"11362MHz", 11362000}, Case{"11362500khz", 11362500}, Case{"11.3625GHz", 11362500}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_frequency_khz(c.text), c.khz);
    }
    // Refused: empty text, a space before the unit, a sign, zero, hertz, a lone unit, NaN, an
    // overflowing exponent, and "999999999999", which does not fit 32-bit kHz.
    for (const char* bad : {"", "x", "11362 MHz", "-5", "0", "11362Hz", "MHz", "nan", "1e400", "999999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parse_frequency_khz(bad), UsageError);
    }
}

TEST(ToolOptions, SymbolRates)
{
    // A value is scaled as kSym/s when small and taken as Sym/s when large: "27500" and "27500000"
    // both give 27500000. A fraction such as "27.5" is refused rather than scaled, and so is
    // "200000000".
    EXPECT_EQ(parse_symbol_rate("27500"), 27500000u);
    EXPECT_EQ(parse_symbol_rate("27500000"), 27500000u);
    EXPECT_EQ(parse_symbol_rate("1000"), 1000000u);
    for (const char* bad : {"", "27.5", "fast", "-1", "0", "200000000"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parse_symbol_rate(bad), UsageError);
    }
    // Zero is a whole number, but no symbol rate.
    try {
        // The message for "0" must name the range rather than call the input not a whole number.
        parse_symbol_rate("0");
    } catch (const UsageError& e) {
        EXPECT_EQ(std::string(e.what()).find("whole number"), std::string::npos) << e.what();
    }
}

TEST(ToolOptions, SeedsAreWholeAndNotNegative)
{
    EXPECT_EQ(parse_seed("0"), 0u);
    // The largest 64-bit unsigned value is accepted; one more, "18446744073709551616", is refused
    // below.
    EXPECT_EQ(parse_seed("18446744073709551615"), 18446744073709551615u);
    for (const char* bad : {"", "-1", "1.5", "18446744073709551616", "x"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parse_seed(bad), UsageError);
    }
}

TEST(ToolOptions, LnbTypesAndVoltages)
{
    EXPECT_EQ(parse_lnb("universal").name, "UNIVERSAL");
    EXPECT_EQ(parse_lnb("C-BAND").name, "C-BAND");
    EXPECT_THROW(parse_lnb("KU"), UsageError);
    // The flag changes which words are accepted: with false, "off" is refused, and with true, "14"
    // is refused while "off" passes.
    EXPECT_EQ(parse_voltage("18", false), SEC_VOLTAGE_18);
    EXPECT_EQ(parse_voltage("off", true), SEC_VOLTAGE_OFF);
    EXPECT_THROW(parse_voltage("off", false), UsageError);
    EXPECT_THROW(parse_voltage("14", true), UsageError);
}

TEST(ToolOptions, PolarisationAndDeliverySystem)
{
    // Matching ignores case and takes a single letter or the full word.
    EXPECT_EQ(parse_polarisation("h"), orv7::host::Polarisation::horizontal);
    EXPECT_EQ(parse_polarisation("VERTICAL"), orv7::host::Polarisation::vertical);
    EXPECT_THROW(parse_polarisation("L"), UsageError);
    EXPECT_EQ(parse_delivery_system("dvbs2"), SYS_DVBS2);
    EXPECT_EQ(parse_delivery_system("DVBS"), SYS_DVBS);
    // "auto" maps to SYS_UNDEFINED, leaving the standard unset; a terrestrial system such as
    // "DVBT" is refused.
    EXPECT_EQ(parse_delivery_system("auto"), SYS_UNDEFINED);
    EXPECT_THROW(parse_delivery_system("DVBT"), UsageError);
}

TEST(ToolOptions, DiseqcBytes)
{
    // Bytes may be separate hex words, with or without 0x, or one run of hex digits split into
    // pairs. An odd digit count, non-hex characters, a bare "0x", an embedded space or a sign are
    // refused.
    EXPECT_EQ(parse_bytes({"E0", "10", "38", "f3"}), (std::vector<std::uint8_t>{0xe0, 0x10, 0x38, 0xf3}));
    EXPECT_EQ(parse_bytes({"0xE0", "0x10"}), (std::vector<std::uint8_t>{0xe0, 0x10}));
    EXPECT_EQ(parse_bytes({"E01038F3"}), (std::vector<std::uint8_t>{0xe0, 0x10, 0x38, 0xf3}));
    for (const char* bad : {"E", "GG", "0x", "E0 10", "+1"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parse_bytes({bad}), UsageError);
    }
}

}  // namespace
