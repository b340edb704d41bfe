/*
 * Makes a frontend's blind-scan entries in the process file system and opens each as a
 * ControlFile. top_directory shares one "orv7" directory through a weak pointer: it is made on
 * first use and removed when the last ProcFrontendFiles drops it. Each ProcControlFile keeps the
 * open's error and forwards reads and writes, copying the position through loff_t.
 */
#include "host/proc_control_file.h"

#include <mutex>
#include <stdexcept>

#include "adapter/orv7_drv.h"
#include "kernel/proc_fs.h"

namespace orv7::host {

namespace {

constexpr const char* k_top = "orv7";
constexpr const char* k_file_names[] = {"bs_ctrl", "bs_info", "bs_progress"};

// The one "orv7" directory all frontends' files go under: made by the first, removed with the last.
std::shared_ptr<proc_dir_entry> top_directory()
{
    static std::mutex mutex;  // never held across a wait
    static std::weak_ptr<proc_dir_entry> current;
    std::lock_guard lock(mutex);
    // A still-living directory is shared; once all holders are gone it is made anew.
    if (auto top = current.lock())
        return top;
    proc_dir_entry* made = proc_mkdir(k_top, nullptr);
    if (made == nullptr)
        return nullptr;
    std::shared_ptr<proc_dir_entry> top(made, [](proc_dir_entry* e) { proc_remove(e); });
    current = top;
    return top;
}

}  // namespace

ProcControlFile::ProcControlFile(const std::string& path)
    : name_(path.substr(path.rfind('/') + 1)), error_(kernel::proc_open(path, &file_))
{
    // When stat fails the mode stays 0, which the FUSE server's open refuses for any access.
    if (const auto info = kernel::proc_stat(path))
        mode_ = info->mode & 07777;
}

ProcControlFile::~ProcControlFile()
{
    if (file_ != nullptr)
        kernel::proc_close(file_);
}

ssize_t ProcControlFile::read(char* buf, std::size_t count, off_t* pos)
{
    if (file_ == nullptr)
        return error_;
    // The position goes through loff_t and is written back whatever the result.
    loff_t at = *pos;
    const ssize_t r = kernel::proc_read(file_, buf, count, &at);
    *pos = static_cast<off_t>(at);
    return r;
}

ssize_t ProcControlFile::write(const char* buf, std::size_t count, off_t* pos)
{
    if (file_ == nullptr)
        return error_;
    loff_t at = *pos;
    const ssize_t r = kernel::proc_write(file_, buf, count, &at);
    *pos = static_cast<off_t>(at);
    return r;
}

ProcFrontendFiles::ProcFrontendFiles(struct dvb_frontend* fe, int adapter) : top_(top_directory())
{
    const std::string adapter_name = "adapter" + std::to_string(adapter);
    directory_ = std::string(k_top) + "/" + adapter_name + "/frontend0";
    auto fail = [&](const std::string& why) {
        proc_remove(adapter_dir_);
        throw std::runtime_error("the blind-scan control files of " + directory_ + ": " + why);
    };
    if (top_ == nullptr)
        fail("the directory '" + std::string(k_top) + "' cannot be made");
    adapter_dir_ = proc_mkdir(adapter_name.c_str(), top_.get());
    proc_dir_entry* frontend_dir = adapter_dir_ != nullptr ? proc_mkdir("frontend0", adapter_dir_) : nullptr;
    if (frontend_dir == nullptr)
        fail("the directory exists already, or cannot be made");
    if (orv7_proc_init(fe, frontend_dir) != 0)
        fail("the driver could not make them (out of memory)");
    for (const char* name : k_file_names) {
        // The three files follow k_file_names, the order scan_files relies on.
        files_.push_back(std::make_shared<ProcControlFile>(directory_ + "/" + name));
        if (files_.back()->error() != 0)
            fail(std::string(name) + " cannot be opened");
    }
}

ProcFrontendFiles::~ProcFrontendFiles()
{
    // The files are closed before their directory is removed.
    files_.clear();
    proc_remove(adapter_dir_);
}

}  // namespace orv7::host
