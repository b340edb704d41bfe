// The tool's command line: the command and its options, parsed without running anything (main runs
// what comes back with run_command; a fuzz target can feed it any words). The global options are
// declared here; each command declares its own in its file (commands.h), and a new command is one entry
// in CommandKind, Command, the parser's list and run_command.
#pragma once

#include <optional>
#include <string>

#include "tools/orv7/commands.h"

namespace orv7::tool {

enum class CommandKind { info, detect, tune, lnb, diseqc, burst, scan, serve, run };

struct Command {
    CommandKind kind = CommandKind::info;
    GlobalOptions global;
    TuneOptions tune;
    LnbOptions lnb;
    DiseqcOptions diseqc;
    BurstOptions burst;
    ScanOptions scan;
    ServeOptions serve;
    RunOptions run;
};

struct CommandLine {
    std::optional<Command> command;  // what to run; none: nothing (help was asked for, or bad arguments)
    int status = 0;                  // the exit status when there is nothing to run: 0 help, 2 bad arguments
    std::string out;                 // for stdout (the help text)
    std::string err;                 // for stderr (what was wrong and what is allowed)
};

CommandLine parse_command_line(int argc, const char* const* argv);

// Runs the command; its exit status. Throws UsageError for arguments found bad only now.
int run_command(const Command& command);

}  // namespace orv7::tool
