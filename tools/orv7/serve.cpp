// orv7 serve: the frontends' control files as real files, for any program (a shell's echo and cat).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "host/fuse/fuse_server.h"
#include "host/scan/proc_control_file.h"
#include "kernel/proc_fs.h"
#include "tools/orv7/commands.h"
#include "tools/orv7/options.h"
#include "tools/orv7/signals.h"

namespace orv7::tool {

namespace {

const char* ending(host::FuseServer::End end)
{
    switch (end) {
    case host::FuseServer::End::requested:  // the only stop descriptor it is given is the signals'
        return "stopped by a signal";
    case host::FuseServer::End::unmounted:
        return "unmounted";
    default:
        return "stopped";
    }
}

}  // namespace

CLI::App* add_serve_command(CLI::App& app, ServeOptions& o)
{
    CLI::App* cmd = app.add_subcommand(
        "serve", "Serve the frontends' blind-scan control files as real files until Ctrl-C, SIGTERM or an unmount");
    cmd->add_option("--mount", o.mount,
                    "The directory to serve them in (made when missing): DIR/adapterN/frontend0/bs_ctrl, bs_info, "
                    "bs_progress")
        ->required();
    cmd->add_option("--devices", o.devices, "Simulated frontends to attach, 1 to 8")
        ->check(CLI::Range(1, 8))
        ->capture_default_str();
    return cmd;
}

int run_serve(const GlobalOptions& global, const ServeOptions& options, const FrontendFiles& frontend_files)
{
    if (options.devices < 1)
        throw UsageError("--devices " + std::to_string(options.devices) + ": give 1 or more");
    const std::filesystem::path mount = options.mount;
    std::error_code error;
    std::filesystem::create_directories(mount, error);  // the stale mount of a killed server: cleared below
    if (error && error != std::errc::not_connected)
        throw UsageError("--mount: cannot make the directory '" + options.mount + "': " + error.message());

    // Declared in this order so that the files are served no longer, and gone, before the boards are
    // released (which stops their scans); a signal asks for that clean end until the boards are gone,
    // and a second one ends the process at once.
    StopOnSignals stop;
    Session session(global, nullptr, {.count = options.devices, .open = false});
    std::vector<host::ServedFile> files;
    for (int i = 0; i < session.board_count(); ++i)
        for (auto& file : frontend_files(session.board(i), i))
            files.push_back({"adapter" + std::to_string(i) + "/frontend0", std::move(file)});
    std::optional<host::FuseServer> server;
    try {
        server.emplace(mount, files, host::FuseServerOptions{.stop_fd = stop.fd()});
    } catch (const host::FuseError& e) {
        std::fprintf(stderr, "orv7: %s\n", e.what());
        return 1;
    }
    std::printf("Serving %d frontend%s in %s: adapterN/frontend0/bs_ctrl, bs_info, bs_progress (%s).\n"
                "Ctrl-C, SIGTERM or 'fusermount3 -u %s' ends.\n",
                options.devices, options.devices == 1 ? "" : "s", options.mount.c_str(),
                global.real_time ? "real time" : "virtual time: a scan takes only the time to compute it",
                options.mount.c_str());
    std::fflush(stdout);
    const host::FuseServer::End end = server->wait();
    server->close();
    std::printf("orv7 serve: %s; releasing the frontends.\n", ending(end));
    return 0;
}

}  // namespace orv7::tool
