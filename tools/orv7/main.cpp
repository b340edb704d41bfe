// orv7: tune and monitor a QZ7000 satellite frontend, on the simulated sky by default or on a real bus.
#include <cstdio>
#include <exception>

#include "tools/orv7/cli.h"
#include "tools/orv7/commands.h"
#include "tools/orv7/options.h"
#include "tools/orv7/session.h"

namespace {

using namespace orv7::tool;

int run(const Command& c)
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
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const CommandLine line = parse_command_line(argc, argv);
    std::fputs(line.out.c_str(), stdout);
    std::fputs(line.err.c_str(), stderr);
    if (!line.command)
        return line.status;
    try {
        Command c = *line.command;
        if (c.global.bus.starts_with(k_replay_prefix))
            c.global.replay = load_replay(c.global.bus);
        const int status = run(c);
        // Read after the session ended: the frontend's close and release are in the recording too.
        if (c.global.replay)
            if (const auto wrong = c.global.replay->verdict()) {
                std::fprintf(stderr, "orv7: replay: %s\n", wrong->c_str());
                return 1;
            }
        return status;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "orv7: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orv7: %s\n", e.what());
        return 1;
    }
}
