// The tool's command line with any words. The input is the arguments after "orv7", one a line (at most
// 16; the rest is dropped). Its contract: a command whose values lie within what the options promise
// (status 0, nothing printed), or no command with the help (status 0) or what was wrong (status 2); no
// exception escapes, and parsing touches nothing: no file appears in the working directory.
#include <dirent.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/support/fuzz_check.h"
#include "tools/orv7/cli.h"
#include "tools/orv7/options.h"

namespace {

// Any line after the 16th is not passed to the parser.
constexpr std::size_t k_max_arguments = 16;

// Collects every name readdir returns, "." and ".." among them. If the directory cannot be opened,
// the set is empty.
std::set<std::string> directory_entries()
{
    std::set<std::string> names;
    if (DIR* dir = opendir(".")) {
        while (const dirent* e = readdir(dir))
            names.insert(e->d_name);
        closedir(dir);
    }
    return names;
}

// A parser that promises a non-zero rate refuses the text or keeps its promise.
void expect_symbol_rate(const std::string& text)
{
    // A UsageError counts as a refusal and is allowed. Any other exception propagates out of the
    // fuzz target.
    try {
        ORV7_FUZZ_CHECK(orv7::tool::parse_symbol_rate(text) != 0, "symbol rate '%s' reads as 0", text.c_str());
    } catch (const orv7::tool::UsageError&) {
    }
}

// The parsed value is not checked; only what the parser throws is.
void expect_frequency(const std::string& text)
{
    try {
        (void)orv7::tool::parse_frequency_khz(text);
    } catch (const orv7::tool::UsageError&) {
    }
}

// A "--" ends the search, since the words after it are not options. Both "--seed" and "--seed=1"
// count as naming the option.
bool names_option(const std::vector<std::string>& args, std::string_view option)
{
    for (const std::string& a : args) {
        if (a == "--")
            return false;
        if (a == option || a.starts_with(std::string(option) + "="))
            return true;
    }
    return false;
}

void expect_command(const orv7::tool::Command& c, const std::vector<std::string>& args)
{
    const orv7::tool::GlobalOptions& g = c.global;
    // Any accepted command must carry a bus speed of 10 to 3400 kHz.
    ORV7_FUZZ_CHECK(g.bus_khz >= 10 && g.bus_khz <= 3400, "--bus-khz %u accepted", g.bus_khz);
    if (!g.bus.empty()) {
        // A replay bus must run in virtual time, and any other named bus in real time.
        if (g.bus.starts_with(orv7::tool::k_replay_prefix)) {
            ORV7_FUZZ_CHECK(!g.real_time, "the replay of '%s' runs in real time", g.bus.c_str());
        } else {
            ORV7_FUZZ_CHECK(g.real_time, "the bus '%s' runs in virtual time", g.bus.c_str());
            // With a real bus, the simulator options must keep their defaults and must not appear
            // at all. names_option catches a default given explicitly, such as "--bus-khz=400".
            ORV7_FUZZ_CHECK(g.sky_file.empty() && g.seed == 1 && g.bus_khz == 400 && !names_option(args, "--sky") &&
                                !names_option(args, "--seed") && !names_option(args, "--bus-khz"),
                            "a simulator option taken with the bus '%s'", g.bus.c_str());
        }
    }
    // The raw text fields of each command are parsed again, so the accepted text must also satisfy
    // the stand-alone parsers.
    switch (c.kind) {
    case orv7::tool::CommandKind::tune:
        expect_frequency(c.tune.frequency);
        expect_symbol_rate(c.tune.symbol_rate);
        // isfinite refuses both infinities and NaN.
        ORV7_FUZZ_CHECK(std::isfinite(c.tune.timeout_s) && std::isfinite(c.tune.interval_s),
                        "--timeout %g, --interval %g accepted", c.tune.timeout_s, c.tune.interval_s);
        break;
    case orv7::tool::CommandKind::scan:
        expect_frequency(c.scan.freq_min);
        expect_frequency(c.scan.freq_max);
        expect_symbol_rate(c.scan.sr_min);
        expect_symbol_rate(c.scan.sr_max);
        break;
    case orv7::tool::CommandKind::serve:
        ORV7_FUZZ_CHECK(c.serve.devices >= 1 && c.serve.devices <= 8, "serve --devices %d accepted", c.serve.devices);
        break;
    case orv7::tool::CommandKind::run:
        ORV7_FUZZ_CHECK(c.run.devices >= 1 && c.run.devices <= 8 && !c.run.program.empty(),
                        "run --devices %d with %zu words of program accepted", c.run.devices, c.run.program.size());
        break;
    default:
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Splits on '\n', so "tune\n\nx" gives "tune", "", and "x". A final newline leaves rest empty
    // and ends the loop, so "a\n" gives only "a".
    for (std::string_view rest = text; !rest.empty() && args.size() < k_max_arguments;) {
        const std::size_t end = rest.find('\n');
        args.emplace_back(rest.substr(0, end));
        // With no newline left, the remainder becomes the last argument.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // argv[0] is "orv7" and the list ends with a null pointer. The c_str pointers stay valid
    // because args is not changed after this point.
    std::vector<const char*> argv{"orv7"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    const std::set<std::string> before = directory_entries();
    orv7::tool::CommandLine line;
    try {
        // The count leaves out the terminating null pointer.
        line = orv7::tool::parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
    } catch (const std::exception& e) {
        orv7::fuzz::contract_broken("the exception '%s' escaped", e.what());
    } catch (...) {
        orv7::fuzz::contract_broken("an exception escaped");
    }
    // Any entry added or removed in the working directory by parsing fails this check.
    ORV7_FUZZ_CHECK(directory_entries() == before, "parsing the command line made a file in the working directory");

    // Exactly one of three outcomes is allowed: a silent command with status 0, help with status
    // 0, or an error message with status 2.
    if (line.command) {
        ORV7_FUZZ_CHECK(line.status == 0 && line.out.empty() && line.err.empty(),
                        "a command with status %d and the text \"%s%s\"", line.status, line.out.c_str(),
                        line.err.c_str());
        expect_command(*line.command, args);
    } else if (line.status == 0) {
        ORV7_FUZZ_CHECK(!line.out.empty(), "no command, status 0 and no help");
    } else {
        ORV7_FUZZ_CHECK(line.status == 2 && !line.err.empty(), "no command, status %d and the message \"%s\"",
                        line.status, line.err.c_str());
    }
    return 0;
}
