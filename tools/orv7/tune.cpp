// orv7 tune: tune a transponder through the satellite equipment sequence, wait for lock and show its
// status as dvbv5-zap does, or as JSON.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <string>

#include "host/dvbcore/dvb_names.h"
#include "host/scan/lnb.h"
#include "host/scan/sec_sequence.h"
#include "tools/orv7/commands.h"
#include "tools/orv7/options.h"
#include "tools/orv7/output.h"
#include "tools/orv7/status.h"
#include "tools/orv7/words.h"

namespace orv7::tool {

namespace {

// Seconds for a wait: a "nan" would slip through every range check after it (each comparison is false).
const CLI::Validator k_finite_seconds(
    [](std::string& text) {
        // Text that does not parse as a number passes here and is left to CLI11's own conversion
        // of the option. Only parsed non-finite values such as nan or inf are rejected; an empty
        // string means accepted.
        double seconds = 0;
        if (CLI::detail::lexical_cast(text, seconds) && !std::isfinite(seconds))
            return "seconds as a number, not " + text;
        return std::string();
    },
    "SECONDS");

// Converts kHz to MHz with three decimals, so 11362000 gives "11362.000".
std::string mhz(std::uint32_t khz)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", khz / 1000.0);
    return buf;
}

// ": --lnb EXTENDED converts it" when other types of the catalogue do.
std::string others_that_convert(std::uint32_t khz)
{
    // Collects every catalogue type whose rf_to_if accepts the frequency. One name gives "converts
    // it" and several give "convert it". With none, the result is empty and the error message goes
    // straight on to the --if advice.
    std::string names;
    for (const host::LnbType& t : host::lnb_types())
        if (host::rf_to_if(t, khz))
            names += (names.empty() ? "" : ", ") + t.name;
    return names.empty() ? ""
                         : "; --lnb " + names + (names.find(',') == std::string::npos ? " converts it" : " convert it");
}

// ", user band 2 at 1680 MHz" through a single-cable router.
std::string user_band_words(const Equipment& e)
{
    // Only the first user band is described; plan rejects more than one.
    if (e.user_bands.empty())
        return "";
    return ", user band " + std::to_string(e.user_bands[0].number) + " at " +
           std::to_string(e.user_bands[0].frequency_mhz) + " MHz";
}

// Everything plan derives from the options that select_input and the tune request need.
struct Tuning {
    std::uint32_t rf_khz = 0;  // 0 for an IF request
    std::uint32_t if_khz = 0;
    std::uint32_t symbol_rate = 0;
    fe_delivery_system system = SYS_UNDEFINED;
    host::Polarisation polarisation = host::Polarisation::vertical;
    host::Band band = host::Band::low;
    bool inverted = false;  // the LNB mirrors the band
    Equipment equipment;    // the switch or single-cable router --sat addresses
};

// "%g" prints nan as "nan", so an error message repeats what was given.
std::string seconds_text(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

// Validates and converts every option, throwing UsageError. run_tune calls it before opening the
// Session, so a bad command line fails before the frontend is touched.
Tuning plan(const TuneOptions& o)
{
    Tuning t;
    const std::uint32_t khz = parse_frequency_khz(o.frequency);
    t.symbol_rate = parse_symbol_rate(o.symbol_rate);
    t.system = parse_delivery_system(o.delivery_system);
    t.equipment = parse_equipment(o.sec);
    // These checks come before any frequency work, so a mistaken equipment setup is reported
    // first.
    if (t.equipment.user_bands.size() > 1)
        throw UsageError("tune uses one frontend: give one --user-band");
    if (o.intermediate && !t.equipment.user_bands.empty())
        throw UsageError("--if tunes the cable's IF directly: through a single-cable router give the RF frequency");
    check_position(t.equipment, o.satellite);
    if (!o.polarisation.empty())
        t.polarisation = parse_polarisation(o.polarisation);
    // With --if the frequency is the IF itself: there is no LNB conversion, and the polarisation
    // is optional, staying vertical unless --pol is given.
    if (o.intermediate) {
        t.if_khz = khz;
    } else {
        if (o.polarisation.empty())
            throw UsageError("the polarisation is missing: give --pol H or --pol V (or an IF frequency with --if)");
        const host::LnbType& lnb = parse_lnb(o.lnb);
        // The conversion chooses the band, the IF and whether the LNB mirrors the spectrum; an
        // empty result means the frequency lies outside every range of that LNB type.
        const std::optional<host::LnbConversion> c = host::rf_to_if(lnb, khz);
        if (!c)
            throw UsageError("frequency " + mhz(khz) + " MHz is outside the " + lnb.name + " LNB's " +
                             host::lnb_ranges(lnb) + others_that_convert(khz) + ", or give an IF frequency with --if");
        t.rf_khz = khz;
        t.band = c->band;
        t.if_khz = c->if_khz;
        t.inverted = c->inverted;
    }
    // Checked on both paths. An --if of 2200 MHz fails here, as does an RF frequency whose IF
    // lands outside the range.
    if (t.if_khz < 950000 || t.if_khz > 2150000)
        throw UsageError("IF frequency " + mhz(t.if_khz) + " MHz is outside 950 to 2150 MHz");
    // Symbol rates are held in Sym/s, so 27500 kSym/s (27500000) passes.
    if (t.symbol_rate < 1000000 || t.symbol_rate > 45000000)
        throw UsageError("symbol rate " + std::to_string(t.symbol_rate / 1000) +
                         " kSym/s is outside 1000 to 45000 kSym/s");
    if (!(o.timeout_s > 0 && o.timeout_s <= 3600))  // so that nan fails as well
        throw UsageError("--timeout " + seconds_text(o.timeout_s) + ": give seconds, more than 0 and at most 3600");
    if (!(o.interval_s > 0 && o.interval_s <= 3600))
        throw UsageError("--interval " + seconds_text(o.interval_s) + ": give seconds, more than 0 and at most 3600");
    // An absent --count is fine; run_tune then chooses the number of lines.
    if (o.count && *o.count < 1)
        throw UsageError("--count " + std::to_string(*o.count) + ": give 1 or more status lines (or --once)");
    return t;
}

// Selects satellite, polarisation and band as the Linux DVB tools do: voltage, tone off, the switch's
// commands (by default the committed command and the tone burst), then the tone, with quiet time around
// each; or, through a single-cable router, the user band and bank. An IF request powers the LNB and
// sends nothing else.
int select_input(Session& s, const Tuning& t, const TuneOptions& o)
{
    // With --if the switch is none and the position 0, so only the voltage and the tone derived
    // from the default band reach the LNB. The result is the frontend's result code, 0 on success.
    host::SatelliteSetting setting;
    setting.voltage = host::voltage_for(t.polarisation);
    setting.tone = host::tone_for(t.band);
    setting.sw = o.intermediate ? host::SatSwitch::none : t.equipment.sw;
    setting.position = o.intermediate ? 0 : o.satellite;
    // Through a single-cable router, the bank is chosen for the one user band on this session's
    // frontend.
    if (setting.sw == host::SatSwitch::single_cable)
        setting.select_bank = single_cable_select(t.equipment, {&s.frontend()});
    return host::apply_satellite_setting(s.frontend(), setting);
}

}  // namespace

// Binds every option to a field of o, which parsing fills and run_tune reads later.
// capture_default_str shows o's current values as defaults, so o must already hold its defaults
// when this is called.
CLI::App* add_tune_command(CLI::App& app, TuneOptions& o)
{
    CLI::App* cmd = app.add_subcommand("tune", "Tune a transponder, wait for lock and show its status");
    cmd->add_option("frequency", o.frequency,
                    "RF frequency (or the IF with --if): MHz below 100000, else kHz, or with a unit (11362MHz)")
        ->required();
    cmd->add_flag("--if", o.intermediate,
                  "The frequency is the IF on the cable (950 to 2150 MHz): the LNB is powered (13 or 18 V for --pol), "
                  "no tone, no switch command\n"
                  "(--sat is not used)");
    cmd->add_option("--lnb", o.lnb,
                    "The LNB type that converts the RF to the IF, as the Linux DVB tools name it ('orv7 lnb --list'); "
                    "default: the type that covers the simulated dish's LNB (EXTENDED for the default dish), "
                    "UNIVERSAL on a real bus");
    cmd->add_option("--pol", o.polarisation, "Polarisation: H or V (sets 18 V or 13 V; 13 V by default with --if)");
    cmd->add_option("--sr", o.symbol_rate, "Symbol rate: kSym/s below 100000, else Sym/s")->required();
    cmd->add_option("--delsys", o.delivery_system,
                    "Delivery system: " + host::spellings(host::k_dvb_delivery_systems) + " or AUTO")
        ->capture_default_str();
    cmd->add_option("--sat", o.satellite, "The satellite: the switch input (0 to 3; see --switch)")
        ->capture_default_str();
    add_sec_options(cmd, o.sec, true);
    cmd->add_option("--timeout", o.timeout_s, "Seconds to wait for lock")
        ->check(k_finite_seconds)
        ->capture_default_str();
    cmd->add_option("--interval", o.interval_s, "Seconds between status lines")
        ->check(k_finite_seconds)
        ->capture_default_str();
    cmd->add_option("--count", o.count, "Status lines to show (default 10; no limit with --real-time)");
    cmd->add_flag("--once", o.once, "Stop after the first line");
    cmd->add_flag("--json", o.json, "One JSON object per line instead of status lines");
    return cmd;
}

// The options are copied so that a missing --lnb can be filled in: UNIVERSAL for an IF request,
// otherwise the type matching the dish.
int run_tune(const GlobalOptions& global, const TuneOptions& options)
{
    TuneOptions o = options;
    if (o.lnb.empty())
        o.lnb = o.intermediate ? "UNIVERSAL" : lnb_of_the_dish(global);
    const Tuning t = plan(o);
    // The Session gets an LNB type only for an RF request; an IF request passes none.
    Session s(global, o.intermediate ? nullptr : &parse_lnb(o.lnb));
    host::Frontend& fe = s.frontend();
    if (const int r = select_input(s, t, o); r != 0) {
        std::fprintf(stderr, "orv7: tune: selecting the satellite failed: %s\n", error_text(r).c_str());
        return 1;
    }
    // The summary is printed only in text mode, so JSON output stays one object per line.
    if (!o.json)
        std::printf(
            "tuning to %.3f MHz (IF %.3f MHz%s)%s, %u kSym/s, %s\n", (t.rf_khz ? t.rf_khz : t.if_khz) / 1000.0,
            t.if_khz / 1000.0, t.inverted ? ", spectrum mirrored by the LNB" : "",
            o.intermediate ? ""
                           : (std::string(" ") + (t.polarisation == host::Polarisation::horizontal ? "H" : "V") +
                              ", satellite " + std::to_string(o.satellite) + user_band_words(t.equipment))
                                 .c_str(),
            t.symbol_rate / 1000,
            t.system == SYS_UNDEFINED ? "AUTO" : host::dvb_name(host::k_dvb_delivery_systems, t.system).c_str());

    // DTV_CLEAR drops earlier cached properties, and DTV_TUNE, coming last, tunes with the values
    // set before it. The frequency sent is the IF, since that is what the frontend receives on the
    // cable.
    std::vector<dtv_property> request = {host::property(DTV_CLEAR), host::property(DTV_DELIVERY_SYSTEM, t.system),
                                         host::property(DTV_FREQUENCY, t.if_khz),
                                         host::property(DTV_SYMBOL_RATE, t.symbol_rate), host::property(DTV_TUNE)};
    if (const int r = fe.set_properties(request); r != 0) {
        std::fprintf(stderr, "orv7: tune: the frontend refused the request: %s\n", error_text(r).c_str());
        return 1;
    }

    // Wait for the lock, then report at every interval.
    const bool locked =
        wait_for_lock(fe, std::chrono::duration_cast<kernel::Duration>(std::chrono::duration<double>(o.timeout_s)));

    // --once gives 1 line, otherwise --count; without either, lines is -1 (no limit) in real time
    // and 10 otherwise.
    const int lines = o.once ? 1 : o.count ? *o.count : (global.real_time ? -1 : 10);
    // JSON reports the RF frequency when one was given, otherwise the IF.
    const std::uint32_t reported_khz = t.rf_khz ? t.rf_khz : t.if_khz;
    bool ever_locked = locked;
    bool channel_shown = false;
    // The first line comes right after the wait and later ones after the interval. The interval is
    // truncated to whole milliseconds, so 0.0005 s sleeps 0 ms.
    for (int n = 0; lines < 0 || n < lines; ++n) {
        if (n > 0)
            s.sleep_ms(static_cast<unsigned>(o.interval_s * 1000));
        // The channel is read only under lock, and in text mode its line is printed once, after
        // the first locked status.
        const Reading r = read_status(fe);
        const bool now_locked = (r.status & FE_HAS_LOCK) != 0;
        ever_locked = ever_locked || now_locked;
        std::optional<Channel> channel;
        if (now_locked)
            channel = read_channel(fe);
        if (o.json) {
            std::printf("%s\n", json_line(r, reported_khz, t.symbol_rate, channel).dump().c_str());
        } else {
            std::printf("%s\n", zap_line(r, channel).c_str());
            if (channel && !channel_shown) {
                std::printf("%s\n", channel_line(*channel).c_str());
                channel_shown = true;
            }
        }
        // Output nobody can read ends the run; main says why.
        if (!flush_stdout())
            return 1;
        if (o.once && !now_locked && !locked)
            break;
    }
    // The message appears only in text mode, but the exit status is 1 without a lock in both
    // modes.
    if (!ever_locked && !o.json)
        std::fprintf(stderr, "orv7: tune: no lock within %.1f s%s\n", o.timeout_s,
                     global.firmware.empty() ? ""
                                             : (" (the microcode came from '" + global.firmware +
                                                "': a chip that does not run it never locks)")
                                                   .c_str());
    // Success means a lock was seen at least once: in the wait or in any status reading.
    return ever_locked ? 0 : 1;
}

}  // namespace orv7::tool
