/*
 * Wraps an entry of kernel/proc_fs.h as a ControlFile. The constructor stats and opens the entry,
 * and the destructor closes it. Read and write hand the position to the entry's handlers through a
 * loff_t copy and store back wherever the handler left it. proc_control_files wraps each regular
 * entry of one directory.
 */
#include "host/scan/proc_control_file.h"

#include <stdexcept>
#include <sys/stat.h>

#include "kernel/proc_fs.h"

namespace orv7::host {

ProcControlFile::ProcControlFile(const std::string& path)
{
    const auto info = kernel::proc_stat(path);
    if (!info || !S_ISREG(info->mode) || kernel::proc_open(path, &file_) != 0)
        throw std::runtime_error("no control file " + path);
    name_ = info->name;
    mode_ = info->mode & 07777;
}

ProcControlFile::~ProcControlFile() { kernel::proc_close(file_); }

ssize_t ProcControlFile::read(char* buf, std::size_t count, off_t* pos)
{
    loff_t at = *pos;
    const ssize_t n = kernel::proc_read(file_, buf, count, &at);
    *pos = at;
    return n;
}

ssize_t ProcControlFile::write(const char* buf, std::size_t count, off_t* pos)
{
    loff_t at = *pos;
    const ssize_t n = kernel::proc_write(file_, buf, count, &at);
    *pos = at;
    return n;
}

std::vector<std::shared_ptr<ControlFile>> proc_control_files(const std::string& directory)
{
    std::vector<std::shared_ptr<ControlFile>> files;
    for (const kernel::ProcEntryInfo& entry : kernel::proc_list(directory))
        if (S_ISREG(entry.mode))
            files.push_back(std::make_shared<ProcControlFile>(directory + "/" + entry.name));
    return files;
}

}  // namespace orv7::host
