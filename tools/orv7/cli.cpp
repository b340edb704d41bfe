/*
 * Parses the tool's words into a Command with CLI11 without running anything, and runs a parsed
 * Command according to its kind. parse_command_line declares the global options and has each
 * add_*_command declare its subcommand, bound to the matching member of one Command. It then
 * parses, applies check_global's rules that span options, and rewrites CLI11's errors through
 * parse_error_words. Help and errors do not print or exit: they leave the command empty and fill
 * status, out and err. run_command then dispatches on the kind taken from the subcommand that was
 * parsed.
 */
#include "tools/orv7/cli.h"

#include <CLI/CLI.hpp>

#include <sstream>
#include <utility>

#include "tools/orv7/options.h"

namespace orv7::tool {

namespace {

// The simulator's own knobs, which mean nothing on a real bus.
struct SimulatorOnly {
    const char* option;
    const char* why;
};
// Options refused together with --bus; check_global puts the option and its reason into the
// message.
constexpr SimulatorOnly k_simulator_only[] = {
    {"--sky", "chooses the simulated sky; on a real bus the dish is what the cable carries"},
    {"--seed", "seeds the simulated sky and chip"},
    {"--bus-khz", "sets the simulated bus clock; a real bus runs at its adapter's clock"},
};

// The checks between options that CLI11 cannot state; throws UsageError.
void check_global(const CLI::App& app, Command& c, const std::string& seed)
{
    // The seed comes from the string that --seed fills and is parsed in every case, before the
    // --bus checks.
    c.global.seed = parse_seed(seed);
    // Without --bus nothing else is checked, and --real-time stays as given.
    if (c.global.bus.empty())
        return;
    // A bus name that starts with k_replay_prefix means a recorded trace is replayed rather than a
    // device opened.
    const bool replay = c.global.bus.starts_with(k_replay_prefix);
    for (const SimulatorOnly& s : k_simulator_only) {
        // A replay's polls fall where the recording's did only at the recording's bus clock.
        if (replay && std::string_view(s.option) == "--bus-khz")
            continue;
        // app.count counts only options given on the command line, so the defaults captured for
        // the help text never trigger this.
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

// What the option takes, for a value it cannot convert.
std::string takes(const std::string& option)
{
    // Consulted only when CLI11 could not convert an option's value; each entry says what that
    // option accepts.
    static const std::pair<const char*, const char*> k_takes[] = {
        {"--devices", "a number of frontends, 1 or more"},      {"--sat", "a switch input, 0 to 3"},
        {"--adapter", "an adapter number, 0 or more"},          {"--count", "a number of status lines, 1 or more"},
        {"--timeout", "seconds, more than 0 and at most 3600"}, {"--interval", "seconds, more than 0 and at most 3600"},
        {"--bus-khz", "a bus clock in kHz, 10 to 3400"},
    };
    for (auto [name, what] : k_takes)
        if (option == name)
            return what;
    // Used for any option not in the table.
    return "another value ('orv7 COMMAND --help' says which)";
}

// CLI11's messages in the tool's words: the option and the value it refused, or the word that is no
// command.
std::string parse_error_words(const CLI::App& app, const CLI::ParseError& e, int argc, const char* const* argv)
{
    const std::string what = e.what();
    // "Could not convert: --devices = -1"
    if (const std::string convert = "Could not convert: "; what.starts_with(convert)) {
        // From "Could not convert: --devices = -1" this leaves "--devices = -1"; eq + 3 skips " =
        // ", giving "--devices -1: give a number of frontends, 1 or more".
        const std::string rest = what.substr(convert.size());
        const std::size_t eq = rest.find(" = ");
        if (eq != std::string::npos) {
            const std::string option = rest.substr(0, eq);
            return option + " " + rest.substr(eq + 3) + ": give " + takes(option);
        }
    }
    // No command among the words: the first word that is not an option (nor a global option's value).
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr ||
        dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        // A RequiredError or ExtrasError with no subcommand parsed means the command word was
        // missing or unknown.
        bool any_command = false;
        for (const CLI::App* sub : app.get_subcommands({}))
            any_command = any_command || sub->parsed();
        if (!any_command) {
            std::string names;
            for (const CLI::App* sub : app.get_subcommands({}))
                names += (names.empty() ? "" : ", ") + sub->get_name();
            // Walks the words after the program name. An option that expects a value also skips
            // that value, so "--bus /dev/i2c-1 tnue" blames 'tnue' and not the path. A word that
            // names no known option is just passed over.
            for (int i = 1; i < argc; ++i) {
                const std::string word = argv[i];
                if (word.starts_with("-")) {
                    const CLI::Option* o = app.get_option_no_throw(word);
                    if (o != nullptr && o->get_expected_min() > 0)
                        ++i;  // its value
                    continue;
                }
                return "'" + word + "' is not a command: give one of " + names;
            }
            // Every word was an option or an option's value.
            return "no command: give one of " + names;
        }
    }
    // "--devices: Value -1 not in range 1 to 8"
    if (const std::size_t v = what.find(": Value ");
        v != std::string::npos && what.find(" not in range ") != std::string::npos) {
        const std::size_t range = what.find(" not in range ");
        // For "--devices: Value -1 not in range 1 to 8", v + 8 skips ": Value " and range + 14
        // skips " not in range ", giving "--devices -1: give 1 to 8".
        return what.substr(0, v) + " " + what.substr(v + 8, range - v - 8) + ": give " + what.substr(range + 14);
    }
    // Rewrites the message from the ExistingFile check on --sky, keeping any text that comes
    // before it.
    if (const std::string missing = "File does not exist: "; what.find(missing) != std::string::npos)
        return what.substr(0, what.find(missing)) + "no such file: '" +
               what.substr(what.find(missing) + missing.size()) + "'";
    // Any other error is passed on in CLI11's own words.
    return what;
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
    // Exactly one command is required; without one, parsing throws the RequiredError handled in
    // parse_error_words.
    app.require_subcommand(1);
    // Lets global options follow the command word, because the subcommand hands options it does
    // not know back to this app.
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
    // The seed is taken as a string so that parse_seed, not CLI11, checks the full 0 to 2^64 - 1
    // range; the help shows the current value as the default.
    std::string seed = std::to_string(c.global.seed);
    app.add_option("--seed", seed, "Seed of the simulated sky and chip: 0 to 2^64 - 1")->capture_default_str();
    app.add_option("--bus-khz", c.global.bus_khz, "Clock of the simulated I2C bus in kHz (100 for old boards)")
        ->check(CLI::Range(10u, 3400u))
        ->capture_default_str();

    // In the order the help lists them.
    const std::pair<CLI::App*, CommandKind> commands[] = {
        {add_info_command(app), CommandKind::info},
        {add_detect_command(app), CommandKind::detect},
        {add_tune_command(app, c.tune), CommandKind::tune},
        {add_lnb_command(app, c.lnb), CommandKind::lnb},
        {add_diseqc_command(app, c.diseqc), CommandKind::diseqc},
        {add_burst_command(app, c.burst), CommandKind::burst},
        {add_scan_command(app, c.scan), CommandKind::scan},
        {add_serve_command(app, c.serve), CommandKind::serve},
        {add_run_command(app, c.run), CommandKind::run},
    };

    CommandLine result;
    // Help and error text go into strings, so the caller decides whether and where to print them.
    std::ostringstream out, err;
    bool parsed = false;
    try {
        app.parse(argc, argv);
        check_global(app, c, seed);
        // Set only when both the parse and the cross-option checks have passed.
        parsed = true;
    } catch (const CLI::CallForHelp& e) {
        // CLI11 writes the help to out and returns status 0.
        result.status = app.exit(e, out, err);
    } catch (const CLI::CallForAllHelp& e) {
        result.status = app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        // Bad arguments get status 2, the same as a UsageError from check_global.
        err << "orv7: " << parse_error_words(app, e, argc, argv)
            << "\nRun 'orv7 --help' (or 'orv7 COMMAND --help') for what is allowed.\n";
        result.status = 2;
    } catch (const UsageError& e) {
        err << "orv7: " << e.what() << "\n";
        result.status = 2;
    }
    result.out = out.str();
    result.err = err.str();
    if (parsed) {
        // The kind comes from the one subcommand CLI11 recorded; only then is the Command moved
        // into the result.
        for (auto [cmd, kind] : commands)
            if (app.got_subcommand(cmd)) {
                c.kind = kind;
                result.command = std::move(c);
            }
        // Status 2 if none of the listed commands was parsed.
        if (!result.command)
            result.status = 2;
    }
    return result;
}

// Each kind gets the global options and its own member of Command; serve also gets adapter_files
// to create its proc control files.
int run_command(const Command& c)
{
    switch (c.kind) {
    case CommandKind::info:
        return run_info(c.global);
    case CommandKind::detect:
        return run_detect(c.global);
    case CommandKind::tune:
        return run_tune(c.global, c.tune);
    case CommandKind::lnb:
        return run_lnb(c.global, c.lnb);
    case CommandKind::diseqc:
        return run_diseqc(c.global, c.diseqc);
    case CommandKind::burst:
        return run_burst(c.global, c.burst);
    case CommandKind::scan:
        return run_scan(c.global, c.scan);
    case CommandKind::serve:
        return run_serve(c.global, c.serve, adapter_files);
    case CommandKind::run:
        return run_run(c.global, c.run);
    }
    // Reached only for a kind value outside the enum.
    return 2;
}

}  // namespace orv7::tool
