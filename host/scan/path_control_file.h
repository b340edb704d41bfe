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
    // (bs_progress). Throws std::system_error when it cannot be opened.
    explicit PathControlFile(const std::filesystem::path& path);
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

// The files of a mounted frontend (bs_ctrl, bs_info, bs_progress, by name). Throws std::runtime_error
// when the directory holds no bs_ctrl: nothing is mounted there, or not this adapter.
std::vector<std::shared_ptr<ControlFile>> mounted_frontend_files(const std::filesystem::path& mount, int adapter);

}  // namespace orv7::host
