// Control files served as real files with FUSE (libfuse3's low-level interface). Every read and write
// of a served file goes to its ControlFile with the position and count of the caller's system call:
// the files are opened for direct I/O, so nothing is cached and each write arrives as the program sent
// it. A negative result becomes that errno for the caller (a kernel-internal restart code becomes
// EINTR, as the kernel turns it into one when a signal ends the system call).
//
// One thread receives the requests and answers the tree's (lookups, attributes, listings) itself; the
// files' reads and writes run in a few handler threads (host/fuse/fuse_handlers.h).
//
// Files whose mode has no write bits cannot be opened for writing, by anyone (root included); likewise
// for reading. Serving ends on stop(), an unmount of the mount point, or the caller's stop descriptor.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "host/fuse/fuse_mount.h"
#include "host/fuse/fuse_tree.h"

namespace orv7::host {

struct FuseServerOptions {
    // A descriptor whose becoming readable ends the serving (the tool's stop on signals), polled and never
    // read; -1: none. The server installs no signal handler of its own.
    int stop_fd = -1;
};

class FuseServer {
public:
    // stopped: by stop(); requested: through the caller's stop descriptor.
    enum class End { serving, stopped, unmounted, requested };

    // Clears a stale mount at `mount_point`, mounts there and starts serving. Throws FuseError when
    // FUSE is unavailable or the mount fails, std::invalid_argument for a bad tree.
    FuseServer(std::filesystem::path mount_point, const std::vector<ServedFile>& files, FuseServerOptions options = {});
    // close()
    ~FuseServer();
    FuseServer(const FuseServer&) = delete;
    FuseServer& operator=(const FuseServer&) = delete;

    // Blocks (in the process clock) until serving has ended, and says why.
    End wait();
    // Ends serving; returns at once. Any thread.
    void stop();
    // Ends serving, lets the handlers finish (a pending signal ends their interruptible waits; requests
    // not yet started are answered EINTR), and unmounts. After it no ControlFile is called again.
    void close();

    const std::filesystem::path& mount_point() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orv7::host
