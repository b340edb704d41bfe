// Every refused input is named in the tool's own words: argv -> exit status and a fragment of what the
// tool says on stderr, the tool run as a user runs it (parse_command_line, then run_command, as main).
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "tools/orv7/cli.h"
#include "tools/orv7/options.h"

namespace orv7::tool {
namespace {

// One refused line: the words after the program name, the exit status expected, and a fragment
// that must appear in what the tool says.
struct Refused {
    std::vector<const char*> args;  // after "orv7"
    int status;
    const char* says;
};

// Some of these lines are refused by the parser itself. Others parse and are refused only when
// run, such as a --sky file that is missing or of the wrong kind. The test accepts either path.
// ORV7_SOURCE_DIR is joined to "/README.md" by literal concatenation.
const Refused k_refused[] = {
    {{"tune", "11719.5", "--pol", "H", "--sr", "-29500"}, 2, "symbol rate '-29500' is negative"},
    {{"scan", "--sat", "-1"}, 2, "--sat '-1': give a DiSEqC switch input 0 to 3, or all"},
    {{"tune", "11719.5", "--pol", "H", "--sr", "29500", "--sat", "-1"}, 2, "--sat -1: give a switch input, 0 to 3"},
    {{"scan", "--devices", "-1"}, 2, "--devices -1: give a number of frontends, 1 or more"},
    {{"scan", "--devices", "5"}, 2, "--devices 5: give 1 to 4 frontends"},
    {{"serve", "--devices", "-1", "--mount", "/nonexistent"}, 2, "--devices -1: give 1 to 8"},
    {{"tune", "11719.5", "--pol", "H", "--sr", "29500", "--timeout", "0"},
     2,
     "--timeout 0: give seconds, more than 0 and at most 3600"},
    {{"frobnicate"}, 2, "'frobnicate' is not a command: give one of info, detect, tune"},
    {{"--seed", "3", "frobnicate"}, 2, "'frobnicate' is not a command"},
    {{}, 2, "no command: give one of info"},
    // A global option after the command is taken as before it; a bad one is named all the same.
    {{"lnb", "--list", "--seed", "x"}, 2, "seed 'x': give a whole number"},
    {{"--sky", "/nonexistent", "info"}, 2, "--sky: no such file: '/nonexistent'"},
    {{"--sky", ORV7_SOURCE_DIR "/README.md", "info"},
     2,
     "README.md' is no dvbv5 channel or scan file (a scene file ends in .json)"},
    {{"scan", "--lnb", "C-BAND", "--band", "high"}, 2, "--band high: the C-BAND LNB has one band (3700 to 4200 MHz)"},
    {{"scan", "--band", "mid"}, 2, "--band 'mid': give low, high or both"},
    {{"tune", "11719.5", "--sr", "29500"}, 2, "the polarisation is missing: give --pol H or --pol V"},
    {{"scan", "-o", "--quiet"}, 2, "-o '--quiet': a file name that looks like an option"},
};

// gtest uses this overload for a Refused parameter, so a failure shows the command line as typed
// instead of the struct's bytes.
void PrintTo(const Refused& r, std::ostream* os)
{
    *os << "orv7";
    for (const char* a : r.args)
        *os << " " << a;
}

class RefusedInput : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedInput, IsNamedInTheToolsWords)
{
    const Refused& r = GetParam();
    std::vector<const char*> argv = {"orv7"};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    // When parsing refuses the line, its status and err stand as the result and nothing runs.
    const CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data());
    int status = line.status;
    std::string said = line.err;
    // Stdout is captured only to keep the command's normal output out of the test log; it is read
    // and dropped below.
    if (line.command) {
        testing::internal::CaptureStdout();
        try {
            status = run_command(*line.command);
        } catch (const UsageError& e) {
            status = 2;
            said += std::string("orv7: ") + e.what();
        } catch (const std::exception& e) {
            status = 1;
            said += std::string("orv7: ") + e.what();
        }
        testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(status, r.status) << said;
    EXPECT_NE(said.find(r.says), std::string::npos) << said;
}

// Builds a test name from the index and the args, replacing every character that is not a letter
// or digit with '_'. The index keeps two similar lines apart. For example, index 1 with
// {"scan","--sat","-1"} gives "1_scan___sat__1". Copying stops at 60 characters, but each later
// argument still adds its '_'.
std::string name_of(const ::testing::TestParamInfo<Refused>& info)
{
    std::string name = std::to_string(info.index);
    for (const char* a : info.param.args) {
        name += "_";
        for (const char* c = a; *c != 0 && name.size() < 60; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
}

// Creates one test per entry of k_refused, each named by name_of.
INSTANTIATE_TEST_SUITE_P(Argv, RefusedInput, ::testing::ValuesIn(k_refused), name_of);

}  // namespace
}  // namespace orv7::tool
