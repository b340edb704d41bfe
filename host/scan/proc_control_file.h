// The control files of the kernel stand-in's process file system (kernel/proc_fs.h) reached in process:
// each read and write goes to its entry's handler at the position given, as read(2)/write(2) with
// pread/pwrite semantics. Several threads may use one at a time (handlers get the position passed).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/scan/control_file.h"

struct file;

namespace orv7::host {

class ProcControlFile : public ControlFile {
public:
    // Opens the file at `path` ("adapter0/frontend0/bs_ctrl"). Throws std::runtime_error when there is
    // no such file.
    explicit ProcControlFile(const std::string& path);
    ~ProcControlFile() override;
    ProcControlFile(const ProcControlFile&) = delete;
    ProcControlFile& operator=(const ProcControlFile&) = delete;

    const std::string& name() const override { return name_; }
    unsigned mode() const override { return mode_; }
    ssize_t read(char* buf, std::size_t count, off_t* pos) override;
    ssize_t write(const char* buf, std::size_t count, off_t* pos) override;

private:
    std::string name_;
    unsigned mode_ = 0;
    struct file* file_ = nullptr;
};

// The files of a proc directory, by name (none when it is not a directory).
std::vector<std::shared_ptr<ControlFile>> proc_control_files(const std::string& directory);

}  // namespace orv7::host
