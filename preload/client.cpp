/*
 * Routes a program's DVB device and control-file accesses to a server over Unix sequenced-packet
 * sockets. lookup_path maps /dev/dvb and /proc/orv7 paths onto the server's node list, and
 * open_node connects one socket per open file and binds it in a per-descriptor table. The call_
 * functions and ready_mask send requests on that socket and take replies on a per-thread reply
 * channel, matched by sequence number. Descriptors the library keeps for itself are moved high and
 * marked private. adopt_inherited and forget_channel_after_fork rebuild this state across exec and
 * fork.
 */
#include "preload/client.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/dvb/frontend.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace orv7::preload {

namespace {

// The system calls themselves: this library's own exported close, read, write, fcntl and poll are the
// program's, and calling them here would come back in.
int sys_close(int fd) { return static_cast<int>(::syscall(SYS_close, fd)); }
// Goes straight to the system call for the same reason as sys_close; arg defaults to 0 for
// commands such as F_GETFL that take none.
long sys_fcntl(int fd, int cmd, long arg = 0) { return ::syscall(SYS_fcntl, fd, cmd, arg); }

// The environment's socket path, read once at load.
struct Config {
    std::string socket;
    std::string tree;  // the directory with the node tree the server's launcher made beside the socket
};

const Config& config()
{
    // Built once on first use and never freed. An unset or empty variable leaves socket empty,
    // which active() reads as the library being off; a socket at /tmp/s/server.sock gives the tree
    // /tmp/s/tree.
    static const Config* c = [] {
        auto* cfg = new Config;
        if (const char* s = std::getenv(wire::k_socket_env); s != nullptr && *s != '\0') {
            cfg->socket = s;
            cfg->tree = cfg->socket.substr(0, cfg->socket.rfind('/')) + "/tree";
        }
        return cfg;
    }();
    return *c;
}

// Per-descriptor state indexed by descriptor number below k_max_fds: ours marks descriptors bound
// to a File and is read without the lock; mine marks the library's private descriptors; files
// holds the records and is guarded by lock.
struct Table {
    std::atomic<bool> ours[k_max_fds] = {};
    std::atomic<bool> mine[k_max_fds] = {};
    std::mutex lock;
    std::shared_ptr<File> files[k_max_fds];
};

// Never destroyed: the program's own atexit handlers and threads may still call in at exit.
Table& table()
{
    static Table* t = new Table;
    return *t;
}

bool in_range(int fd) { return fd >= 0 && fd < k_max_fds; }

// A private descriptor moved up, out of the range programs use: close-on-exec, and marked as ours so
// that the program's close and dup2 do not take it.
int make_private(int fd)
{
    rlimit lim{};
    long floor = 256;
    // The floor is three quarters of the soft descriptor limit, at least 3, or 256 when the limit
    // is unlimited or unreadable; a limit of 1024 puts the copy at 768 or above.
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        floor = std::max<long>(3, static_cast<long>(lim.rlim_cur) * 3 / 4);
    long moved = sys_fcntl(fd, F_DUPFD_CLOEXEC, floor);
    // When nothing is free above the floor, any number from 3 up is taken, leaving 0..2 to the
    // program.
    if (moved < 0)
        moved = sys_fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // With no copy possible, the original descriptor is kept unmarked.
    if (moved < 0)
        return fd;
    // The original low number is released for the program to reuse.
    sys_close(fd);
    if (in_range(static_cast<int>(moved)))
        table().mine[moved].store(true);
    return static_cast<int>(moved);
}

// Clears the private mark before closing, so that number, once the program reuses it, is not
// treated as the library's; a negative fd is ignored.
void close_private(int fd)
{
    if (fd < 0)
        return;
    if (in_range(fd))
        table().mine[fd].store(false);
    sys_close(fd);
}

// Opens a fresh connection to the server socket and returns its descriptor or a negative errno;
// -ENAMETOOLONG when the path and its terminator do not fit sun_path.
int connect_server()
{
    const std::string& path = config().socket;
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path)
        return -ENAMETOOLONG;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -errno;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        sys_close(fd);
        return -e;
    }
    return fd;
}

// Sends header and payload as one packet, so the server reads them as one message; MSG_NOSIGNAL
// turns a closed peer into EPIPE instead of SIGPIPE. On false, errno still holds sendmsg's error
// for the caller.
bool send_all(int fd, const wire::Request& q, const void* payload, std::size_t len)
{
    iovec iov[2] = {{const_cast<wire::Request*>(&q), sizeof q}, {const_cast<void*>(payload), len}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = len > 0 ? 2 : 1;
    for (;;) {
        if (::sendmsg(fd, &msg, MSG_NOSIGNAL) >= 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN) {  // a device socket the program made non-blocking, momentarily full
            // The raw ppoll system call waits with no timeout, since the library's exported poll
            // would come back in.
            pollfd p{fd, POLLOUT, 0};
            ::syscall(SYS_ppoll, &p, 1, nullptr, nullptr, 0);
            continue;
        }
        return false;
    }
}

// One reply: its header, its payload into `out` (up to `cap` bytes), a passed descriptor into *passed.
// -errno when the socket failed; a signal (EINTR) is returned to the caller, who decides.
long receive(int fd, wire::Reply* reply, void* out, std::size_t cap, int* passed)
{
    iovec iov[2] = {{reply, sizeof *reply}, {out, cap}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = cap > 0 ? 2 : 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_CMSG_CLOEXEC makes a passed descriptor close-on-exec from the moment it arrives.
    const ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0)
        return -errno;
    // A zero-length read means the server closed the socket.
    if (n == 0)
        return -ECONNRESET;
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm))
        if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) {
            int got = -1;
            std::memcpy(&got, CMSG_DATA(cm), sizeof got);
            // Only the first passed descriptor is kept, and only when the caller asked for one;
            // any other is closed so that none is left open.
            if (passed != nullptr && *passed < 0)
                *passed = got;
            else
                sys_close(got);
        }
    // Checked after the descriptors are dealt with, so a malformed reply leaves none open either;
    // a good result counts header and payload bytes together.
    if (static_cast<std::size_t>(n) < sizeof *reply || reply->magic != wire::k_magic)
        return -EPROTO;
    return n;
}

// The calling thread's reply channel, made on first use and closed when the thread ends.
struct Channel {
    int fd = -1;
    // Given by the server when the channel is made; each request carries it so that its reply
    // comes to this channel.
    std::uint64_t token = 0;
    // Raised for each request; replies that carry another number are discarded.
    std::uint64_t seq = 0;
    bool busy = false;  // a call is waiting on it: a signal handler's call takes a channel of its own
};

// Per thread: a signal handler running on the thread sees the same record, hence busy.
thread_local Channel t_channel;
pthread_key_t g_channel_key;
pthread_once_t g_key_once = PTHREAD_ONCE_INIT;

// Runs at thread exit through the key that transact sets; its argument goes unused and is set only
// because pthreads skips the destructor for a null value.
void channel_gone(void*)
{
    close_private(t_channel.fd);
    t_channel.fd = -1;
}

// Asks a new connection to become a reply channel, and the server's reply value becomes its token.
// A failed connect passes its errno on; any later failure of the exchange reads as -EIO.
int open_channel(Channel& ch)
{
    const int fd = connect_server();
    if (fd < 0)
        return fd;
    wire::Request q;
    q.op = wire::Op::channel;
    wire::Reply r;
    if (!send_all(fd, q, nullptr, 0) || receive(fd, &r, nullptr, 0, nullptr) < 0) {
        sys_close(fd);
        return -EIO;
    }
    ch.fd = make_private(fd);
    ch.token = r.value;
    return 0;
}

// A request on an open file's connection, answered on the caller's channel. A signal that interrupts
// the wait is passed on as a cancel; the reply, which then follows at once, is still taken.
long transact(int sock, wire::Request q, const void* payload, std::size_t len, wire::Reply* reply, void* out,
              std::size_t cap, int* passed)
{
    // A channel already waiting, when this call comes from a signal handler that interrupted one,
    // is left alone: a temporary channel is opened and closed at the end.
    Channel temp;
    Channel* ch = &t_channel;
    if (ch->busy) {
        ch = &temp;
    } else if (ch->fd < 0) {
        // The key is created once per process and lets channel_gone close each thread's channel.
        pthread_once(&g_key_once, [] { pthread_key_create(&g_channel_key, channel_gone); });
        if (const int r = open_channel(*ch); r < 0)
            return r;
        pthread_setspecific(g_channel_key, ch);
    }
    if (ch == &temp)
        if (const int r = open_channel(temp); r < 0)
            return r;
    ch->busy = true;
    q.token = ch->token;
    // The fifth call on a channel sends seq 5; a reply with seq 4 left over from an abandoned call
    // is skipped below.
    q.seq = ++ch->seq;
    q.len = static_cast<std::uint32_t>(len);
    long result = 0;
    if (!send_all(sock, q, payload, len)) {
        // A broken or reset connection means the server dropped this file, so the call reports no
        // device.
        result = errno == EPIPE || errno == ECONNRESET ? -ENODEV : -EIO;
    } else {
        for (;;) {
            const long n = receive(ch->fd, reply, out, cap, passed);
            if (n == -EINTR) {
                wire::Request cancel;
                cancel.op = wire::Op::cancel;
                cancel.seq = q.seq;
                send_all(ch->fd, cancel, nullptr, 0);
                continue;
            }
            if (n < 0) {
                result = -EIO;
                break;
            }
            if (reply->seq != q.seq)
                continue;  // the late reply of a call abandoned earlier
            // The result is the payload size alone, because n counted the header as well.
            result = n - static_cast<long>(sizeof *reply);
            break;
        }
    }
    // Cleared on every path after the send (the early returns come before busy is set), so the
    // next call can use the thread channel again.
    ch->busy = false;
    if (ch == &temp)
        close_private(temp.fd);
    return result;
}

// The file status flags of the open file (shared by every descriptor of it, in every process).
std::uint32_t status_flags(int fd) { return static_cast<std::uint32_t>(sys_fcntl(fd, F_GETFL)); }

// Reads the program's memory through process_vm_readv on its own pid, so a bad address fails the
// copy instead of raising a fault; only a complete copy counts as success, and zero bytes need no
// call.
bool copy_in(void* to, unsigned long from, std::size_t n)
{
    if (n == 0)
        return true;
    iovec local{to, n};
    iovec remote{reinterpret_cast<void*>(from), n};
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n);
}

// The writing counterpart of copy_in, with the same whole-or-fail rule.
bool copy_out(unsigned long to, const void* from, std::size_t n)
{
    if (n == 0)
        return true;
    iovec local{const_cast<void*>(from), n};
    iovec remote{reinterpret_cast<void*>(to), n};
    return ::process_vm_writev(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n);
}

// The server's nodes, asked for once per process image.
struct Nodes {
    struct Node {
        std::string name;
        bool device = false;
        unsigned mode = 0;
    };
    std::vector<Node> nodes;
};

const Nodes& nodes()
{
    // Asked once on first use; a failed connect or exchange leaves the list empty, so no path
    // matches. Lines read "dev NAME" (mode 0660) or "file NAME MODE" with an octal MODE: "file
    // adapter0/frontend0/bs_ctrl 644" gives that name and mode 0644. Other lines are skipped.
    static const Nodes* n = [] {
        auto* out = new Nodes;
        const int fd = connect_server();
        if (fd < 0)
            return out;
        wire::Request q;
        q.op = wire::Op::info;
        wire::Reply r;
        // The whole list has to arrive in one packet of at most this size.
        std::vector<char> buf(64 * 1024);
        if (send_all(fd, q, nullptr, 0)) {
            const long got = receive(fd, &r, buf.data(), buf.size(), nullptr);
            if (got > static_cast<long>(sizeof r)) {
                const std::string text(buf.data(), static_cast<std::size_t>(got) - sizeof r);
                std::size_t at = 0;
                while (at < text.size()) {
                    // A last line without a newline runs to the end of the text.
                    const std::size_t end = std::min(text.find('\n', at), text.size());
                    const std::string line = text.substr(at, end - at);
                    at = end + 1;
                    Nodes::Node node;
                    if (line.starts_with("dev ")) {
                        node.name = line.substr(4);
                        node.device = true;
                        node.mode = 0660;
                    } else if (line.starts_with("file ")) {
                        // The mode comes after the last space, so a name may itself contain
                        // spaces.
                        const std::size_t sp = line.rfind(' ');
                        node.name = line.substr(5, sp - 5);
                        node.mode = static_cast<unsigned>(std::strtoul(line.c_str() + sp + 1, nullptr, 8));
                    } else {
                        continue;
                    }
                    out->nodes.push_back(node);
                }
            }
        }
        sys_close(fd);
        return out;
    }();
    return *n;
}

// The DVB core's minor numbers without dynamic minors: adapter, device type and index.
unsigned dvb_minor(const std::string& node)
{
    // The number after the seven characters of "adapter" is the adapter: "adapter1/demux0" gives
    // (1 << 6) | (2 << 4) = 96.
    const unsigned adapter = static_cast<unsigned>(std::strtoul(node.c_str() + 7, nullptr, 10));
    const unsigned type = node.find("frontend") != std::string::npos ? 1
                          : node.find("demux") != std::string::npos  ? 2
                                                                     : 3;
    return (adapter << 6) | (type << 4);
}

}  // namespace

// Closing also clears the private mark; a File without a readiness descriptor holds -1, which
// close_private ignores.
File::~File() { close_private(readiness); }

bool active() { return !config().socket.empty(); }

// Lock-free test; the acquire load pairs with the release store in bind_fd, so true is seen only
// once the File has been stored.
bool is_ours(int fd) { return in_range(fd) && table().ours[fd].load(std::memory_order_acquire); }

bool is_private(int fd) { return in_range(fd) && table().mine[fd].load(std::memory_order_relaxed); }

// Null for unbound descriptors. The returned shared pointer keeps the File alive through a call
// even if the descriptor is unbound meanwhile.
std::shared_ptr<File> file_of(int fd)
{
    if (!is_ours(fd))
        return nullptr;
    std::lock_guard lk(table().lock);
    return table().files[fd];
}

void bind_fd(int fd, std::shared_ptr<File> file)
{
    if (!in_range(fd))
        return;
    Table& t = table();
    // The previous File is moved out here and released only when the function returns, after the
    // lock, so its destructor, which closes a descriptor, runs unlocked.
    std::shared_ptr<File> old;
    {
        std::lock_guard lk(t.lock);
        old = std::move(t.files[fd]);
        t.files[fd] = file;
        t.ours[fd].store(file != nullptr, std::memory_order_release);
    }
}

void unbind_fd(int fd)
{
    // Testing first spares the lock on every close of the program's own descriptors.
    if (is_ours(fd))
        bind_fd(fd, nullptr);
}

// Moves a private descriptor off a number the program wants onto the lowest free number above it.
// Every File's readiness descriptor and this thread's channel are repointed at the copy before the
// old number is closed; a failed move leaves everything in place.
void evict_private(int fd)
{
    if (!is_private(fd))
        return;
    const long moved = sys_fcntl(fd, F_DUPFD_CLOEXEC, fd + 1);
    if (moved < 0)
        return;
    Table& t = table();
    std::lock_guard lk(t.lock);
    for (auto& f : t.files)
        if (f && f->readiness == fd)
            f->readiness = static_cast<int>(moved);
    if (in_range(static_cast<int>(moved)))
        t.mine[moved].store(true);
    t.mine[fd].store(false);
    // A reply channel is re-made on its next use.
    if (t_channel.fd == fd) {
        t_channel.fd = static_cast<int>(moved);
    }
    sys_close(fd);
}

namespace {

// An absolute path with its "." and ".." components and repeated slashes resolved lexically, as far as
// the device tree goes (no symbolic links live there).
std::string normal_path(std::string_view path)
{
    // Lexical only: "/dev//dvb/./adapter0/../x" gives "/dev/dvb/x", a ".." at the top stays at the
    // root, and an empty result becomes "/".
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out;
    for (std::string_view part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? "/" : out;
}

}  // namespace

PathInfo lookup_path(const char* path)
{
    PathInfo info;
    // Relative paths, and any path while the library is off, get the PathInfo as constructed.
    if (path == nullptr || path[0] != '/' || !active())
        return info;
    // Only paths that may name the tree are looked at closer: everything else passes at once.
    const std::string_view raw(path);
    // Paths starting with "//" may normalise into the tree, so they are checked as well.
    if (!raw.starts_with("/dev/") && !raw.starts_with("/proc/") && !raw.starts_with("//"))
        return info;
    const std::string normal = normal_path(raw);
    std::string_view p(normal);
    std::string rest;
    bool proc = false;
    if (p == "/dev/dvb" || p.starts_with("/dev/dvb/")) {
        // Cuts after the nine characters of "/dev/dvb/"; for "/dev/dvb" itself the min takes
        // everything and rest is empty.
        rest = std::string(p.substr(std::min<std::size_t>(p.size(), 9)));
    } else if (p == "/proc/orv7" || p.starts_with("/proc/orv7/")) {
        // The same cut after the eleven characters of "/proc/orv7/".
        rest = std::string(p.substr(std::min<std::size_t>(p.size(), 11)));
        proc = true;
    } else {
        return info;
    }
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    const std::string shadow_root = config().tree + (proc ? "/proc/orv7" : "/dev/dvb");
    // The tree's own directory maps onto its copy in the node tree beside the socket.
    if (rest.empty()) {
        info.type = PathInfo::Type::directory;
        info.shadow = shadow_root;
        info.mode = 0755;
        return info;
    }
    // Nodes are scanned in server order, and the first exact name or the first node below rest
    // decides: rest "adapter0" with a node "adapter0/frontend0" is a directory whose shadow is
    // shadow_root + "/adapter0".
    for (const Nodes::Node& n : nodes().nodes) {
        if (n.device == proc)
            continue;  // devices live below /dev/dvb, control files below /proc/orv7
        if (n.name == rest) {
            info.type = n.device ? PathInfo::Type::device : PathInfo::Type::control;
            info.node = n.name;
            info.mode = n.mode;
            if (n.device)
                info.minor = dvb_minor(n.name);
            return info;
        }
        if (n.name.starts_with(rest + "/")) {
            info.type = PathInfo::Type::directory;
            info.shadow = shadow_root + "/" + rest;
            info.mode = 0755;
            return info;
        }
    }
    return info;
}

// For a path that starts like the tree but normalises outside it, gives the normal path:
// "/dev/dvb/../null" gives "/dev/null", and "/dev/dvbx" gives itself. Anything else, including
// paths inside the tree, gives an empty string.
std::string path_out_of_tree(const char* path)
{
    if (path == nullptr || !active())
        return {};
    const std::string_view raw(path);
    if (!raw.starts_with("/dev/dvb") && !raw.starts_with("/proc/orv7"))
        return {};
    const std::string normal = normal_path(raw);
    if (normal == "/dev/dvb" || normal.starts_with("/dev/dvb/") || normal == "/proc/orv7" ||
        normal.starts_with("/proc/orv7/"))
        return {};
    return normal;
}

namespace {

void base_stat(struct stat* st)
{
    // Starts from a zeroed record owned by the caller's own user and group.
    std::memset(st, 0, sizeof *st);
    st->st_uid = ::getuid();
    st->st_gid = ::getgid();
    st->st_nlink = 1;
    st->st_blksize = 4096;
    st->st_dev = makedev(0, 5);  // devtmpfs' device
}

}  // namespace

void fill_stat(const PathInfo& info, struct stat* st)
{
    base_stat(st);
    switch (info.type) {
    case PathInfo::Type::directory:
        st->st_mode = S_IFDIR | info.mode;
        st->st_nlink = 2;
        break;
    case PathInfo::Type::device:
        st->st_mode = S_IFCHR | info.mode;
        st->st_rdev = makedev(212, info.minor);
        break;
    default:
        st->st_mode = S_IFREG | info.mode;
        break;
    }
    // Or-ing in 1 keeps the inode number non-zero.
    st->st_ino = std::hash<std::string>{}(info.node + info.shadow) | 1;
}

void fill_stat(const File& file, struct stat* st)
{
    base_stat(st);
    if (file.kind == wire::Kind::control) {
        st->st_mode = S_IFREG | 0644;
    } else {
        st->st_mode = S_IFCHR | 0660;
        st->st_rdev = makedev(212, static_cast<unsigned>(file.kind));
    }
    // The server's id is the inode, so every descriptor sharing this File reports the same one.
    st->st_ino = file.id;
}

// Each open file gets its own connection. The node name goes as payload; the reply gives kind,
// access mode and id and may pass a readiness descriptor, which is made private. On success the
// connection's descriptor is the one the program gets.
int open_node(const PathInfo& info, int flags)
{
    const int fd = connect_server();
    if (fd < 0)
        return -ENODEV;
    wire::Request q;
    q.op = wire::Op::open;
    q.flags = static_cast<std::uint32_t>(flags);
    q.len = static_cast<std::uint32_t>(info.node.size());
    wire::Reply r;
    int passed = -1;
    // Any failure of the exchange reads as -ENODEV; a negative result from the server is passed on
    // unchanged.
    if (!send_all(fd, q, info.node.data(), info.node.size()) || receive(fd, &r, nullptr, 0, &passed) < 0) {
        sys_close(fd);
        close_private(passed);
        return -ENODEV;
    }
    if (r.result < 0) {
        sys_close(fd);
        close_private(passed);
        return static_cast<int>(r.result);
    }
    // The socket was made close-on-exec; that is undone unless the program asked for O_CLOEXEC, so
    // an exec'd child inherits it as it would a device and adopt_inherited can take it up.
    if (!(flags & O_CLOEXEC))
        sys_fcntl(fd, F_SETFD, 0);
    if (flags & O_NONBLOCK)
        sys_fcntl(fd, F_SETFL, O_NONBLOCK);
    auto file = std::make_shared<File>();
    file->kind = static_cast<wire::Kind>(r.kind);
    file->access = static_cast<int>(r.flags);
    file->id = r.value;
    file->readiness = passed >= 0 ? make_private(passed) : -1;
    // A descriptor beyond the table cannot be tracked; the File dropped here closes its readiness
    // descriptor.
    if (!in_range(fd)) {
        sys_close(fd);
        return -EMFILE;
    }
    bind_fd(fd, std::move(file));
    return fd;
}

long call_ioctl(int fd, File& file, unsigned long cmd, unsigned long arg)
{
    const unsigned dir = _IOC_DIR(cmd);
    const std::size_t size = dir == _IOC_NONE ? 0 : _IOC_SIZE(cmd);
    std::vector<std::uint8_t> payload(size);
    // As the core's argument copy: every command with a direction reads its argument first.
    if (size > 0 && !copy_in(payload.data(), arg, size))
        return -EFAULT;
    wire::Request q;
    q.op = wire::Op::ioctl;
    q.cmd = static_cast<std::uint32_t>(cmd);
    // A command without a direction carries its argument as a plain value.
    q.arg = dir == _IOC_NONE ? arg : 0;
    // Status flags go with each request, so the server sees O_NONBLOCK as it stands now, even when
    // another process sharing the open file changed it.
    q.flags = status_flags(fd);
    std::size_t props = 0;
    unsigned long props_at = 0;
    if (file.kind == wire::Kind::frontend && (cmd == FE_SET_PROPERTY || cmd == FE_GET_PROPERTY)) {
        dtv_properties p{};
        std::memcpy(&p, payload.data(), sizeof p);
        // The property array the block points to is sent after the block, so num 3 appends 3 *
        // sizeof(dtv_property) bytes; a count outside 1..DTV_IOCTL_MAX_MSGS sends the block alone.
        if (p.num >= 1 && p.num <= DTV_IOCTL_MAX_MSGS) {
            props = p.num;
            props_at = reinterpret_cast<unsigned long>(p.props);
            payload.resize(size + props * sizeof(dtv_property));
            if (!copy_in(payload.data() + size, props_at, props * sizeof(dtv_property))) {
                // An unreadable array is flagged to the server instead of failing the call here.
                payload.resize(size);
                props = 0;
                q.extra |= wire::k_props_unreadable;
            }
        }
    }
    q.count = static_cast<std::uint32_t>(props);
    wire::Reply r;
    std::vector<std::uint8_t> out(size + props * sizeof(dtv_property));
    const long got = transact(fd, q, payload.data(), payload.size(), &r, out.data(), out.size(), nullptr);
    if (got < 0)
        return got;
    if (r.result < 0)
        return static_cast<long>(r.result);
    // Results are copied back only for commands that read and only when the reply covers the
    // block; the properties go back only when the whole array came back.
    if ((dir & _IOC_READ) && static_cast<std::size_t>(got) >= size) {
        if (!copy_out(arg, out.data(), size))
            return -EFAULT;
        if (props > 0 && static_cast<std::size_t>(got) == out.size() &&
            !copy_out(props_at, out.data() + size, props * sizeof(dtv_property)))
            return -EFAULT;
    }
    return static_cast<long>(r.result);
}

ssize_t call_read(int fd, File& file, void* buf, std::size_t count)
{
    auto* at = static_cast<char*>(buf);
    std::size_t done = 0;
    // Only demux and dvr reads span several requests: a count of three payload sizes takes three
    // requests as long as each comes back full.
    const bool stream = file.kind == wire::Kind::demux || file.kind == wire::Kind::dvr;
    do {
        const std::size_t want = std::min(count - done, wire::k_max_payload);
        wire::Request q;
        q.op = wire::Op::read;
        q.count = static_cast<std::uint32_t>(want);
        q.flags = status_flags(fd);
        wire::Reply r;
        const long got = transact(fd, q, nullptr, 0, &r, at + done, want, nullptr);
        const long result = got < 0 ? got : static_cast<long>(r.result);
        // An error after some bytes were read returns those bytes, as read(2) does.
        if (result < 0)
            return done > 0 ? static_cast<ssize_t>(done) : result;
        done += static_cast<std::size_t>(result);
        // A larger read goes on while each part comes whole (the core's blocking read fills it all).
        if (!stream || static_cast<std::size_t>(result) < want)
            break;
    } while (done < count);
    return static_cast<ssize_t>(done);
}

ssize_t call_write(int fd, File& file, const void* buf, std::size_t count)
{
    const auto* at = static_cast<const char*>(buf);
    std::size_t done = 0;
    do {
        const std::size_t n = std::min(count - done, wire::k_max_payload);
        std::vector<char> chunk(n);
        if (!copy_in(chunk.data(), reinterpret_cast<unsigned long>(at + done), n))
            return done > 0 ? static_cast<ssize_t>(done) : -EFAULT;
        wire::Request q;
        q.op = wire::Op::write;
        q.flags = status_flags(fd);
        wire::Reply r;
        const long got = transact(fd, q, chunk.data(), n, &r, nullptr, 0, nullptr);
        const long result = got < 0 ? got : static_cast<long>(r.result);
        if (result < 0)
            return done > 0 ? static_cast<ssize_t>(done) : result;
        done += static_cast<std::size_t>(result);
        // A control file takes one request per write call; a device write goes on while each chunk
        // is taken whole.
        if (file.kind == wire::Kind::control || static_cast<std::size_t>(result) < n)
            break;
    } while (done < count);
    return static_cast<ssize_t>(done);
}

off_t call_seek(int fd, File& file, off_t offset, int whence)
{
    if (file.kind != wire::Kind::control)
        return 0;  // a device node does not seek: its position stays 0
    wire::Request q;
    q.op = wire::Op::seek;
    q.arg = static_cast<std::uint64_t>(offset);
    // The request uses arg for the offset and count for whence; the reply's result is the new
    // position.
    q.count = static_cast<std::uint32_t>(whence);
    wire::Reply r;
    const long got = transact(fd, q, nullptr, 0, &r, nullptr, 0, nullptr);
    return got < 0 ? got : static_cast<off_t>(r.result);
}

// Frontends and control files are answered from their kind alone. Other kinds ask the server,
// whose reply value is the mask, and a failed exchange reads as POLLERR.
unsigned ready_mask(int fd, File& file)
{
    switch (file.kind) {
    case wire::Kind::frontend:
        return POLLIN | POLLRDNORM | POLLPRI;
    case wire::Kind::control:
        return POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;
    default: {
        wire::Request q;
        q.op = wire::Op::poll;
        wire::Reply r;
        const long got = transact(fd, q, nullptr, 0, &r, nullptr, 0, nullptr);
        return got < 0 ? static_cast<unsigned>(POLLERR) : static_cast<unsigned>(r.value);
    }
    }
}

// After exec, finds inherited descriptors that are sockets connected to the server's socket path
// and asks each with hello whether it is an open file. Descriptors of one open file (same id)
// share one File record, and a second readiness descriptor passed for that file is closed.
void adopt_inherited()
{
    if (!active())
        return;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr)
        return;
    std::vector<int> fds;
    while (dirent* e = ::readdir(d)) {
        const int fd = std::atoi(e->d_name);
        if (e->d_name[0] != '.' && fd != ::dirfd(d))
            fds.push_back(fd);
    }
    ::closedir(d);
    std::map<std::uint64_t, std::shared_ptr<File>> by_id;
    for (int fd : fds) {
        struct stat st {};
        // Descriptors beyond the table cannot be bound and are skipped.
        if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) || !in_range(fd))
            continue;
        sockaddr_un peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sun_family != AF_UNIX ||
            config().socket != peer.sun_path)
            continue;
        wire::Request q;
        q.op = wire::Op::hello;
        wire::Reply r;
        int passed = -1;
        if (transact(fd, q, nullptr, 0, &r, nullptr, 0, &passed) < 0 || r.result < 0) {
            close_private(passed);
            continue;  // a reply channel inherited from the parent: not a device
        }
        auto& file = by_id[r.value];
        if (!file) {
            file = std::make_shared<File>();
            file->kind = static_cast<wire::Kind>(r.kind);
            file->access = static_cast<int>(r.flags);
            file->id = r.value;
            file->readiness = passed >= 0 ? make_private(passed) : -1;
        } else {
            close_private(passed);
        }
        bind_fd(fd, file);
    }
}

void forget_channel_after_fork()
{
    // The parent's channel stays the parent's: the child makes its own on its first call.
    close_private(t_channel.fd);
    // Token, sequence and busy flag start afresh too, so a fork during a call leaves the child's
    // channel free for its first call.
    t_channel = Channel{};
}

}  // namespace orv7::preload
