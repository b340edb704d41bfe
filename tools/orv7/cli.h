// The tool's command line: the command and its options, parsed without running anything (main runs
// what comes back; a fuzz target can feed it any words).
#pragma once

#include <optional>
#include <string>

#include "tools/orv7/commands.h"

namespace orv7::tool {

enum class CommandKind { info, detect, tune, lnb, diseqc, burst, scan, serve };

struct Command {
    CommandKind kind = CommandKind::info;
    GlobalOptions global;
    TuneOptions tune;
    LnbOptions lnb;
    DiseqcOptions diseqc;
    BurstOptions burst;
    ScanOptions scan;
    ServeOptions serve;
};

struct CommandLine {
    std::optional<Command> command;  // what to run; none: nothing (help was asked for, or bad arguments)
    int status = 0;                  // the exit status when there is nothing to run: 0 help, 2 bad arguments
    std::string out;                 // for stdout (the help text)
    std::string err;                 // for stderr (what was wrong and what is allowed)
};

CommandLine parse_command_line(int argc, const char* const* argv);

}  // namespace orv7::tool
