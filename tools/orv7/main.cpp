// orv7: tune and monitor a QZ7000 satellite frontend, on the simulated sky by default.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "host/dvb_names.h"
#include "tools/orv7/commands.h"
#include "tools/orv7/options.h"

int main(int argc, char** argv)
{
    using namespace orv7::tool;
    CLI::App app{
        "orv7: tune, monitor and blind-scan a QZ7000 DVB-S/DVB-S2 frontend. Without --sky it runs on a simulated "
        "dish: Astra 28.2E and Hotbird 13.0E on a DiSEqC switch (inputs 0 and 1) behind a universal LNB "
        "(9750/10600 MHz).",
        "orv7"};
    app.require_subcommand(1);
    app.fallthrough();

    GlobalOptions global;
    app.add_option("--sky", global.sky_file, "The sky: a scene file (.json) or a dvbv5 channel/scan file")
        ->check(CLI::ExistingFile);
    app.add_option("--trace", global.trace_file, "Write every I2C transfer to FILE in i2ctransfer syntax");
    app.add_flag("--debug", global.debug, "Set the driver's debug parameter (diagnostic lines on stderr)");
    app.add_flag("--real-time", global.real_time, "Run on the real clock instead of virtual time");
    std::string seed = std::to_string(global.seed);
    app.add_option("--seed", seed, "Seed of the simulated sky and chip: 0 to 2^64 - 1")->capture_default_str();
    app.add_option("--bus-khz", global.bus_khz, "Clock of the simulated I2C bus in kHz (100 for old boards)")
        ->check(CLI::Range(10u, 3400u))
        ->capture_default_str();

    app.add_subcommand("info", "The frontend's identity, limits, capabilities, chip id and driver version");

    TuneOptions tune;
    CLI::App* tune_cmd = app.add_subcommand("tune", "Tune a transponder, wait for lock and show its status");
    tune_cmd
        ->add_option("frequency", tune.frequency,
                     "RF frequency (or the IF with --if): MHz below 100000, else kHz, or with a unit (11362MHz)")
        ->required();
    tune_cmd->add_flag("--if", tune.intermediate,
                       "The frequency is the IF on the cable (950 to 2150 MHz): the LNB is powered, no switch command\n"
                       "(--sat is not used)");
    tune_cmd
        ->add_option("--lnb", tune.lnb,
                     "The LNB type that converts the RF to the IF, as the Linux DVB tools name it ('orv7 lnb --list')")
        ->capture_default_str();
    tune_cmd->add_option("--pol", tune.polarisation,
                         "Polarisation: H or V (sets 18 V or 13 V; 13 V by default with --if)");
    tune_cmd->add_option("--sr", tune.symbol_rate, "Symbol rate: kSym/s below 100000, else Sym/s")->required();
    tune_cmd
        ->add_option("--delsys", tune.delivery_system,
                     "Delivery system: " + orv7::host::spellings(orv7::host::k_dvb_delivery_systems) + " or AUTO")
        ->capture_default_str();
    tune_cmd->add_option("--sat", tune.satellite, "DiSEqC switch input 0 to 3")->capture_default_str();
    tune_cmd->add_option("--timeout", tune.timeout_s, "Seconds to wait for lock")->capture_default_str();
    tune_cmd->add_option("--interval", tune.interval_s, "Seconds between status lines")->capture_default_str();
    tune_cmd->add_option("--count", tune.count, "Status lines to show (default 10; no limit with --real-time)");
    tune_cmd->add_flag("--once", tune.once, "Stop after the first line");
    tune_cmd->add_flag("--json", tune.json, "One JSON object per line instead of status lines");

    LnbOptions lnb;
    CLI::App* lnb_cmd =
        app.add_subcommand("lnb", "Switch the LNB supply and the 22 kHz tone, or list the LNB types --lnb knows");
    lnb_cmd->add_option("--voltage", lnb.voltage, "13, 18 or off");
    lnb_cmd->add_option("--tone", lnb.tone, "on or off");
    lnb_cmd->add_flag("--list", lnb.list, "The LNB types with their bands and oscillators");

    // The equipment hears DiSEqC only on a powered cable: the LNB supply first, as the Linux DVB tools do.
    auto cable_options = [](CLI::App* cmd, CableOptions& cable) {
        cmd->add_option("--voltage", cable.voltage, "LNB supply before sending: 13 or 18")->capture_default_str();
        cmd->add_flag("--tone", cable.tone, "Switch the 22 kHz tone on after sending");
    };
    DiseqcOptions diseqc;
    CLI::App* diseqc_cmd = app.add_subcommand("diseqc", "Send a DiSEqC message, optionally read the reply");
    diseqc_cmd->add_option("bytes", diseqc.bytes, "1 to 6 hexadecimal bytes, e.g. E0 10 38 F3")->required();
    diseqc_cmd->add_flag("--reply", diseqc.reply,
                         "Read the reply afterwards (the framing byte E2 or E3 asks the equipment for one)");
    cable_options(diseqc_cmd, diseqc.cable);

    BurstOptions burst;
    CLI::App* burst_cmd = app.add_subcommand("burst", "Send a tone burst (mini DiSEqC)");
    burst_cmd->add_option("which", burst.which, "A or B")->required();
    cable_options(burst_cmd, burst.cable);

    ScanOptions scan;
    CLI::App* scan_cmd = app.add_subcommand(
        "scan", "Blind-scan the dish: every satellite, polarisation and band asked for, results as a table, JSON, a "
                "dvbv5 channel file or a picture");
    scan_cmd->add_option("--sat", scan.satellites, "DiSEqC switch input 0 to 3, or all")->capture_default_str();
    scan_cmd->add_option("--pol", scan.polarisation, "H, V or both")->capture_default_str();
    scan_cmd->add_option("--band", scan.band, "low, high or both (the 22 kHz tone selects the high band)")
        ->capture_default_str();
    scan_cmd->add_option("--lnb", scan.lnb, "The LNB type, as the Linux DVB tools name it ('orv7 lnb --list')")
        ->capture_default_str();
    scan_cmd->add_option("--freq-min", scan.freq_min, "Lowest RF frequency to scan (MHz below 100000, else kHz)");
    scan_cmd->add_option("--freq-max", scan.freq_max, "Highest RF frequency to scan");
    scan_cmd->add_option("--sr-min", scan.sr_min, "Lowest symbol rate: kSym/s below 100000, else Sym/s")
        ->capture_default_str();
    scan_cmd->add_option("--sr-max", scan.sr_max, "Highest symbol rate")->capture_default_str();
    scan_cmd->add_option("--devices", scan.devices, "Frontends scanning quarters in parallel, 1 to 4")
        ->capture_default_str();
    scan_cmd->add_flag("--json", scan.json, "One JSON array of the transponders instead of the table");
    scan_cmd->add_option("-o,--output", scan.channel_file, "Write a dvbv5 channel file (dvbv5-zap reads it)");
    scan_cmd->add_option("--svg", scan.svg_file, "Draw the scanned bands and the transponders into an SVG file");
    scan_cmd->add_flag("--quiet", scan.quiet, "No progress on stderr");
    scan_cmd->add_option("--mount", scan.mount,
                         "Scan through the files 'orv7 serve --mount DIR' serves. The serving process owns the dish "
                         "equipment: one quarter per run, --pol and --band single values that only say how IF "
                         "converts to RF, --sat a label; C/N and signal cannot be measured (\"-\" in the table, "
                         "left out of JSON and the channel file)");
    scan_cmd->add_option("--adapter", scan.adapter, "With --mount: scan through DIR/adapterN/frontend0")
        ->capture_default_str();
    ServeOptions serve;
    CLI::App* serve_cmd = app.add_subcommand(
        "serve", "Serve the frontends' blind-scan control files as real files until Ctrl-C, SIGTERM or an unmount");
    serve_cmd
        ->add_option("--mount", serve.mount,
                     "The directory to serve them in (made when missing): DIR/adapterN/frontend0/bs_ctrl, bs_info, "
                     "bs_progress")
        ->required();
    serve_cmd->add_option("--devices", serve.devices, "Simulated frontends to attach, 1 to 8")
        ->check(CLI::Range(1, 8))
        ->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "orv7: %s\nRun 'orv7 --help' (or 'orv7 COMMAND --help') for what is allowed.\n", e.what());
        return 2;
    }

    try {
        global.seed = parse_seed(seed);
        if (app.got_subcommand("info"))
            return run_info(global);
        if (app.got_subcommand(tune_cmd))
            return run_tune(global, tune);
        if (app.got_subcommand(lnb_cmd))
            return run_lnb(global, lnb);
        if (app.got_subcommand(diseqc_cmd))
            return run_diseqc(global, diseqc);
        if (app.got_subcommand(burst_cmd))
            return run_burst(global, burst);
        if (app.got_subcommand(scan_cmd))
            return run_scan(global, scan);
        if (app.got_subcommand(serve_cmd))
            return run_serve(global, serve, adapter_files);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "orv7: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orv7: %s\n", e.what());
        return 1;
    }
    return 2;
}
