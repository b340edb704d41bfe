// The command line, parsed without running anything: the command and its options, help on stdout,
// what was wrong on stderr with exit status 2, and what --bus implies and forbids.
#include "tools/orv7/cli.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace orv7::tool {
namespace {

// Puts "orv7" in argv[0] so the words are exactly what a user types after the tool's name. The
// vector's storage outlives the parse_command_line call that reads it.
CommandLine parse(std::initializer_list<const char*> words)
{
    std::vector<const char*> argv = {"orv7"};
    argv.insert(argv.end(), words);
    return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

TEST(Cli, ACommandWithItsOptions)
{
    // "--debug" comes before the command and still lands in the global options. The frequency is
    // kept as the text "11719.5", so it is converted later, not while parsing.
    const CommandLine line = parse({"--debug", "tune", "11719.5", "--pol", "H", "--sr", "29500", "--once"});
    ASSERT_TRUE(line.command);
    EXPECT_EQ(line.command->kind, CommandKind::tune);
    EXPECT_TRUE(line.command->global.debug);
    // Without --bus, real_time stays false, so the run keeps the virtual clock.
    EXPECT_FALSE(line.command->global.real_time);
    EXPECT_EQ(line.command->tune.frequency, "11719.5");
    EXPECT_TRUE(line.command->tune.once);
    // Joining both streams checks in one comparison that a good parse writes nothing to stdout or
    // stderr.
    EXPECT_EQ(line.out + line.err, "");

    ASSERT_TRUE(parse({"detect"}).command);
    EXPECT_EQ(parse({"detect"}).command->kind, CommandKind::detect);
}

TEST(Cli, HelpAndBadArgumentsRunNothing)
{
    // --help gives no command, status 0 and the help text on out, so the caller exits successfully
    // without running anything.
    const CommandLine help = parse({"--help"});
    EXPECT_FALSE(help.command);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--firmware"), std::string::npos);
    EXPECT_NE(help.out.find("detect"), std::string::npos);

    struct Case {
        std::initializer_list<const char*> words;
        const char* says;
    };
    // Each case matches only a fragment of err, so the rest of the wording may change. The seed
    // message spells out the full range of a 64-bit unsigned value.
    for (const Case& c :
         {Case{{"frob"}, "Run 'orv7 --help' (or 'orv7 COMMAND --help') for what is allowed."},
          Case{{"--seed", "-1", "info"}, "orv7: seed '-1': give a whole number from 0 to 18446744073709551615\n"},
          Case{{"--bus-khz", "0", "info"}, "orv7: --bus-khz"}, Case{{"info", "extra"}, "orv7: "},
          // A NaN passes any range check made with comparisons, and the wait then converts it to ticks.
          Case{{"tune", "11719", "--sr", "27500", "--timeout", "nan"}, "--timeout: seconds as a number, not nan"},
          Case{{"tune", "11719", "--sr", "27500", "--interval", "-inf"}, "--interval: seconds as a number"}}) {
        const CommandLine line = parse(c.words);
        // On a failure, the trace prints everything the parser wrote to err.
        SCOPED_TRACE(line.err);
        EXPECT_FALSE(line.command);
        EXPECT_EQ(line.status, 2);
        EXPECT_NE(line.err.find(c.says), std::string::npos);
    }
}

TEST(Cli, ARealBusImpliesTheRealClockAndRefusesTheSimulatorsKnobs)
{
    const CommandLine line = parse({"--bus", "/dev/i2c-1", "--firmware", "qz.bin", "info"});
    ASSERT_TRUE(line.command);
    EXPECT_EQ(line.command->global.bus, "/dev/i2c-1");
    EXPECT_EQ(line.command->global.firmware, "qz.bin");
    // A device path given with --bus turns on the real clock by itself.
    EXPECT_TRUE(line.command->global.real_time);

    struct Case {
        std::initializer_list<const char*> words;
        const char* says;
    };
    // Each option that only steers the simulator is refused once --bus is present, even when it
    // comes before --bus on the line.
    for (const Case& c : {Case{{"--bus", "/dev/i2c-1", "--seed", "3", "info"},
                               "orv7: --seed seeds the simulated sky and chip: leave it out with --bus\n"},
                          Case{{"--bus-khz", "100", "--bus", "/dev/i2c-1", "detect"}, "orv7: --bus-khz sets"},
                          Case{{"--bus", "/dev/i2c-1", "--sky", "/dev/null", "info"}, "orv7: --sky chooses"}}) {
        const CommandLine bad = parse(c.words);
        SCOPED_TRACE(bad.err);
        EXPECT_FALSE(bad.command);
        EXPECT_EQ(bad.status, 2);
        EXPECT_NE(bad.err.find(c.says), std::string::npos);
    }

    // A recorded trace is replayed in virtual time.
    const CommandLine replay = parse({"--bus", "replay:board.trace", "info"});
    // A "replay:" bus still counts as --bus for the refusals above, but it keeps virtual time, so
    // real_time is false.
    ASSERT_TRUE(replay.command);
    EXPECT_FALSE(replay.command->global.real_time);
}

}  // namespace
}  // namespace orv7::tool
