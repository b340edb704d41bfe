/*
 * Opens the frontend control files of a mount served by `orv7 serve` and reads and writes them at
 * positions the caller keeps. mounted_frontend_files first checks that the mount path is the root
 * of a FUSE mount whose mountinfo type is fuse.orv7. It then walks adapterN and frontend0 with
 * openat, following no link and never leaving that file system. Each file is opened relative to
 * the frontend directory's descriptor through the checking constructor. Descriptor closes the
 * directory descriptors on every exit, and each PathControlFile owns one descriptor that its
 * destructor closes.
 */
#include "host/scan/path_control_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace orv7::host {

PathControlFile::PathControlFile(const std::filesystem::path& path) : name_(path.filename().string())
{
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    // A file without write permission, such as bs_progress, refuses O_RDWR with EACCES and is
    // opened again read-only, so a later write on it fails in pwrite and returns -EBADF.
    if (fd_ < 0 && errno == EACCES)
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open '" + path.string() + "'");
    struct stat st {};
    // The open has already succeeded, so a failing fstat only leaves mode_ at 0.
    if (::fstat(fd_, &st) == 0)
        mode_ = st.st_mode & 07777;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

PathControlFile::PathControlFile(int dir_fd, const std::string& name, bool writable) : name_(name)
{
    struct stat dir {};
    // The directory's device is kept for comparison with the opened file's device below.
    if (::fstat(dir_fd, &dir) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot open '" + name + "'");
    // Non-blocking: opening a pipe or a device someone put there must not wait.
    fd_ =
        ::openat(dir_fd, name.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open '" + name + "'");
    struct stat st {};
    // The checks run on the opened descriptor, not on the name, so the file tested is exactly the
    // one later read and written. A different st_dev means something of another mount sits under
    // that name.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != dir.st_dev) {
        ::close(fd_);
        throw std::system_error(EINVAL, std::generic_category(),
                                "'" + name + "' is not a control file of the mount (a link, a device or another file)");
    }
    mode_ = st.st_mode & 07777;
}

PathControlFile::~PathControlFile() { ::close(fd_); }

ssize_t PathControlFile::read(char* buf, std::size_t count, off_t* pos)
{
    // The descriptor's own offset is never used, because the position lives with the caller. On
    // failure *pos stays unchanged and -errno is returned. At end of file the result is 0.
    const ssize_t n = ::pread(fd_, buf, count, *pos);
    if (n < 0)
        return -errno;
    *pos += n;
    return n;
}

ssize_t PathControlFile::write(const char* buf, std::size_t count, off_t* pos)
{
    const ssize_t n = ::pwrite(fd_, buf, count, *pos);
    if (n < 0)
        return -errno;
    *pos += n;
    return n;
}

std::filesystem::path mounted_frontend_directory(const std::filesystem::path& mount, int adapter)
{
    // For example, mount /mnt/x and adapter 0 give /mnt/x/adapter0/frontend0.
    return mount / ("adapter" + std::to_string(adapter)) / "frontend0";
}

namespace {

// The kernel's number of FUSE file systems (statfs).
constexpr unsigned long k_fuse_super_magic = 0x65735546;
// `orv7 serve` mounts with subtype orv7: /proc/self/mountinfo names the type fuse.orv7.
constexpr std::string_view k_served_type = "fuse.orv7";

// The type /proc/self/mountinfo gives the mount whose root is the device major:minor, or "".
std::string mount_type(unsigned major, unsigned minor)
{
    std::ifstream info("/proc/self/mountinfo");
    const std::string device = std::to_string(major) + ":" + std::to_string(minor);
    // "36 35 0:48 / /mnt/x rw,relatime shared:1 - fuse.orv7 orv7 rw,user_id=0": the third field is the
    // device, the type follows the separator " - ".
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string id, parent, dev, root;
        // Only a mount of the whole file system counts, with root "/". A bind mount of a
        // subdirectory of the same device has another root field and is skipped. In the example
        // above, "0:48" matches major 0, minor 48.
        if (!(fields >> id >> parent >> dev >> root) || dev != device || root != "/")
            continue;
        // The separator is searched for in the whole line because the optional fields before it
        // vary in number.
        const std::size_t separator = line.find(" - ");
        if (separator == std::string::npos)
            continue;
        std::istringstream rest(line.substr(separator + 3));
        std::string type;
        rest >> type;
        return type;
    }
    return {};
}

// A directory below the one open as `parent`, not through a link, on the same file system.
int open_directory(int parent, const std::string& name)
{
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat up {
    }, st{};
    // A different device means the name is the mount point of another file system. The caller then
    // gets -1 with errno EXDEV.
    if (::fstat(parent, &up) != 0 || ::fstat(fd, &st) != 0 || up.st_dev != st.st_dev) {
        ::close(fd);
        errno = EXDEV;
        return -1;
    }
    return fd;
}

struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

bool served_mount_root(int dir_fd)
{
    struct statfs fs {};
    // The FUSE magic check cheaply rejects other file systems before mountinfo is read.
    if (::fstatfs(dir_fd, &fs) != 0 || static_cast<unsigned long>(fs.f_type) != k_fuse_super_magic)
        return false;
    struct statx st {};
    if (::statx(dir_fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &st) != 0)
        return false;
    // A kernel that reports the mount-root attribute as clear shows a directory inside a mount,
    // not its root. Where the attribute is not reported, only the mountinfo match decides.
    if ((st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0)
        return false;
    return mount_type(st.stx_dev_major, st.stx_dev_minor) == k_served_type;
}

std::vector<std::shared_ptr<ControlFile>> mounted_frontend_files(const std::filesystem::path& mount, int adapter)
{
    const std::filesystem::path dir = mounted_frontend_directory(mount, adapter);
    const std::string serve = "`orv7 serve --mount " + mount.string() + "`";
    Descriptor root{::open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    const std::string none = "no bs_ctrl in '" + dir.string() + "': ";
    if (root.fd < 0 || !served_mount_root(root.fd))
        throw std::runtime_error(none + "'" + mount.string() +
                                 "' is no mount of the control files (a file system of type fuse.orv7); is " + serve +
                                 " running?");
    Descriptor top{open_directory(root.fd, "adapter" + std::to_string(adapter))};
    // A missing adapter directory leaves top.fd at -1 and frontend at -1, so one message covers
    // both cases.
    Descriptor frontend{top.fd >= 0 ? open_directory(top.fd, "frontend0") : -1};
    if (frontend.fd < 0)
        throw std::runtime_error(none + "does " + serve + " serve adapter " + std::to_string(adapter) + "?");
    std::vector<std::shared_ptr<ControlFile>> files;
    try {
        files.push_back(std::make_shared<PathControlFile>(frontend.fd, "bs_ctrl", true));
        files.push_back(std::make_shared<PathControlFile>(frontend.fd, "bs_info", true));
        // These two files are optional; their presence is tested without following a link. Once
        // present, they pass the same checks as bs_ctrl and bs_info, whose absence throws from the
        // constructor.
        for (const char* read_only : {"bs_progress", "bs_quality"})
            if (::faccessat(frontend.fd, read_only, F_OK, AT_SYMLINK_NOFOLLOW) == 0)
                files.push_back(std::make_shared<PathControlFile>(frontend.fd, read_only, false));
    } catch (const std::system_error& e) {
        // Every failure of this function thus reaches callers as std::runtime_error naming the
        // directory.
        throw std::runtime_error("in '" + dir.string() + "': " + e.what());
    }
    return files;
}

}  // namespace orv7::host
