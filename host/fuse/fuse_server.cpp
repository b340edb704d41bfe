#include "host/fuse/fuse_server.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/fuse/fuse_handlers.h"
#include "kernel/clock.h"

namespace orv7::host {

namespace {

// The tree never changes while it is served, but the kernel's cache of it outlives a killed server: a
// second keeps a dead mount from looking alive for long.
constexpr double k_cache_seconds = 1.0;
constexpr int k_handler_threads = 4;

// Adds one to an event descriptor's count. It fails only when the count is already huge, and then the
// reader wakes anyway.
void wake(int fd)
{
    const std::uint64_t one = 1;
    if (::write(fd, &one, sizeof one) < 0)
        return;
}

}  // namespace

struct FuseServer::Impl {
    Impl(std::filesystem::path mount, const std::vector<ServedFile>& files, FuseServerOptions opts)
        : mount_point(std::move(mount)), tree(files), options(opts), clock(kernel::clock())
    {
    }

    std::filesystem::path mount_point;
    FuseTree tree;
    FuseServerOptions options;
    kernel::Clock& clock;
    std::timespec started{};
    fuse_session* session = nullptr;
    int wake_fd = -1;

    // Guarded by the clock's lock: wait() and close() wait on them in the clock.
    End end = End::serving;
    bool received_all = false;

    std::thread receiver;
    std::optional<FuseHandlers> handlers;

    void mount();
    void receive();
    struct stat attributes(std::uint64_t ino) const;

    static Impl& of(fuse_req_t req) { return *static_cast<Impl*>(fuse_req_userdata(req)); }
    static void lookup(fuse_req_t req, fuse_ino_t parent, const char* name);
    static void getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    static void setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, fuse_file_info* fi);
    static void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    static void read(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off, fuse_file_info* fi);
    static void write(fuse_req_t req, fuse_ino_t ino, const char* buf, std::size_t size, off_t off, fuse_file_info* fi);
    static void opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    static void readdir(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off, fuse_file_info* fi);
    static const fuse_lowlevel_ops k_ops;
};

// ---------------------------------------------------------------------------------------------
// The tree's requests, answered in the receiving thread.

struct stat FuseServer::Impl::attributes(std::uint64_t ino) const
{
    const FuseTree::Node& node = *tree.node(ino);
    struct stat st {};
    st.st_ino = ino;
    st.st_uid = ::getuid();
    st.st_gid = ::getgid();
    st.st_atim = st.st_mtim = st.st_ctim = started;
    if (node.file != nullptr) {
        st.st_mode = S_IFREG | (node.file->mode() & 07777);
        st.st_nlink = 1;
    } else {
        st.st_mode = S_IFDIR | 0755;
        st.st_nlink = 2;
        for (const auto& [name, child] : node.children)
            st.st_nlink += tree.node(child)->file == nullptr ? 1 : 0;
    }
    return st;
}

void FuseServer::Impl::lookup(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    Impl& self = of(req);
    const std::uint64_t ino = self.tree.child(parent, name);
    if (ino == 0) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_entry_param e{};
    e.ino = ino;
    e.attr = self.attributes(ino);
    e.attr_timeout = e.entry_timeout = k_cache_seconds;
    fuse_reply_entry(req, &e);
}

void FuseServer::Impl::getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*)
{
    Impl& self = of(req);
    if (self.tree.node(ino) == nullptr) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    const struct stat st = self.attributes(ino);
    fuse_reply_attr(req, &st, k_cache_seconds);
}

// As the kernel's own control files: a truncation (a shell's `>` opens with O_TRUNC) and new times are
// accepted and change nothing; the mode stays as the file says.
void FuseServer::Impl::setattr(fuse_req_t req, fuse_ino_t ino, struct stat*, int to_set, fuse_file_info* fi)
{
    if ((to_set & (FUSE_SET_ATTR_MODE | FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) != 0) {
        fuse_reply_err(req, EPERM);
        return;
    }
    getattr(req, ino, fi);
}

void FuseServer::Impl::open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi)
{
    const FuseTree::Node* node = of(req).tree.node(ino);
    if (node == nullptr || node->file == nullptr) {
        fuse_reply_err(req, node == nullptr ? ENOENT : EISDIR);
        return;
    }
    const int access = fi->flags & O_ACCMODE;
    const unsigned mode = node->file->mode();
    if ((access != O_RDONLY && (mode & 0222) == 0) || (access != O_WRONLY && (mode & 0444) == 0)) {
        fuse_reply_err(req, EACCES);
        return;
    }
    fi->direct_io = 1;
    fi->keep_cache = 0;
    fuse_reply_open(req, fi);
}

void FuseServer::Impl::read(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off, fuse_file_info*)
{
    Impl& self = of(req);
    self.handlers->read(req, *self.tree.node(ino)->file, size, off);
}

void FuseServer::Impl::write(fuse_req_t req, fuse_ino_t ino, const char* buf, std::size_t size, off_t off,
                             fuse_file_info*)
{
    Impl& self = of(req);
    self.handlers->write(req, *self.tree.node(ino)->file, buf, size, off);
}

void FuseServer::Impl::opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi)
{
    const FuseTree::Node* node = of(req).tree.node(ino);
    if (node == nullptr || node->file != nullptr) {
        fuse_reply_err(req, node == nullptr ? ENOENT : ENOTDIR);
        return;
    }
    fuse_reply_open(req, fi);
}

// The listing's offsets are entry numbers: ".", "..", then the children by name.
void FuseServer::Impl::readdir(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off, fuse_file_info*)
{
    Impl& self = of(req);
    const FuseTree::Node& dir = *self.tree.node(ino);
    std::vector<std::pair<std::string, std::uint64_t>> entries{{".", ino}, {"..", dir.parent}};
    entries.insert(entries.end(), dir.children.begin(), dir.children.end());
    std::vector<char> buf(size);
    std::size_t used = 0;
    for (std::size_t i = static_cast<std::size_t>(off); i < entries.size(); ++i) {
        const struct stat st = self.attributes(entries[i].second);
        const std::size_t need = fuse_add_direntry(req, buf.data() + used, size - used, entries[i].first.c_str(), &st,
                                                   static_cast<off_t>(i + 1));
        if (need > size - used)
            break;
        used += need;
    }
    fuse_reply_buf(req, buf.data(), used);
}

// The tree is read-only apart from its files' contents: every other operation is left to libfuse's
// default answer (ENOSYS, or success where the kernel needs nothing).
const fuse_lowlevel_ops FuseServer::Impl::k_ops = [] {
    fuse_lowlevel_ops ops{};
    ops.lookup = lookup;
    ops.getattr = getattr;
    ops.setattr = setattr;
    ops.open = open;
    ops.read = read;
    ops.write = write;
    ops.opendir = opendir;
    ops.readdir = readdir;
    return ops;
}();

// ---------------------------------------------------------------------------------------------
// Receiving, mounting, the end.

void FuseServer::Impl::receive()
{
    pthread_setname_np(pthread_self(), "orv7-serve");
    fuse_buf buf{};
    End why = End::unmounted;
    for (;;) {
        pollfd fds[] = {{fuse_session_fd(session), POLLIN, 0}, {wake_fd, POLLIN, 0}, {options.stop_fd, POLLIN, 0}};
        if (::poll(fds, std::size(fds), -1) < 0) {
            if (errno == EINTR)
                continue;
            why = End::stopped;
            break;
        }
        if (fds[1].revents != 0 || fds[2].revents != 0) {
            why = fds[2].revents != 0 ? End::requested : End::stopped;
            break;
        }
        // The device is non-blocking: a request that went away between poll and read is EAGAIN.
        const int n = fuse_session_receive_buf(session, &buf);
        if (n == -EINTR || n == -EAGAIN)
            continue;
        if (n <= 0 || fuse_session_exited(session))
            break;  // unmounted: the device answers ENODEV
        fuse_session_process_buf(session, &buf);
    }
    std::free(buf.mem);
    clock.notify([&] {
        end = why;
        received_all = true;
    });
}

void FuseServer::Impl::mount()
{
    check_fuse_device();
    clear_stale_mount(mount_point);
    if (!std::filesystem::is_directory(mount_point))
        throw FuseError("cannot serve files at " + mount_point.string() + ": not a directory", false);

    const char* argv[] = {"orv7", "-o", "default_permissions,fsname=orv7,subtype=orv7"};
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(std::size(argv)), const_cast<char**>(argv));
    session = fuse_session_new(&args, &k_ops, sizeof k_ops, this);
    fuse_opt_free_args(&args);
    if (session == nullptr)
        throw FuseError("cannot start a FUSE session", false);
    if (fuse_session_mount(session, mount_point.c_str()) != 0) {
        fuse_session_destroy(session);
        session = nullptr;
        const bool privilege = mount_privilege_missing();
        throw FuseError("cannot mount at " + mount_point.string() +
                            (privilege ? ": mounting needs root (or fusermount3 from the fuse3 package)" : ""),
                        privilege);
    }
    const int fd = fuse_session_fd(session);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

FuseServer::FuseServer(std::filesystem::path mount_point, const std::vector<ServedFile>& files,
                       FuseServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(mount_point), files, options))
{
    Impl& s = *impl_;
    std::timespec_get(&s.started, TIME_UTC);
    s.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.wake_fd < 0)
        throw FuseError("cannot create an event descriptor", false);
    try {
        s.mount();
        s.handlers.emplace(s.clock, k_handler_threads);
        s.receiver = std::thread([&s] { s.receive(); });
    } catch (...) {
        close();
        throw;
    }
}

FuseServer::~FuseServer() { close(); }

FuseServer::End FuseServer::wait()
{
    Impl& s = *impl_;
    s.clock.wait_until([&] { return s.end != End::serving; }, std::nullopt);
    End end = End::serving;
    s.clock.notify([&] { end = s.end; });
    return end;
}

void FuseServer::stop() { wake(impl_->wake_fd); }

// The threads are waited for in the clock, so that a caller taking part in virtual time does not stop
// it while a handler waits for a scan to end. The requests go before the handlers, and the handlers
// before the unmount.
void FuseServer::close()
{
    Impl& s = *impl_;
    if (s.receiver.joinable()) {
        stop();
        s.clock.wait_until([&] { return s.received_all; }, std::nullopt);
        s.receiver.join();
    }
    s.handlers.reset();
    if (s.session != nullptr) {
        fuse_session_unmount(s.session);
        fuse_session_destroy(s.session);
        s.session = nullptr;
    }
    if (s.wake_fd >= 0) {
        ::close(s.wake_fd);
        s.wake_fd = -1;
    }
}

const std::filesystem::path& FuseServer::mount_point() const { return impl_->mount_point; }

}  // namespace orv7::host
