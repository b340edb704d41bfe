#include "tools/orv7/cli.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <sstream>
#include <utility>

#include "host/dvbcore/dvb_names.h"
#include "tools/orv7/options.h"

namespace orv7::tool {

namespace {

// The simulator's own knobs, which mean nothing on a real bus.
struct SimulatorOnly {
    const char* option;
    const char* why;
};
constexpr SimulatorOnly k_simulator_only[] = {
    {"--sky", "chooses the simulated sky; on a real bus the dish is what the cable carries"},
    {"--seed", "seeds the simulated sky and chip"},
    {"--bus-khz", "sets the simulated bus clock; a real bus runs at its adapter's clock"},
};

// Seconds for a wait: a "nan" would slip through every range check after it (each comparison is false).
const CLI::Validator k_finite_seconds(
    [](std::string& text) {
        double seconds = 0;
        if (CLI::detail::lexical_cast(text, seconds) && !std::isfinite(seconds))
            return "seconds as a number, not " + text;
        return std::string();
    },
    "SECONDS");

// The checks between options that CLI11 cannot state; throws UsageError.
void check_global(const CLI::App& app, Command& c, const std::string& seed)
{
    c.global.seed = parse_seed(seed);
    if (c.global.bus.empty())
        return;
    const bool replay = c.global.bus.starts_with(k_replay_prefix);
    for (const SimulatorOnly& s : k_simulator_only) {
        // A replay's polls fall where the recording's did only at the recording's bus clock.
        if (replay && std::string_view(s.option) == "--bus-khz")
            continue;
        if (app.count(s.option) > 0)
            throw UsageError(std::string(s.option) + " " + s.why + ": leave it out with --bus");
    }
    // A real chip runs in real time; a replayed trace keeps virtual time, as the recording did.
    if (!replay)
        c.global.real_time = true;
    else if (c.global.real_time)
        throw UsageError("--bus " + c.global.bus +
                         " replays in virtual time, as the recording ran: leave out --real-time");
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv)
{
    Command c;
    CLI::App app{
        "orv7: tune, monitor and blind-scan a QZ7000 DVB-S/DVB-S2 frontend. Without --sky it runs on a simulated "
        "dish: Astra 28.2E and Hotbird 13.0E on a DiSEqC switch (inputs 0 and 1) behind a universal LNB "
        "(9750/10600 MHz).",
        "orv7"};
    app.require_subcommand(1);
    app.fallthrough();

    app.add_option("--sky", c.global.sky_file, "The sky: a scene file (.json) or a dvbv5 channel/scan file")
        ->check(CLI::ExistingFile);
    app.add_option("--trace", c.global.trace_file, "Write every I2C transfer to FILE in i2ctransfer syntax");
    app.add_flag("--debug", c.global.debug, "Set the driver's debug parameter (diagnostic lines on stderr)");
    app.add_flag("--real-time", c.global.real_time, "Run on the real clock instead of virtual time");
    app.add_option("--bus", c.global.bus,
                   "Drive the chip on a real I2C bus, /dev/i2c-N ('i2cdetect -l' lists them), instead of the "
                   "simulated one; the real clock comes with it");
    app.add_option("--firmware", c.global.firmware,
                   "Download this 8192-byte microcode image at attach instead of the embedded placeholder");
    std::string seed = std::to_string(c.global.seed);
    app.add_option("--seed", seed, "Seed of the simulated sky and chip: 0 to 2^64 - 1")->capture_default_str();
    app.add_option("--bus-khz", c.global.bus_khz, "Clock of the simulated I2C bus in kHz (100 for old boards)")
        ->check(CLI::Range(10u, 3400u))
        ->capture_default_str();

    CLI::App* info_cmd =
        app.add_subcommand("info", "The frontend's identity, limits, capabilities, chip id and driver version");
    CLI::App* detect_cmd = app.add_subcommand(
        "detect", "Look for the QZ7000 on the bus: the demodulator at 0x69 and its identification, and the tuner "
                  "behind the demodulator's gate; nothing is reset or downloaded");

    CLI::App* tune_cmd = app.add_subcommand("tune", "Tune a transponder, wait for lock and show its status");
    tune_cmd
        ->add_option("frequency", c.tune.frequency,
                     "RF frequency (or the IF with --if): MHz below 100000, else kHz, or with a unit (11362MHz)")
        ->required();
    tune_cmd->add_flag("--if", c.tune.intermediate,
                       "The frequency is the IF on the cable (950 to 2150 MHz): the LNB is powered, no switch command\n"
                       "(--sat is not used)");
    tune_cmd
        ->add_option("--lnb", c.tune.lnb,
                     "The LNB type that converts the RF to the IF, as the Linux DVB tools name it ('orv7 lnb --list')")
        ->capture_default_str();
    tune_cmd->add_option("--pol", c.tune.polarisation,
                         "Polarisation: H or V (sets 18 V or 13 V; 13 V by default with --if)");
    tune_cmd->add_option("--sr", c.tune.symbol_rate, "Symbol rate: kSym/s below 100000, else Sym/s")->required();
    tune_cmd
        ->add_option("--delsys", c.tune.delivery_system,
                     "Delivery system: " + orv7::host::spellings(orv7::host::k_dvb_delivery_systems) + " or AUTO")
        ->capture_default_str();
    tune_cmd->add_option("--sat", c.tune.satellite, "DiSEqC switch input 0 to 3")->capture_default_str();
    tune_cmd->add_option("--timeout", c.tune.timeout_s, "Seconds to wait for lock")
        ->check(k_finite_seconds)
        ->capture_default_str();
    tune_cmd->add_option("--interval", c.tune.interval_s, "Seconds between status lines")
        ->check(k_finite_seconds)
        ->capture_default_str();
    tune_cmd->add_option("--count", c.tune.count, "Status lines to show (default 10; no limit with --real-time)");
    tune_cmd->add_flag("--once", c.tune.once, "Stop after the first line");
    tune_cmd->add_flag("--json", c.tune.json, "One JSON object per line instead of status lines");

    CLI::App* lnb_cmd =
        app.add_subcommand("lnb", "Switch the LNB supply and the 22 kHz tone, or list the LNB types --lnb knows");
    lnb_cmd->add_option("--voltage", c.lnb.voltage, "13, 18 or off");
    lnb_cmd->add_option("--tone", c.lnb.tone, "on or off");
    lnb_cmd->add_flag("--list", c.lnb.list, "The LNB types with their bands and oscillators");

    // The equipment hears DiSEqC only on a powered cable: the LNB supply first, as the Linux DVB tools do.
    auto cable_options = [](CLI::App* cmd, CableOptions& cable) {
        cmd->add_option("--voltage", cable.voltage, "LNB supply before sending: 13 or 18")->capture_default_str();
        cmd->add_flag("--tone", cable.tone, "Switch the 22 kHz tone on after sending");
    };
    CLI::App* diseqc_cmd = app.add_subcommand("diseqc", "Send a DiSEqC message, optionally read the reply");
    diseqc_cmd->add_option("bytes", c.diseqc.bytes, "1 to 6 hexadecimal bytes, e.g. E0 10 38 F3")->required();
    diseqc_cmd->add_flag("--reply", c.diseqc.reply,
                         "Read the reply afterwards (the framing byte E2 or E3 asks the equipment for one)");
    cable_options(diseqc_cmd, c.diseqc.cable);

    CLI::App* burst_cmd = app.add_subcommand("burst", "Send a tone burst (mini DiSEqC)");
    burst_cmd->add_option("which", c.burst.which, "A or B")->required();
    cable_options(burst_cmd, c.burst.cable);

    CLI::App* scan_cmd = app.add_subcommand(
        "scan", "Blind-scan the dish: every satellite, polarisation and band asked for, results as a table, JSON, a "
                "dvbv5 channel file or a picture");
    scan_cmd->add_option("--sat", c.scan.satellites, "DiSEqC switch input 0 to 3, or all")->capture_default_str();
    scan_cmd->add_option("--pol", c.scan.polarisation, "H, V or both")->capture_default_str();
    scan_cmd->add_option("--band", c.scan.band, "low, high or both (the 22 kHz tone selects the high band)")
        ->capture_default_str();
    scan_cmd->add_option("--lnb", c.scan.lnb, "The LNB type, as the Linux DVB tools name it ('orv7 lnb --list')")
        ->capture_default_str();
    scan_cmd->add_option("--freq-min", c.scan.freq_min, "Lowest RF frequency to scan (MHz below 100000, else kHz)");
    scan_cmd->add_option("--freq-max", c.scan.freq_max, "Highest RF frequency to scan");
    scan_cmd->add_option("--sr-min", c.scan.sr_min, "Lowest symbol rate: kSym/s below 100000, else Sym/s")
        ->capture_default_str();
    scan_cmd->add_option("--sr-max", c.scan.sr_max, "Highest symbol rate")->capture_default_str();
    scan_cmd->add_option("--devices", c.scan.devices, "Frontends scanning quarters in parallel, 1 to 4")
        ->capture_default_str();
    scan_cmd->add_flag("--json", c.scan.json, "One JSON array of the transponders instead of the table");
    scan_cmd->add_option("-o,--output", c.scan.channel_file, "Write a dvbv5 channel file (dvbv5-zap reads it)");
    scan_cmd->add_option("--svg", c.scan.svg_file, "Draw the scanned bands and the transponders into an SVG file");
    scan_cmd->add_flag("--quiet", c.scan.quiet, "No progress on stderr");
    scan_cmd->add_option("--mount", c.scan.mount,
                         "Scan through the files 'orv7 serve --mount DIR' serves. The serving process owns the dish "
                         "equipment: one quarter per run, --pol and --band single values that only say how IF "
                         "converts to RF, --sat a label; C/N and signal cannot be measured (\"-\" in the table, "
                         "left out of JSON and the channel file)");
    scan_cmd->add_option("--adapter", c.scan.adapter, "With --mount: scan through DIR/adapterN/frontend0")
        ->capture_default_str();
    CLI::App* serve_cmd = app.add_subcommand(
        "serve", "Serve the frontends' blind-scan control files as real files until Ctrl-C, SIGTERM or an unmount");
    serve_cmd
        ->add_option("--mount", c.serve.mount,
                     "The directory to serve them in (made when missing): DIR/adapterN/frontend0/bs_ctrl, bs_info, "
                     "bs_progress")
        ->required();
    serve_cmd->add_option("--devices", c.serve.devices, "Simulated frontends to attach, 1 to 8")
        ->check(CLI::Range(1, 8))
        ->capture_default_str();

    CommandLine result;
    std::ostringstream out, err;
    bool parsed = false;
    try {
        app.parse(argc, argv);
        check_global(app, c, seed);
        parsed = true;
    } catch (const CLI::CallForHelp& e) {
        result.status = app.exit(e, out, err);
    } catch (const CLI::CallForAllHelp& e) {
        result.status = app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        err << "orv7: " << e.what() << "\nRun 'orv7 --help' (or 'orv7 COMMAND --help') for what is allowed.\n";
        result.status = 2;
    } catch (const UsageError& e) {
        err << "orv7: " << e.what() << "\n";
        result.status = 2;
    }
    result.out = out.str();
    result.err = err.str();
    if (parsed) {
        const std::pair<CLI::App*, CommandKind> kinds[] = {
            {info_cmd, CommandKind::info}, {detect_cmd, CommandKind::detect}, {tune_cmd, CommandKind::tune},
            {lnb_cmd, CommandKind::lnb},   {diseqc_cmd, CommandKind::diseqc}, {burst_cmd, CommandKind::burst},
            {scan_cmd, CommandKind::scan}, {serve_cmd, CommandKind::serve}};
        for (auto [cmd, kind] : kinds)
            if (app.got_subcommand(cmd)) {
                c.kind = kind;
                result.command = std::move(c);
            }
        if (!result.command)
            result.status = 2;
    }
    return result;
}

}  // namespace orv7::tool
