// orv7: tune and monitor a QZ7000 satellite frontend, on the simulated sky by default or on a real bus.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "tools/orv7/cli.h"
#include "tools/orv7/options.h"
#include "tools/orv7/output.h"
#include "tools/orv7/session.h"

using namespace orv7::tool;

int main(int argc, char** argv)
{
    const CommandLine line = parse_command_line(argc, argv);
    std::fputs(line.out.c_str(), stdout);
    std::fputs(line.err.c_str(), stderr);
    if (!line.command)
        return line.status;
    try {
        Command c = *line.command;
        if (c.global.bus.starts_with(k_replay_prefix)) {
            c.global.replay = load_replay(c.global.bus);
            // The first divergence ends the run there, said before anything the driver makes of it.
            c.global.replay->on_divergence([](const std::string& what) {
                std::fflush(stdout);
                std::fprintf(stderr, "orv7: replay: %s\n", what.c_str());
                std::_Exit(1);
            });
        }
        if (!c.global.trace_file.empty())
            c.global.trace = std::make_shared<TraceOutput>(c.global.trace_file);
        int status = run_command(c);
        // Closed after the session ended: its release is traced too.
        if (c.global.trace)
            if (const std::string e = c.global.trace->close(); !e.empty()) {
                std::fprintf(stderr, "orv7: --trace: %s\n", e.c_str());
                status = 1;
            }
        if (std::string why; !flush_stdout(&why) || std::fclose(stdout) != 0) {
            std::fprintf(stderr, "orv7: cannot write the output to standard output: %s\n",
                         why.empty() ? std::strerror(errno) : why.c_str());
            return 1;
        }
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
