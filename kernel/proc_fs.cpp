#include "proc_fs.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <sstream>

#include "clock.h"

// Every field is guarded by the clock's lock, so that proc_remove can wait for the handlers in flight.
struct proc_dir_entry {
    std::string name;
    umode_t mode = 0;
    const struct file_operations* fops = nullptr;
    void* data = nullptr;
    proc_dir_entry* parent = nullptr;
    std::map<std::string, std::shared_ptr<proc_dir_entry>> children;
    bool removed = false;
    int users = 0;  // handlers running now
};

namespace {

// The process clock, by a name that the C library's clock() does not hide.
orv7::kernel::Clock& vclock() { return orv7::kernel::clock(); }

proc_dir_entry& root()
{
    static proc_dir_entry r = [] {
        proc_dir_entry e;
        e.mode = S_IFDIR | 0555;
        return e;
    }();
    return r;
}

// A file opened from an entry keeps the entry's record alive after its removal.
struct OpenFile : file {
    struct inode node {};
    std::shared_ptr<proc_dir_entry> entry;
};

// Under the clock's lock.
std::shared_ptr<proc_dir_entry> lookup_locked(const std::string& path)
{
    std::shared_ptr<proc_dir_entry> at;
    proc_dir_entry* dir = &root();
    std::istringstream parts(path);
    std::string name;
    bool any = false;
    while (std::getline(parts, name, '/')) {
        if (name.empty())
            continue;
        if (dir == nullptr)
            return nullptr;
        auto it = dir->children.find(name);
        if (it == dir->children.end())
            return nullptr;
        at = it->second;
        dir = S_ISDIR(at->mode) ? at.get() : nullptr;
        any = true;
    }
    if (!any)
        return std::shared_ptr<proc_dir_entry>(&root(), [](proc_dir_entry*) {});
    return at;
}

proc_dir_entry* add_entry(const char* name, umode_t mode, proc_dir_entry* parent, const struct file_operations* fops,
                          void* data)
{
    proc_dir_entry* dir = parent != nullptr ? parent : &root();
    proc_dir_entry* made = nullptr;
    vclock().notify([&] {
        if (dir->removed || dir->children.count(name) != 0)
            return;
        auto e = std::make_shared<proc_dir_entry>();
        e->name = name;
        e->mode = mode;
        e->fops = fops;
        e->data = data;
        e->parent = dir;
        made = e.get();
        dir->children.emplace(name, std::move(e));
    });
    return made;
}

// Entries removed with their directory, kept until they are removed themselves: the driver that made
// them may still hold them, and may remove them after its host has removed the directory.
std::map<proc_dir_entry*, std::shared_ptr<proc_dir_entry>>& removed_with_directory()
{
    static std::map<proc_dir_entry*, std::shared_ptr<proc_dir_entry>> entries;
    return entries;
}

// Under the clock's lock: takes the entry out of the tree for good; its subtree waits for its own
// removal.
void take_out_locked(proc_dir_entry* e)
{
    e->removed = true;
    e->parent = nullptr;
    for (auto& [name, child] : e->children) {
        removed_with_directory()[child.get()] = child;
        take_out_locked(child.get());
    }
}

bool idle_locked(const proc_dir_entry* e)
{
    if (e->users != 0)
        return false;
    for (const auto& [name, child] : e->children)
        if (!idle_locked(child.get()))
            return false;
    return true;
}

// Runs a handler unless the entry is gone, counting it as in flight meanwhile.
template <typename Call>
ssize_t use_entry(struct file* filp, Call call)
{
    proc_dir_entry* e = static_cast<OpenFile*>(filp)->entry.get();
    bool usable = false;
    vclock().notify([&] {
        if (!e->removed) {
            ++e->users;
            usable = true;
        }
    });
    if (!usable)
        return -EIO;
    const ssize_t result = call(e->fops);
    vclock().notify([e] { --e->users; });
    return result;
}

orv7::kernel::ProcEntryInfo info_of(const proc_dir_entry& e) { return {e.name, e.mode}; }

}  // namespace

struct proc_dir_entry* proc_mkdir(const char* name, struct proc_dir_entry* parent)
{
    return add_entry(name, S_IFDIR | 0555, parent, nullptr, nullptr);
}

struct proc_dir_entry* proc_create_data(const char* name, umode_t mode, struct proc_dir_entry* parent,
                                        const struct file_operations* proc_fops, void* data)
{
    return add_entry(name, static_cast<umode_t>(S_IFREG | (mode & 07777)), parent, proc_fops, data);
}

void proc_remove(struct proc_dir_entry* de)
{
    if (de == nullptr)
        return;
    std::shared_ptr<proc_dir_entry> keep;
    vclock().notify([&] {
        if (de->parent != nullptr) {
            auto& siblings = de->parent->children;
            auto it = siblings.find(de->name);
            keep = it->second;
            siblings.erase(it);
        } else if (auto it = removed_with_directory().find(de); it != removed_with_directory().end()) {
            keep = it->second;
            removed_with_directory().erase(it);
        }
        if (keep)
            take_out_locked(de);
    });
    if (keep)
        vclock().wait_until([de] { return idle_locked(de); }, std::nullopt);
}

void* PDE_DATA(const struct inode* inode) { return inode->pde->data; }

namespace orv7::kernel {

std::optional<ProcEntryInfo> proc_stat(const std::string& path)
{
    std::optional<ProcEntryInfo> result;
    vclock().notify([&] {
        if (auto e = lookup_locked(path))
            result = info_of(*e);
    });
    return result;
}

std::vector<ProcEntryInfo> proc_list(const std::string& path)
{
    std::vector<ProcEntryInfo> result;
    vclock().notify([&] {
        auto e = lookup_locked(path);
        if (e && S_ISDIR(e->mode))
            for (const auto& [name, child] : e->children)
                result.push_back(info_of(*child));
    });
    return result;
}

int proc_open(const std::string& path, struct file** filp)
{
    *filp = nullptr;
    std::shared_ptr<proc_dir_entry> e;
    vclock().notify([&] { e = lookup_locked(path); });
    if (!e)
        return -ENOENT;
    if (S_ISDIR(e->mode))
        return -EISDIR;
    auto* f = new OpenFile;
    f->node.pde = e.get();
    f->f_inode = &f->node;
    f->f_pos = 0;
    f->entry = std::move(e);
    *filp = f;
    return 0;
}

// As read(2) and write(2) do, the handler works on a copy of the position, which becomes the file's only
// when it succeeds: a handler may have moved it before it failed (its copy from the user was taken,
// its text refused), and a retry must start where the failed call did.
ssize_t proc_read(struct file* filp, char* buf, size_t count, loff_t* pos)
{
    return use_entry(filp, [&](const file_operations* fops) {
        loff_t at = *pos;
        const ssize_t result = fops->read != nullptr ? fops->read(filp, buf, count, &at) : -EIO;
        if (result >= 0)
            *pos = at;
        return result;
    });
}

ssize_t proc_write(struct file* filp, const char* buf, size_t count, loff_t* pos)
{
    return use_entry(filp, [&](const file_operations* fops) {
        loff_t at = *pos;
        const ssize_t result = fops->write != nullptr ? fops->write(filp, buf, count, &at) : -EIO;
        if (result >= 0)
            *pos = at;
        return result;
    });
}

void proc_close(struct file* filp) { delete static_cast<OpenFile*>(filp); }

}  // namespace orv7::kernel
