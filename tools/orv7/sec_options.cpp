/*
 * Turns the satellite-equipment options into an Equipment and checks them. add_sec_options binds
 * --switch to a SecOptions, and for single-cable commands also the comma-separated --user-band and
 * --user-band-freq lists. After parsing, parse_equipment maps the lower-cased switch name through
 * a table and validates the user bands in pairs. check_position bounds a --sat value by the
 * switch's input count, using switch_words for the message. single_cable_select turns the
 * validated bands into a callback that gives each frontend's driver its own band plus the bank.
 */
#include "tools/orv7/sec_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>

#include "adapter/orv7_drv.h"
#include "tools/orv7/options.h"

namespace orv7::tool {

namespace {

// EN 50494: three bits of user band; the router's output lies in the tuner's range.
constexpr unsigned k_user_bands = 8;
// Both bounds are inclusive and in kHz, so 950 MHz and 2150 MHz are accepted.
constexpr std::uint32_t k_user_band_min_khz = 950000;
constexpr std::uint32_t k_user_band_max_khz = 2150000;

// Each entry pairs a lower-case --switch word with the switch kind it selects; matching is exact
// after lower-casing the user's text.
struct SwitchName {
    const char* name;
    host::SatSwitch sw;
};
constexpr SwitchName k_switches[] = {
    {"auto", host::SatSwitch::dvb_tools},          {"committed", host::SatSwitch::committed},
    {"uncommitted", host::SatSwitch::uncommitted}, {"burst", host::SatSwitch::tone_burst},
    {"cascade", host::SatSwitch::cascade},         {"none", host::SatSwitch::none},
};

// Lower-cases so that "Auto" or "BURST" match the table.
std::string lower(std::string s)
{
    // Passing the char through unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

void add_sec_options(CLI::App* cmd, SecOptions& o, bool single_cable)
{
    cmd->add_option("--switch", o.sat_switch,
                    "What --sat addresses: auto (as the Linux DVB tools: the committed DiSEqC command, then tone "
                    "burst A for an even --sat, B for an odd one), committed (DiSEqC 1.0 only), uncommitted (DiSEqC "
                    "1.1), burst (A or B), cascade (an uncommitted switch ahead of committed ones, --sat 0 to 15) "
                    "or none")
        ->capture_default_str();
    // Without single-cable support only --switch exists, so user_bands and user_band_freqs stay
    // empty and parse_equipment returns before its single-cable checks.
    if (!single_cable)
        return;
    // The delimiter lets "0,1" give two user bands, one per frontend in order.
    cmd->add_option("--user-band", o.user_bands,
                    "Single-cable installation (EN 50494): the receiver's user band, 0 to 7 (one per frontend with "
                    "--devices, comma-separated); --sat is then the position, 0 (A) or 1 (B)")
        ->delimiter(',');
    cmd->add_option("--user-band-freq", o.user_band_freqs,
                    "The user band's centre frequency, 950 to 2150 MHz in whole MHz (dvbv5-zap's -U), one per "
                    "--user-band")
        ->delimiter(',');
}

// Checks run in this order: switch name, then band/frequency counts, then that no switch other
// than auto was named, then each band's range, frequency and uniqueness.
Equipment parse_equipment(const SecOptions& o)
{
    Equipment e;
    const std::string name = lower(o.sat_switch);
    const auto it =
        std::find_if(std::begin(k_switches), std::end(k_switches), [&](const SwitchName& s) { return name == s.name; });
    if (it == std::end(k_switches))
        throw UsageError("--switch '" + o.sat_switch +
                         "': give auto, committed, uncommitted, burst, cascade or none ('orv7 tune --help' says which "
                         "sends what)");
    e.sw = it->sw;
    // Neither list given means an ordinary dish, and the switch from the table stands.
    if (o.user_bands.empty() && o.user_band_freqs.empty())
        return e;
    // The lists pair up by index, so "--user-band 0,1 --user-band-freq 1210" fails here before any
    // value is checked.
    if (o.user_bands.size() != o.user_band_freqs.size())
        throw UsageError("a single-cable installation needs each user band with its frequency: give --user-band N "
                         "--user-band-freq MHz (as many of each)");
    // Any explicit switch word other than the default "auto" is refused, because the router
    // replaces the switch.
    if (name != "auto")
        throw UsageError("--switch " + o.sat_switch +
                         ": a single-cable router is the installation's only switch; leave --switch out with "
                         "--user-band");
    e.sw = host::SatSwitch::single_cable;
    for (std::size_t i = 0; i < o.user_bands.size(); ++i) {
        const unsigned number = o.user_bands[i];
        if (number >= k_user_bands)
            throw UsageError("--user-band " + std::to_string(number) + ": give a user band 0 to 7");
        // For example, 1210000 kHz passes and is stored as 1210 MHz, while 1210500 kHz fails the
        // whole-MHz test.
        const std::uint32_t khz = parse_frequency_khz(o.user_band_freqs[i]);
        if (khz < k_user_band_min_khz || khz > k_user_band_max_khz || khz % 1000 != 0)
            throw UsageError("--user-band-freq '" + o.user_band_freqs[i] +
                             "': give the user band's centre in whole MHz, 950 to 2150 MHz");
        // This is a linear scan over the bands accepted so far, so a repeated number is caught at
        // its second appearance.
        for (const UserBand& other : e.user_bands)
            if (other.number == number)
                throw UsageError("--user-band " + std::to_string(number) +
                                 " is named twice: each receiver on the cable needs a user band of its own");
        e.user_bands.push_back({number, khz / 1000});
    }
    return e;
}

// committed and dvb_tools give the same words because both send the committed command.
std::string switch_words(host::SatSwitch sw)
{
    switch (sw) {
    case host::SatSwitch::none:
        return "a dish without a switch";
    case host::SatSwitch::committed:
    case host::SatSwitch::dvb_tools:
        return "a DiSEqC switch";
    case host::SatSwitch::uncommitted:
        return "an uncommitted DiSEqC switch";
    case host::SatSwitch::tone_burst:
        return "a tone-burst switch";
    case host::SatSwitch::cascade:
        return "a cascade of DiSEqC switches";
    case host::SatSwitch::single_cable:
        return "a single-cable router";
    }
    // Reached only for a value outside the listed enumerators.
    return "the switch";
}

void check_position(const Equipment& e, unsigned position)
{
    // Positions run from 0 to n - 1. For example, n = 4 rejects --sat 4 with "inputs 0 to 3", and
    // n = 1 says "input 0 only".
    const unsigned n = host::switch_positions(e.sw);
    if (position >= n)
        throw UsageError("satellite " + std::to_string(position) + ": " + switch_words(e.sw) + " has " +
                         (n == 1 ? "input 0 only" : "inputs 0 to " + std::to_string(n - 1)));
}

host::BankSelect single_cable_select(const Equipment& e, const std::vector<host::Frontend*>& frontends)
{
    // Frontends are paired with bands by index, and only as many as both lists hold. A frontend
    // beyond the shorter list gets no entry.
    std::vector<std::pair<host::Frontend*, UserBand>> own;
    for (std::size_t i = 0; i < frontends.size() && i < e.user_bands.size(); ++i)
        own.emplace_back(frontends[i], e.user_bands[i]);
    // The pairs are captured by value, so the callback outlives this call. The Frontend pointers,
    // though, must stay valid while it is used.
    return [own](host::Frontend& fe, unsigned bank) {
        for (const auto& [frontend, band] : own)
            if (frontend == &fe) {
                // Band number and bank are narrowed to 8 bits and the frequency to 16.
                // parse_equipment has already bounded the number to 0–7 and the frequency to
                // 950–2150.
                const orv7_single_cable setting{static_cast<std::uint8_t>(band.number),
                                                static_cast<std::uint16_t>(band.frequency_mhz),
                                                static_cast<std::uint8_t>(bank)};
                return orv7_set_single_cable(fe.raw(), &setting);
            }
        // A frontend given no band when the callback was made gets -EINVAL instead of a driver
        // call.
        return -EINVAL;
    };
}

}  // namespace orv7::tool
