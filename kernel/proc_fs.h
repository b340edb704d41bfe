// The process file system: entries a driver creates with read/write handlers and its own data, and the
// process side that opens, reads and writes them by path (as read(2) and write(2) would), for in-process
// users and for a server that shows them as real files.
//
// Removal is the kernel's: proc_remove takes an entry and everything below it out of the tree at once,
// then waits until no handler of theirs is running any more; afterwards no handler is called for them
// again (reads and writes of files still open give -EIO), so a driver may free its data once
// proc_remove has returned. An entry removed with its directory may still be removed on its own later
// (a driver released after its host removed the directory); no entry may be removed twice on its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fs.h"

struct proc_dir_entry;

// A directory below `parent` (null: the root); null if the name is taken or the parent was removed.
struct proc_dir_entry* proc_mkdir(const char* name, struct proc_dir_entry* parent);

// A file below `parent` whose reads and writes go to `proc_fops`, carrying `data` for PDE_DATA; null
// if the name is taken or the parent was removed.
struct proc_dir_entry* proc_create_data(const char* name, umode_t mode, struct proc_dir_entry* parent,
                                        const struct file_operations* proc_fops, void* data);

// Removes the entry and its subtree and waits for their running handlers to finish (null: nothing).
void proc_remove(struct proc_dir_entry* de);

// The data given to proc_create_data, from the inode of a file opened from the entry.
void* PDE_DATA(const struct inode* inode);

namespace orv7::kernel {

struct ProcEntryInfo {
    std::string name;
    umode_t mode;  // S_IFDIR or S_IFREG with the permission bits
};

// Paths are relative to the root, with '/' between names ("orv7/adapter0/frontend0/bs_ctrl").
std::optional<ProcEntryInfo> proc_stat(const std::string& path);
// The entries of a directory, by name; empty when the path is not a directory.
std::vector<ProcEntryInfo> proc_list(const std::string& path);

// Opens a file: 0, -ENOENT (no such entry) or -EISDIR. Every open file must be closed.
int proc_open(const std::string& path, struct file** filp);
// read(2)/write(2) at *pos through the entry's handler: its result, or -EIO when the entry has been
// removed or has no such handler. *pos moves only when the handler succeeds.
ssize_t proc_read(struct file* filp, char* buf, size_t count, loff_t* pos);
ssize_t proc_write(struct file* filp, const char* buf, size_t count, loff_t* pos);
void proc_close(struct file* filp);

// An open file that keeps its own position, as a process's file descriptor does.
class ProcFile {
public:
    explicit ProcFile(const std::string& path) : error_(proc_open(path, &file_)) {}
    ~ProcFile()
    {
        if (file_ != nullptr)
            proc_close(file_);
    }
    ProcFile(const ProcFile&) = delete;
    ProcFile& operator=(const ProcFile&) = delete;

    int error() const { return error_; }  // of the open: 0 or a negative errno
    ssize_t read(char* buf, size_t count) { return proc_read(file_, buf, count, &file_->f_pos); }
    ssize_t write(const char* buf, size_t count) { return proc_write(file_, buf, count, &file_->f_pos); }

private:
    struct file* file_ = nullptr;
    int error_;
};

}  // namespace orv7::kernel
