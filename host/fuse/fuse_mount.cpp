#include "host/fuse/fuse_mount.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

extern char** environ;

namespace orv7::host {

void check_fuse_device()
{
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw FuseError(std::string("FUSE is not available: /dev/fuse: ") + std::strerror(errno) +
                            " (load the fuse module, or give the container the device /dev/fuse)",
                        true);
    ::close(fd);
}

bool mount_privilege_missing()
{
    if (::geteuid() != 0)
        return true;
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "CapEff:") {
            std::string hex;
            status >> hex;
            constexpr unsigned long long k_cap_sys_admin = 1ull << 21;
            return (std::stoull(hex, nullptr, 16) & k_cap_sys_admin) == 0;
        }
    }
    return false;
}

namespace {

// fusermount3 (from the fuse3 package) unmounts for users who may not call umount2 themselves.
bool run_fusermount(const std::filesystem::path& dir)
{
    const std::string path = dir.string();
    const char* argv[] = {"fusermount3", "-u", "-z", "-q", "--", path.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool unmount_lazily(const std::filesystem::path& dir)
{
    if (::geteuid() == 0 && ::umount2(dir.c_str(), MNT_DETACH) == 0)
        return true;
    return run_fusermount(dir);
}

namespace {

// Asks the file system itself: a plain stat may be answered from attributes the kernel still has
// cached from the dead server's life.
int stat_error(const std::filesystem::path& dir)
{
    struct statx st {};
    return ::statx(AT_FDCWD, dir.c_str(), AT_STATX_FORCE_SYNC, STATX_TYPE, &st) == 0 ? 0 : errno;
}

}  // namespace

namespace {

// The root of a mount: the kernel says so (from 5.8), or the directory lies on another device than
// its parent.
bool mount_root(int fd)
{
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &st) != 0)
        return false;
    if ((st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct statx parent {};
    return ::statx(fd, "..", 0, STATX_BASIC_STATS, &parent) == 0 &&
           (parent.stx_dev_major != st.stx_dev_major || parent.stx_dev_minor != st.stx_dev_minor);
}

// The directory holds nothing but "." and "..".
bool empty_directory(int fd)
{
    const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (d == nullptr) {
        if (copy >= 0)
            ::close(copy);
        return false;
    }
    bool empty = true;
    while (const dirent* e = ::readdir(d))
        empty = empty && (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0);
    ::closedir(d);
    return empty;
}

}  // namespace

int claim_mount_point(const std::filesystem::path& dir)
{
    clear_stale_mount(dir);
    const std::string where = "cannot serve files at " + dir.string() + ": ";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw FuseError(where + (errno == ENOTDIR ? "not a directory" : std::strerror(errno)), false);
    const auto refuse = [&](const std::string& why) {
        ::close(fd);
        throw FuseError(where + why, false);
    };
    if (mount_root(fd))
        refuse("something is mounted there already (another orv7 serve?); give an empty directory of its own");
    // A second server that opened the directory before this one mounts on it meets the lock; one that
    // opens it afterwards meets the mount.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        refuse(errno == EWOULDBLOCK ? "another server is mounting there" : std::string(std::strerror(errno)));
    if (!empty_directory(fd))
        refuse("the directory is not empty, and a mount would hide its files; give an empty directory");
    return fd;
}

bool clear_stale_mount(const std::filesystem::path& dir)
{
    if (stat_error(dir) != ENOTCONN)
        return false;
    if (!unmount_lazily(dir) || stat_error(dir) != 0)
        throw FuseError(
            dir.string() +
                " is the mount of a file server that has gone, and it cannot be cleared: run 'fusermount3 -u -z " +
                dir.string() + "' (or 'umount -l' as root)",
            false);
    return true;
}

}  // namespace orv7::host
