/*
 * Turns command-line text into the values the commands use, and refuses anything else with a
 * UsageError. Numbers go through number, which takes only non-negative decimal text read whole by
 * from_chars. Frequencies and symbol rates pick their unit from an explicit suffix, or from the
 * size of the value when there is none. Words are compared case-insensitively through upper.
 */
#include "tools/orv7/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "host/dvbcore/dvb_names.h"

namespace orv7::tool {

namespace {

std::string upper(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

// A non-negative decimal number, whole and nothing else.
std::optional<double> number(std::string_view s)
{
    // from_chars for double would take a leading '-', so this first-character test is what refuses
    // signs, spaces and words.
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.'))
        return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

}  // namespace

std::uint32_t parse_frequency_khz(std::string_view text)
{
    const std::string u = upper(text);
    double scale = 0;  // kHz per unit; 0: decide from the size
    std::string_view digits = text;
    // The unit is matched on the uppercased copy but the digits are cut from the original text.
    // The size test keeps a lone unit from leaving an empty number.
    for (auto [unit, khz] : {std::pair{"GHZ", 1e6}, std::pair{"MHZ", 1e3}, std::pair{"KHZ", 1.0}})
        if (u.size() > 3 && u.ends_with(unit)) {
            scale = khz;
            digits = text.substr(0, text.size() - 3);
            break;
        }
    const std::optional<double> v = number(digits);
    if (!v || *v <= 0)
        throw UsageError("frequency '" + std::string(text) +
                         "' is not a frequency: give MHz (11362), kHz (11362000) or a value with a unit (11362MHz)");
    // With no unit, values below 100000 are MHz: 11362 gives 11362000 kHz, while 11362000 is
    // already kHz.
    if (scale == 0)
        scale = *v < 100000 ? 1e3 : 1.0;
    // Rounded to whole kHz: 11.3625GHz gives 11362500.
    const double khz = std::round(*v * scale);
    // 100 GHz is 100e6 kHz, which still fits in the uint32_t returned.
    if (khz > 100e6)
        throw UsageError("frequency '" + std::string(text) + "' is beyond 100 GHz");
    return static_cast<std::uint32_t>(khz);
}

std::uint32_t parse_symbol_rate(std::string_view text)
{
    const std::optional<double> v = number(text);
    // number refuses any leading '-', so such text gets the negative message here rather than the
    // generic one below.
    if (text.starts_with("-") && v.value_or(-1) != 0)
        throw UsageError("symbol rate '" + std::string(text) +
                         "' is negative: give the transponder's rate in kSym/s (27500) or Sym/s (27500000)");
    // Fractions are refused: 27500.5 is not a rate.
    if (!v || *v != std::floor(*v))
        throw UsageError("symbol rate '" + std::string(text) +
                         "' is not a whole number: give kSym/s (27500) or Sym/s (27500000)");
    if (*v == 0)
        throw UsageError("symbol rate 0: give the transponder's rate, 1000 to 45000 kSym/s (27500) or in Sym/s");
    // Below 100000 the value is kSym/s: 27500 gives 27500000 Sym/s, while 27500000 is kept as it
    // is.
    const double rate = *v < 100000 ? *v * 1000 : *v;
    if (rate > 100e6)
        throw UsageError("symbol rate '" + std::string(text) + "' is beyond 100 MSym/s");
    return static_cast<std::uint32_t>(rate);
}

host::Polarisation parse_polarisation(std::string_view text)
{
    const std::string u = upper(text);
    if (u == "H" || u == "HORIZONTAL")
        return host::Polarisation::horizontal;
    if (u == "V" || u == "VERTICAL")
        return host::Polarisation::vertical;
    throw UsageError("polarisation '" + std::string(text) + "': give H (horizontal) or V (vertical)");
}

const host::LnbType& parse_lnb(std::string_view text)
{
    if (const host::LnbType* t = host::find_lnb(text))
        return *t;
    std::string names;
    for (const host::LnbType& t : host::lnb_types())
        names += (names.empty() ? "" : ", ") + t.name;
    throw UsageError("LNB '" + std::string(text) + "' is not one this tool knows: give one of " + names +
                     " ('orv7 lnb --list' shows their bands)");
}

fe_sec_voltage parse_voltage(std::string_view text, bool off_allowed)
{
    const std::string u = upper(text);
    if (u == "13")
        return SEC_VOLTAGE_13;
    if (u == "18")
        return SEC_VOLTAGE_18;
    if (u == "OFF" && off_allowed)
        return SEC_VOLTAGE_OFF;
    throw UsageError("voltage '" + std::string(text) + "': give 13 or 18" + (off_allowed ? " or off" : ""));
}

std::uint64_t parse_seed(std::string_view text)
{
    std::uint64_t v = 0;
    // from_chars for an unsigned type refuses a sign and reports values above 2^64 - 1 as out of
    // range, so the check below catches both.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        throw UsageError("seed '" + std::string(text) + "': give a whole number from 0 to 18446744073709551615");
    return v;
}

fe_delivery_system parse_delivery_system(std::string_view text)
{
    const std::string u = upper(text);
    // AUTO is mapped before the table lookup, which is given the uppercased text.
    if (u == "AUTO")
        return SYS_UNDEFINED;
    if (auto d = host::parse_name(host::k_dvb_delivery_systems, u))
        return *d;
    throw UsageError("delivery system '" + std::string(text) + "': give " +
                     host::spellings(host::k_dvb_delivery_systems) + " or AUTO");
}

std::vector<std::uint8_t> parse_bytes(const std::vector<std::string>& words)
{
    std::vector<std::uint8_t> out;
    for (const std::string& word : words) {
        std::string_view w = word;
        // The prefix is dropped only when something follows it; a bare "0x" then fails the
        // hexadecimal parse.
        if (w.size() > 2 && (w.starts_with("0x") || w.starts_with("0X")))
            w.remove_prefix(2);
        // Odd lengths are refused so every pair is one byte: "E01038F3" gives E0 10 38 F3.
        if (w.empty() || w.size() % 2 != 0)
            throw UsageError("DiSEqC byte '" + word + "': give hexadecimal bytes such as E0 10 38 F3");
        for (std::size_t i = 0; i < w.size(); i += 2) {
            unsigned v = 0;
            // Exactly two characters are parsed per byte, in either case.
            const auto [end, ec] = std::from_chars(w.data() + i, w.data() + i + 2, v, 16);
            if (ec != std::errc() || end != w.data() + i + 2)
                throw UsageError("DiSEqC byte '" + word + "': give hexadecimal bytes such as E0 10 38 F3");
            out.push_back(static_cast<std::uint8_t>(v));
        }
    }
    return out;
}

}  // namespace orv7::tool
