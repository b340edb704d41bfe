// A control file reached through the file system, as another process reaches the files `orv7 serve`
// mounts: each read and write is a pread/pwrite at the position given, so the server's handler sees the
// kernel's position and count, and a failing call comes back as minus its errno.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/scan/control_file.h"

namespace orv7::host {

class PathControlFile : public ControlFile {
public:
    // Opens `path` for reading and writing, or for reading only when the file permits no writes
    // (bs_progress); a symbolic link is not followed. Throws std::system_error when it cannot be opened.
    explicit PathControlFile(const std::filesystem::path& path);
    // Opens `name` in the directory `dir_fd`, for reading and writing or for reading only, as a regular
    // file on the directory's own file system: a symbolic link, anything but a regular file, or a file
    // of another mount is refused (std::system_error).
    PathControlFile(int dir_fd, const std::string& name, bool writable);
    ~PathControlFile() override;
    PathControlFile(const PathControlFile&) = delete;
    PathControlFile& operator=(const PathControlFile&) = delete;

    const std::string& name() const override { return name_; }
    unsigned mode() const override { return mode_; }
    ssize_t read(char* buf, std::size_t count, off_t* pos) override;
    ssize_t write(const char* buf, std::size_t count, off_t* pos) override;

private:
    std::string name_;
    unsigned mode_ = 0;
    int fd_ = -1;
};

// The directory of a frontend's files in a mount of `orv7 serve`: DIR/adapterN/frontend0.
std::filesystem::path mounted_frontend_directory(const std::filesystem::path& mount, int adapter);

// The files of a mounted frontend: bs_ctrl and bs_info for reading and writing, bs_progress and
// bs_quality (when there) for reading only, and nothing else. `mount` must be the root of a mount of `orv7 serve` (a
// FUSE file system of type fuse.orv7), and no symbolic link is followed below it: a directory of links
// made to look like one would have had a stop line written into whatever file they named. Throws
// std::runtime_error when `mount` is no such mount, or the adapter has no bs_ctrl and bs_info there.
std::vector<std::shared_ptr<ControlFile>> mounted_frontend_files(const std::filesystem::path& mount, int adapter);

// True when the directory `dir_fd` is the root of a mount of `orv7 serve`.
bool served_mount_root(int dir_fd);

}  // namespace orv7::host
