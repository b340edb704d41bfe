// Serves a FuseTree's files through libfuse's low-level session. A receiver thread polls the FUSE
// device and a wake-up eventfd and answers lookups, attributes and listings itself. It copies each
// read or write into a Job on a locked queue, where handler threads pop it, call the ControlFile
// and reply. The end reason and the count of finished threads live under the kernel clock's lock,
// so wait() and close() block there. close() stops the receiver first, then wakes and joins the
// handlers, answers jobs never started with EINTR, unmounts, and closes the eventfd last.
#define FUSE_USE_VERSION 312
#include "host/fuse_server.h"

#include <fuse_lowlevel.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/clock.h"
#include "kernel/errno.h"
#include "kernel/sched.h"

namespace orv7::host {

namespace {

// The tree never changes while it is served: the kernel may keep what it looked up.
constexpr double k_cache_seconds = 86400.0;
// At most four reads or writes run at once; further requests wait in the queue.
constexpr int k_handler_threads = 4;

// The kernel's restart codes besides ERESTARTSYS: a system call that a signal ends with one of them
// returns EINTR to its caller (or is restarted).
constexpr long k_erestartnointr = 513;
constexpr long k_erestartnohand = 514;
constexpr long k_erestart_restartblock = 516;

// What the caller's system call reports for a handler's negative result. FUSE refuses any number from
// 512 up, and its caller would wait for an answer that never comes.
int user_errno(long error)
{
    // The caller passes the handler's result already negated. Example: a read returning -22 gives
    // 22; -ERESTARTSYS gives EINTR; 0, a negative number, or anything from 512 up gives EIO.
    if (error == ERESTARTSYS || error == k_erestartnointr || error == k_erestartnohand ||
        error == k_erestart_restartblock)
        return EINTR;
    return error > 0 && error < ERESTARTSYS ? static_cast<int>(error) : EIO;
}

// SIGINT and SIGTERM wake the server that asked for them through its wake-up descriptor.
std::atomic<int> g_signal_wake_fd{-1};
// Set only by the signal handler, so the receiver can tell a signal from stop(), which writes to
// the same descriptor.
std::atomic<bool> g_signalled{false};
// The handler touches these from signal context, where only lock-free atomics may be used.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

extern "C" void on_stop_signal(int)
{
    // write may change errno, and the interrupted code may still read it.
    const int saved = errno;
    g_signalled.store(true);
    const std::uint64_t one = 1;
    const int fd = g_signal_wake_fd.load();
    // Adds 1 to the eventfd's counter; the descriptor is non-blocking, so the handler never
    // blocks.
    if (fd >= 0) [[maybe_unused]]
        const ssize_t n = ::write(fd, &one, sizeof one);
    errno = saved;
}

constexpr int k_stop_signals[] = {SIGINT, SIGTERM};

// Each Job's request is answered once, by run or, if never started, by close.
struct Job {
    fuse_req_t req;
    // The tree keeps the shared pointer for as long as the Impl lives.
    ControlFile* file;
    bool write;
    std::string data;  // a write's bytes (the receive buffer is reused at once)
    std::size_t size;  // a read's count
    off_t pos;
};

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
    // The handlers the signals had before, put back by close.
    struct sigaction previous[std::size(k_stop_signals)]{};

    // Guarded by the clock's lock: wait() and close() wait on them in the clock.
    End end = End::serving;
    // Counts the receiver and each handler that has finished: close first waits for 1, then for 1
    // plus the handlers.
    int threads_done = 0;

    std::thread receiver;
    std::vector<std::thread> handlers;

    // The handlers' queue.
    std::mutex m;
    std::condition_variable cv;
    std::deque<Job> queue;
    bool closing = false;
    // So close can raise a signal on each handler still taking jobs.
    std::vector<task_struct*> handler_tasks;  // of the handlers still taking requests

    void mount();
    void receive();
    void handle_requests();
    void run(Job& job);
    void submit(Job job);
    void finish_thread(std::optional<End> why = std::nullopt);
    void wait_threads_done(int count);
    struct stat attributes(std::uint64_t ino) const;

    // The userdata is the Impl given to fuse_session_new in mount.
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
    // The caller must pass a known inode: the node is dereferenced unchecked.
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
        // Two links, plus one for each subdirectory's "..". Example: subdirectories a and b and
        // one file give 4.
        st.st_nlink = 2;
        for (const auto& [name, child] : node.children)
            st.st_nlink += tree.node(child)->file == nullptr ? 1 : 0;
    }
    return st;
}

void FuseServer::Impl::lookup(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    Impl& self = of(req);
    // An unknown parent makes child return 0, so it too is ENOENT.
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
    // Mode and owner changes are refused; a size or time change falls through to an unchanged
    // attribute reply.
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
    // A write-capable open needs a write bit, a read-capable one a read bit. Example: mode 0444
    // with O_RDWR, or 0200 with O_RDONLY, is EACCES.
    if ((access != O_RDONLY && (mode & 0222) == 0) || (access != O_WRONLY && (mode & 0444) == 0)) {
        fuse_reply_err(req, EACCES);
        return;
    }
    // Direct I/O bypasses the page cache, so each system call reaches a handler with the caller's
    // count and position.
    fi->direct_io = 1;
    fi->keep_cache = 0;
    fuse_reply_open(req, fi);
}

void FuseServer::Impl::read(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off, fuse_file_info*)
{
    Impl& self = of(req);
    // Queued and answered later by a handler; the receiver goes on at once.
    self.submit(Job{req, self.tree.node(ino)->file.get(), false, {}, size, off});
}

void FuseServer::Impl::write(fuse_req_t req, fuse_ino_t ino, const char* buf, std::size_t size, off_t off,
                             fuse_file_info*)
{
    Impl& self = of(req);
    // The bytes are copied because the receive buffer is reused for the next request.
    self.submit(Job{req, self.tree.node(ino)->file.get(), true, std::string(buf, size), size, off});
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
    // The root's parent is k_root, so its ".." is itself.
    std::vector<std::pair<std::string, std::uint64_t>> entries{{".", ino}, {"..", dir.parent}};
    entries.insert(entries.end(), dir.children.begin(), dir.children.end());
    std::vector<char> buf(size);
    std::size_t used = 0;
    // The offset is the index to resume at; each entry stores i + 1 as the next one. Example:
    // offset 2 resumes at the first child.
    for (std::size_t i = static_cast<std::size_t>(off); i < entries.size(); ++i) {
        const struct stat st = self.attributes(entries[i].second);
        const std::size_t need = fuse_add_direntry(req, buf.data() + used, size - used, entries[i].first.c_str(), &st,
                                                   static_cast<off_t>(i + 1));
        // fuse_add_direntry returns the size it needs even when the entry does not fit; the entry
        // is then left out and is listed by the next call at its offset.
        if (need > size - used)
            break;
        used += need;
    }
    fuse_reply_buf(req, buf.data(), used);
}

// The tree is read-only apart from its files' contents: every other operation is left to libfuse's
// default answer (ENOSYS, or success where the kernel needs nothing).
const fuse_lowlevel_ops FuseServer::Impl::k_ops = [] {
    // Value-initialised, so every operation not set below stays null.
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
// Reads and writes, run by the handler threads.

void FuseServer::Impl::submit(Job job)
{
    {
        std::lock_guard lk(m);
        queue.push_back(std::move(job));
    }
    // Notified after the lock is released, so the woken handler can take it at once.
    cv.notify_one();
}

namespace {
// libfuse calls this when the kernel interrupts the request; it raises a signal on the handler's
// task, given as the data.
void interrupted(fuse_req_t, void* task) { kernel::raise_signal(static_cast<task_struct*>(task)); }
}  // namespace

void FuseServer::Impl::run(Job& job)
{
    // The handler may move pos, but only the count answered goes back.
    off_t pos = job.pos;  // the kernel keeps the file position: it moves it by the count answered
    if (job.write) {
        const ssize_t n = job.file->write(job.data.data(), job.data.size(), &pos);
        if (n < 0)
            fuse_reply_err(job.req, user_errno(-n));
        else if (static_cast<std::size_t>(n) > job.data.size())
            fuse_reply_err(job.req, EIO);
        else
            fuse_reply_write(job.req, static_cast<std::size_t>(n));
        return;
    }
    std::vector<char> buf(job.size);
    const ssize_t n = job.file->read(buf.data(), buf.size(), &pos);
    if (n < 0)
        fuse_reply_err(job.req, user_errno(-n));
    else if (static_cast<std::size_t>(n) > buf.size())
        fuse_reply_err(job.req, EIO);
    else
        fuse_reply_buf(job.req, buf.data(), static_cast<std::size_t>(n));
}

void FuseServer::Impl::handle_requests()
{
    pthread_setname_np(pthread_self(), "orv7-serve-io");
    // The handler's task_struct, registered so interrupts and close can signal it.
    struct task_struct* self = current;
    {
        std::lock_guard lk(m);
        handler_tasks.push_back(self);
    }
    for (;;) {
        Job job;
        {
            std::unique_lock lk(m);
            // closing is checked first, so jobs still queued when close sets it are left for close
            // to answer.
            cv.wait(lk, [&] { return closing || !queue.empty(); });
            if (closing) {
                std::erase(handler_tasks, self);
                break;
            }
            job = std::move(queue.front());
            queue.pop_front();
            // Under the queue's lock, so that the signal close() raises is never cleared.
            kernel::clear_signal(self);
        }
        // Registered before the job runs, so an interrupt of this request signals this handler.
        fuse_req_interrupt_func(job.req, interrupted, self);
        run(job);
    }
    // No reason given, so end keeps the receiver's.
    finish_thread();
}

// ---------------------------------------------------------------------------------------------
// Receiving, mounting, the end.

void FuseServer::Impl::finish_thread(std::optional<End> why)
{
    // Changed inside clock.notify, under the clock's lock, so waiters in wait() and close() see
    // it.
    clock.notify([&] {
        if (why)
            end = *why;
        ++threads_done;
    });
}

void FuseServer::Impl::wait_threads_done(int count)
{
    clock.wait_until([&] { return threads_done >= count; }, std::nullopt);
}

void FuseServer::Impl::receive()
{
    pthread_setname_np(pthread_self(), "orv7-serve");
    fuse_buf buf{};
    End why = End::unmounted;
    for (;;) {
        pollfd fds[] = {{fuse_session_fd(session), POLLIN, 0}, {wake_fd, POLLIN, 0}};
        // A signal during poll is retried; any other poll failure ends as stopped.
        if (::poll(fds, std::size(fds), -1) < 0) {
            if (errno == EINTR)
                continue;
            why = End::stopped;
            break;
        }
        // The eventfd is never read, so once written it stays readable.
        if (fds[1].revents != 0) {
            why = options.stop_on_signals && g_signalled.load() ? End::signalled : End::stopped;
            break;
        }
        // The device is non-blocking: a request that went away between poll and read is EAGAIN.
        const int n = fuse_session_receive_buf(session, &buf);
        if (n == -EINTR || n == -EAGAIN)
            continue;
        // Any other failure or an exited session ends with why still unmounted.
        if (n <= 0 || fuse_session_exited(session))
            break;  // unmounted: the device answers ENODEV
        fuse_session_process_buf(session, &buf);
    }
    // libfuse allocates buf.mem on the first receive and reuses it; it is freed once here.
    std::free(buf.mem);
    finish_thread(why);
}

void FuseServer::Impl::mount()
{
    check_fuse_device();
    clear_stale_mount(mount_point);
    if (!std::filesystem::is_directory(mount_point))
        throw FuseError("cannot serve files at " + mount_point.string() + ": not a directory", false);

    // With default_permissions the kernel checks each caller against the mode bits attributes()
    // reports.
    const char* argv[] = {"orv7", "-o", "default_permissions,fsname=orv7,subtype=orv7"};
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(std::size(argv)), const_cast<char**>(argv));
    session = fuse_session_new(&args, &k_ops, sizeof k_ops, this);
    fuse_opt_free_args(&args);
    if (session == nullptr)
        throw FuseError("cannot start a FUSE session", false);
    // On failure the session is destroyed before throwing, and mount_privilege_missing picks the
    // message and the error's flag.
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
    // The time every node reports for its access, change and modification times.
    std::timespec_get(&s.started, TIME_UTC);
    s.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.wake_fd < 0)
        throw FuseError("cannot create an event descriptor", false);
    if (options.stop_on_signals) {
        int expected = -1;
        // Only one server at a time may own the global wake descriptor; a second one closes its
        // eventfd and throws.
        if (!g_signal_wake_fd.compare_exchange_strong(expected, s.wake_fd)) {
            ::close(s.wake_fd);
            throw std::logic_error("another FuseServer already stops on signals");
        }
        g_signalled.store(false);
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        // SA_RESTART has other system calls in the process restarted after the handler runs.
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(k_stop_signals); ++i)
            ::sigaction(k_stop_signals[i], &action, &s.previous[i]);
    }
    try {
        s.mount();
    } catch (...) {
        // Nothing runs yet (no receiver, handlers or session), so close only restores the signals
        // and closes the eventfd.
        close();
        throw;
    }
    // The threads hold a reference to the Impl; close joins them all before it can go.
    s.receiver = std::thread([&s] { s.receive(); });
    for (int i = 0; i < k_handler_threads; ++i)
        s.handlers.emplace_back([&s] { s.handle_requests(); });
}

FuseServer::~FuseServer() { close(); }

FuseServer::End FuseServer::wait()
{
    Impl& s = *impl_;
    s.clock.wait_until([&] { return s.end != End::serving; }, std::nullopt);
    End end = End::serving;
    // end is read again under the clock's lock, which wait_until's predicate used.
    s.clock.notify([&] { end = s.end; });
    return end;
}

void FuseServer::stop()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(impl_->wake_fd, &one, sizeof one);
}

// The threads are waited for in the clock, so that a caller taking part in virtual time does not stop
// it while a handler waits for a scan to end.
void FuseServer::close()
{
    Impl& s = *impl_;
    // Joinable only once the constructor has started the receiver; a repeated close skips it.
    if (s.receiver.joinable()) {
        stop();
        // Handlers finish only after closing is set below, so the first thread done is the
        // receiver.
        s.wait_threads_done(1);
        s.receiver.join();
    }
    // Only the server that owns the global descriptor restores the signal handlers and releases
    // it.
    if (g_signal_wake_fd.load() == s.wake_fd && s.wake_fd >= 0) {
        for (std::size_t i = 0; i < std::size(k_stop_signals); ++i)
            ::sigaction(k_stop_signals[i], &s.previous[i], nullptr);
        g_signal_wake_fd.store(-1);
    }
    if (!s.handlers.empty()) {
        {
            std::lock_guard lk(s.m);
            // Set, and each handler signalled, under the queue's lock, where handlers also clear
            // their signal, so no raised signal is lost.
            s.closing = true;
            for (task_struct* task : s.handler_tasks)
                kernel::raise_signal(task);
        }
        s.cv.notify_all();
        // The receiver is already counted, so this waits for every handler.
        s.wait_threads_done(1 + static_cast<int>(s.handlers.size()));
        for (std::thread& t : s.handlers)
            t.join();
        s.handlers.clear();
        for (Job& job : s.queue)
            fuse_reply_err(job.req, EINTR);
        s.queue.clear();
    }
    if (s.session != nullptr) {
        // Unmounted only after all threads are joined, so no ControlFile is called again.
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
