// The adapter's own control files of a board's frontend, made by orv7_proc_init in a proc directory
// "adapterN/frontend0" and reached through the process file system, for the commands that use them.
#include <stdexcept>
#include <string>

#include "adapter/orv7_drv.h"
#include "host/scan/proc_control_file.h"
#include "kernel/proc_fs.h"
#include "tools/orv7/commands.h"

namespace orv7::tool {

namespace {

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

}  // namespace orv7::tool
