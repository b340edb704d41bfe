// orv7 run: a program, and every program it starts, with the frontends as Linux DVB devices.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/dvbdev/device_tree.h"
#include "host/dvbdev/launcher.h"
#include "host/dvbdev/sim_ts_source.h"
#include "tools/orv7/commands.h"
#include "tools/orv7/options.h"

namespace orv7::tool {

CLI::App* add_run_command(CLI::App& app, RunOptions& o)
{
    CLI::App* cmd = app.add_subcommand(
        "run", "Run PROGRAM with the frontends as /dev/dvb/adapterN devices, on the real clock: orv7 run [--devices N] "
               "-- PROGRAM ARGS...");
    cmd->add_option("--devices", o.devices, "Frontends: adapter0 to adapterN-1, 1 to 8")
        ->check(CLI::Range(1, 8))
        ->capture_default_str();
    cmd->add_option("program", o.program, "The program and its arguments (after --)")->required()->expected(1, -1);
    return cmd;
}

int run_run(const GlobalOptions& global, const RunOptions& options)
{
    // Before any thread exists: the launcher alone takes the signals it passes on to the program.
    host::block_launcher_signals();
    const auto preload =
        host::find_preload_library(std::filesystem::canonical("/proc/self/exe").parent_path().string());
    if (!preload)
        throw std::runtime_error("the preload library liborv7_dvb_preload.so is neither beside orv7 nor in "
                                 "../lib/orv7/: build the orv7_dvb_preload target or install it");
    // The program sleeps and polls on the real clock: the frontends run on it too.
    GlobalOptions real = global;
    real.real_time = true;
    Session session(real, nullptr, {.count = options.devices, .open = false});
    // Each simulated chip's transport stream feeds its adapter's demux; the sources outlive the tree,
    // whose demuxes stop them. The session owns the sky.
    const std::shared_ptr<const sim::Sky> sky(std::shared_ptr<const sim::Sky>{}, session.sky());
    std::vector<std::unique_ptr<host::SimTsSource>> sources;
    for (int i = 0; i < session.board_count(); ++i)
        sources.push_back(session.sim_chip(i) != nullptr && sky
                              ? std::make_unique<host::SimTsSource>(*session.sim_chip(i), sky)
                              : nullptr);
    // The tree goes before the boards, whose release stops their scans.
    host::DeviceTree tree;
    for (int i = 0; i < session.board_count(); ++i)
        tree.add_adapter(i, session.board(i).frontend(), adapter_files(session.board(i), i),
                         sources[static_cast<std::size_t>(i)].get());
    host::LaunchOptions launch;
    launch.preload_library = *preload;
    launch.argv = options.program;
    launch.warn = [](const std::string& w) { std::fprintf(stderr, "orv7: warning: %s\n", w.c_str()); };
    return host::launch(tree, launch);
}

}  // namespace orv7::tool
