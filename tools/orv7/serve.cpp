// orv7 serve: the frontends' control files as real files, for any program (a shell's echo and cat).
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "adapter/orv7_drv.h"
#include "host/fuse_server.h"
#include "host/proc_control_file.h"
#include "kernel/proc_fs.h"
#include "tools/orv7/commands.h"
#include "tools/orv7/options.h"

namespace orv7::tool {

namespace {

const char* ending(host::FuseServer::End end)
{
    switch (end) {
    case host::FuseServer::End::signalled:
        return "stopped by a signal";
    case host::FuseServer::End::unmounted:
        return "unmounted";
    default:
        return "stopped";
    }
}

// A board's proc directory "adapterN" (with "frontend0" in it), removed with everything in it when the
// last file served from it has gone: before the board releases its frontend, as a host driver removes
// its entries before it detaches.
struct ProcDirectory {
    explicit ProcDirectory(const std::string& name) : entry(proc_mkdir(name.c_str(), nullptr)) {}
    ~ProcDirectory() { proc_remove(entry); }
    ProcDirectory(const ProcDirectory&) = delete;
    ProcDirectory& operator=(const ProcDirectory&) = delete;
    proc_dir_entry* entry;
};

}  // namespace

std::vector<std::shared_ptr<host::ControlFile>> adapter_files(host::Board& board, int adapter)
{
    const std::string top = "adapter" + std::to_string(adapter);
    auto dir = std::make_shared<ProcDirectory>(top);
    proc_dir_entry* frontend = dir->entry != nullptr ? proc_mkdir("frontend0", dir->entry) : nullptr;
    if (frontend == nullptr || orv7_proc_init(board.frontend().raw(), frontend) != 0)
        throw std::runtime_error("the control files of adapter " + std::to_string(adapter) +
                                 " cannot be created (out of memory, or made twice)");
    std::vector<std::shared_ptr<host::ControlFile>> files;
    for (std::shared_ptr<host::ControlFile>& file : host::proc_control_files(top + "/frontend0")) {
        // Each file keeps the directory: the aliasing pointer owns both, the file going first.
        auto owned = std::make_shared<std::pair<std::shared_ptr<ProcDirectory>, std::shared_ptr<host::ControlFile>>>(
            dir, std::move(file));
        files.emplace_back(owned, owned->second.get());
    }
    return files;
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
    // released (which stops their scans).
    Session session(global, nullptr, {.count = options.devices, .open = false});
    std::vector<host::ServedFile> files;
    for (int i = 0; i < session.board_count(); ++i)
        for (auto& file : frontend_files(session.board(i), i))
            files.push_back({"adapter" + std::to_string(i) + "/frontend0", std::move(file)});
    std::optional<host::FuseServer> server;
    try {
        server.emplace(mount, files, host::FuseServerOptions{.stop_on_signals = true});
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
