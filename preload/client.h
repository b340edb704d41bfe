// The preload library's side of the device server's protocol (host/dvbdev/protocol.h): which of the
// process's descriptors are open device files, which paths name device nodes, and the requests made
// for them. Everything here works with the system calls themselves (never the libc functions this
// library interposes), and costs a descriptor that is not ours one table lookup.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/dvbdev/protocol.h"

namespace orv7::preload {

namespace wire = dvbdev::wire;

// One open device file as this process holds it: the server's open file, and this process's own
// descriptor of its readiness eventfd (close-on-exec, kept apart from the program's descriptors).
struct File {
    wire::Kind kind = wire::Kind::none;
    int access = 0;  // O_RDONLY, O_WRONLY or O_RDWR, as opened
    std::uint64_t id = 0;
    int readiness = -1;
    ~File();
};

// The largest descriptor number this library follows; beyond it descriptors pass through untouched.
inline constexpr int k_max_fds = 1 << 16;

// Whether the library is active: the process runs under `orv7 run` (the server's socket is named).
bool active();

// The file behind one of the program's descriptors, or null (the fast path: one atomic load).
std::shared_ptr<File> file_of(int fd);
bool is_ours(int fd);
// One of this library's own descriptors (a readiness eventfd or a reply channel).
bool is_private(int fd);

// The program's descriptor `fd` now names `file` (or nothing).
void bind_fd(int fd, std::shared_ptr<File> file);
void unbind_fd(int fd);
// Moves a private descriptor out of the way of `fd`, which the program is about to take (dup2).
void evict_private(int fd);

// What a path names, when it is one of the server's nodes or the directories above them.
struct PathInfo {
    enum class Type { none, directory, device, control } type = Type::none;
    std::string node;    // the server's name: "adapter0/frontend0", "adapter0/frontend0/bs_ctrl"
    std::string shadow;  // for a directory: the real directory that lists it
    unsigned mode = 0;   // permission bits
    unsigned minor = 0;  // a device's minor number (major 212, as the DVB core's)
};
PathInfo lookup_path(const char* path);
// A path through the node tree that leads out of it ("/dev/dvb/.."): the place it names, which the
// real file system resolves (it has no /dev/dvb to pass through). Empty for any other path.
std::string path_out_of_tree(const char* path);

// A stat record for a node or an open file.
void fill_stat(const PathInfo& info, struct stat* st);
void fill_stat(const File& file, struct stat* st);

// open(2) of a node: the new descriptor, or -errno.
int open_node(const PathInfo& info, int flags);

// The calls on an open file; each returns the result as the kernel would (a count, or -errno).
long call_ioctl(int fd, File& file, unsigned long cmd, unsigned long arg);
ssize_t call_read(int fd, File& file, void* buf, std::size_t count);
ssize_t call_write(int fd, File& file, const void* buf, std::size_t count);
off_t call_seek(int fd, File& file, off_t offset, int whence);
// What poll reports for the file, once its readiness eventfd is readable.
unsigned ready_mask(int fd, File& file);

// The descriptors of device files this process inherited (through fork and exec), found and
// introduced to the server at load.
void adopt_inherited();

// After fork, in the child: this thread's reply channel is its parent's.
void forget_channel_after_fork();

}  // namespace orv7::preload
