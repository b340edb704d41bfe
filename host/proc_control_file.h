// A frontend's blind-scan control files in the process file system (kernel/proc_fs.h), reached as a
// user-space program reaches them: each opened by its path and read and written at a position
// (ControlFile). ProcFrontendFiles has the adapter's orv7_proc_init make a frontend's files where a
// kernel host would put them, "orv7/adapterN/frontend0/", and opens them for as long as it lives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/control_file.h"
#include "host/scan_client.h"

struct dvb_frontend;
struct file;
struct proc_dir_entry;

namespace orv7::host {

class ProcControlFile final : public ControlFile {
public:
    // Opens the entry at `path` ("orv7/adapter0/frontend0/bs_ctrl"); error() says whether that worked.
    explicit ProcControlFile(const std::string& path);
    ~ProcControlFile() override;
    ProcControlFile(const ProcControlFile&) = delete;
    ProcControlFile& operator=(const ProcControlFile&) = delete;

    int error() const { return error_; }  // of the open: 0 or a negative errno
    const std::string& name() const override { return name_; }
    unsigned mode() const override { return mode_; }
    // What the entry's handler answers (-EIO once the entry has been removed); the open's error when
    // it could not be opened.
    ssize_t read(char* buf, std::size_t count, off_t* pos) override;
    ssize_t write(const char* buf, std::size_t count, off_t* pos) override;

private:
    std::string name_;
    unsigned mode_ = 0;
    struct file* file_ = nullptr;
    int error_ = 0;
};

class ProcFrontendFiles {
public:
    // Makes the frontend's files with orv7_proc_init below "orv7/adapterN/frontend0" and opens them.
    // Throws std::runtime_error when they cannot be made or opened.
    ProcFrontendFiles(struct dvb_frontend* fe, int adapter);
    // Closes the files and removes the frontend's directories; the driver may still remove its own
    // entries at release, and the last frontend's files to go take "orv7" with them.
    ~ProcFrontendFiles();
    ProcFrontendFiles(const ProcFrontendFiles&) = delete;
    ProcFrontendFiles& operator=(const ProcFrontendFiles&) = delete;

    // bs_ctrl, bs_info, bs_progress.
    const std::vector<std::shared_ptr<ProcControlFile>>& files() const { return files_; }
    ScanFiles scan_files() const { return {files_[0].get(), files_[1].get(), files_[2].get()}; }
    const std::string& directory() const { return directory_; }

private:
    std::shared_ptr<struct proc_dir_entry> top_;
    struct proc_dir_entry* adapter_dir_ = nullptr;
    std::string directory_;
    std::vector<std::shared_ptr<ProcControlFile>> files_;
};

}  // namespace orv7::host
