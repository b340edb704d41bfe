#include "host/fuse/fuse_mount.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <spawn.h>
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
