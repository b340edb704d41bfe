// The libc entries through which a program reaches device files, interposed: each looks at its path
// or descriptor and, when it is one of the server's, answers through preload/client.h; everything else
// goes to the next definition (libc's) untouched. Only LD_PRELOAD brings these in: the functions keep
// libc's exact signatures.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "preload/client.h"

using namespace orv7::preload;

namespace {

// Resolves `name` to the next definition after this library in the lookup order (libc's, in
// practice) and casts it to the exact function type the caller names, so each interposer can
// forward its arguments unchanged.
template <class F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// A function-local static, so each interposer looks its target up once, on its first call. The
// type is taken from libc's own declaration, so the pointer's signature cannot drift from it.
#define NEXT(name) static const auto real = next<decltype(&::name)>(#name)

// Turns the client's convention (a count, or -errno) into libc's: -1 with errno set. For example,
// -EBADF becomes errno EBADF and a return of -1, while 0 and positive counts pass through
// unchanged.
long fail(long r)
{
    if (r < 0) {
        errno = static_cast<int>(-r);
        return -1;
    }
    return r;
}

// open's mode argument is there only with O_CREAT or O_TMPFILE.
bool wants_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// An open of a node: a device or control file, or the shadow directory that lists a directory.
int open_path(const PathInfo& info, int flags)
{
    if (info.type == PathInfo::Type::directory)
        return -EISDIR;  // see opendir for listing them
    return open_node(info, flags);
}

// The directories this library opened on a shadow tree, to show their entries as device nodes.
// Function-local, so that they exist before this library's constructor runs (the order of a library's
// initialisers is not the order of its definitions), and never destroyed (calls come in at exit).
std::mutex g_dirs_lock;
// Allocated on the heap and never freed, so the set outlives static destructors. Every use takes
// g_dirs_lock.
std::set<DIR*>& dirs()
{
    static auto* d = new std::set<DIR*>;
    return *d;
}

// epoll registrations of device files: the set and the program's data, to give the events back as the
// device's; and which sets each readiness descriptor is in, to take it out at the file's close.
struct EpollEntry {
    // The program's descriptor of the device file as it registered it, not the readiness
    // descriptor the kernel set actually holds.
    int fd;
    // The events the program asked for, used to mask what ready_mask reports.
    std::uint32_t events;
};
// Guards both epoll maps below.
std::mutex g_epoll_lock;
// Keyed by the epoll set and the program's 64-bit data, because epoll_wait hands back only the
// data and not the descriptor. The data is therefore what traces an event back to its device file.
std::map<std::pair<int, std::uint64_t>, EpollEntry>& epoll_entries()
{
    static auto* e = new std::map<std::pair<int, std::uint64_t>, EpollEntry>;
    return *e;
}
// A multimap, because one readiness descriptor can be registered in several epoll sets at once.
std::multimap<int, int>& epoll_sets()  // readiness descriptor -> epoll set
{
    static auto* e = new std::multimap<int, int>;
    return *e;
}
// Set on the first epoll_ctl of a device file. Until then, forget_epoll and epoll_events return
// without taking the lock.
std::atomic<bool> g_epoll_used{false};

// Takes the readiness descriptor out of every set it was added to. It uses the raw system call
// rather than going back through this library's epoll_ctl.
void forget_epoll(int readiness)
{
    if (!g_epoll_used.load())
        return;
    std::lock_guard lk(g_epoll_lock);
    auto [a, b] = epoll_sets().equal_range(readiness);
    for (auto it = a; it != b; ++it)
        ::syscall(SYS_epoll_ctl, it->second, EPOLL_CTL_DEL, readiness, nullptr);
    epoll_sets().erase(a, b);
}

// The program closes a descriptor of a device file: the file's private readiness descriptor goes with
// the last of this process's descriptors of it.
void closing(int fd)
{
    // A reference is held before unbinding, so that after unbind_fd the count is this local plus
    // one for each other descriptor of the file (from dup, dup2 or F_DUPFD). A count of 1 means
    // this was the last one, and the File goes when f does.
    std::shared_ptr<File> f = file_of(fd);
    unbind_fd(fd);
    if (f && f.use_count() == 1)
        forget_epoll(f->readiness);
}

// poll over a mix of the program's descriptors and device files: each device file is waited on
// through its readiness descriptor, and reported as the device would report it.
int poll_files(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask)
{
    // files[i] is null for each descriptor that is not a device file. If none is, the whole call
    // is a single plain ppoll.
    std::vector<std::shared_ptr<File>> files(n);
    bool any = false;
    for (nfds_t i = 0; i < n; ++i)
        if ((files[i] = file_of(fds[i].fd)))
            any = true;
    if (!any) {
        // The kernel writes the time left into the record: the caller's stays as given.
        timespec copy{};
        if (timeout != nullptr)
            copy = *timeout;
        // _NSIG / 8 is the kernel's signal-set size in bytes, which the raw ppoll call needs;
        // glibc's sigset_t is larger than that.
        return static_cast<int>(::syscall(SYS_ppoll, fds, n, timeout != nullptr ? &copy : nullptr, mask, _NSIG / 8));
    }

    // An absolute monotonic deadline, so the repeated waits of the loop below shrink the timeout
    // rather than restart it. For example, now = 5.9 s and timeout = 0.3 s give tv_nsec of 1.2e9,
    // which carries into a deadline of 6.2 s.
    timespec deadline{};
    if (timeout != nullptr) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeout->tv_sec;
        deadline.tv_nsec += timeout->tv_nsec;
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000;
        }
    }
    // A copy of the program's records: its own descriptors keep their fd and events, and each
    // device entry is rewritten on every pass to wait on its readiness descriptor.
    std::vector<pollfd> wait(fds, fds + n);
    for (;;) {
        for (nfds_t i = 0; i < n; ++i) {
            if (!files[i])
                continue;
            File& f = *files[i];
            // What the device could ever report for these events; a descriptor that asks for none of it
            // is left out, as the device would never wake it.
            const bool writer = f.kind == orv7::dvbdev::wire::Kind::dvr && f.access == O_WRONLY;
            // A writer on dvr can only report output; a control file reports in and out; every
            // other device reports the read side. The kernel skips a record with a negative fd, so
            // a device asking for none of these is not waited on, except a demux, which is always
            // waited on.
            const short could =
                writer ? (POLLOUT | POLLWRNORM | POLLPRI)
                       : (f.kind == orv7::dvbdev::wire::Kind::control ? (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM)
                                                                      : (POLLIN | POLLRDNORM | POLLPRI | POLLERR));
            wait[i].fd = (fds[i].events & could) != 0 || f.kind == orv7::dvbdev::wire::Kind::demux ? f.readiness : -1;
            // The readiness eventfd signals by becoming readable, so POLLIN is all that is asked
            // of it, whatever the program asked of the device.
            wait[i].events = POLLIN;
            wait[i].revents = 0;
        }
        timespec left{};
        const timespec* wait_for = nullptr;
        if (timeout != nullptr) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            // The nanoseconds left to the deadline, clamped at zero so that an expired deadline
            // still makes one non-blocking poll. For example, a deadline of 6.2 s at 6.05 s gives
            // left = {0, 150000000}.
            long long ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
            if (ns < 0)
                ns = 0;
            left.tv_sec = ns / 1000000000LL;
            left.tv_nsec = ns % 1000000000LL;
            wait_for = &left;
        }
        const int r = static_cast<int>(::syscall(SYS_ppoll, wait.data(), n, wait_for, mask, _NSIG / 8));
        if (r < 0)
            return r;
        int ready = 0;
        for (nfds_t i = 0; i < n; ++i) {
            if (!files[i]) {
                // The program's own descriptors report what the kernel said.
                fds[i].revents = wait[i].revents;
            } else if (wait[i].revents & POLLIN) {
                // A readable readiness descriptor means the device is asked what it reports. Only
                // the requested events are kept, plus POLLERR and POLLHUP, which poll reports
                // unasked. For example, events = POLLIN and m = POLLIN|POLLPRI give revents =
                // POLLIN.
                const unsigned m = ready_mask(fds[i].fd, *files[i]);
                fds[i].revents = static_cast<short>(m & (static_cast<unsigned>(fds[i].events) | POLLERR | POLLHUP));
            } else {
                fds[i].revents = 0;
            }
            if (fds[i].revents != 0)
                ++ready;
        }
        // The readiness said yes to something these events do not take: wait on, to the deadline.
        if (ready > 0 || r == 0)
            return ready;
    }
}

// select in terms of poll_files: one pollfd per descriptor below both nfds and FD_SETSIZE that is
// in any set, with the events of all its sets combined. The caller's sets are cleared only after a
// successful poll, so on failure they stay as given.
int select_files(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, const timespec* timeout, const sigset_t* mask)
{
    std::vector<pollfd> p;
    for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd) {
        short ev = 0;
        if (rd != nullptr && FD_ISSET(fd, rd))
            ev |= POLLIN | POLLRDNORM;
        if (wr != nullptr && FD_ISSET(fd, wr))
            ev |= POLLOUT | POLLWRNORM;
        if (ex != nullptr && FD_ISSET(fd, ex))
            ev |= POLLPRI;
        if (ev != 0)
            p.push_back({fd, ev, 0});
    }
    const int r = poll_files(p.data(), p.size(), timeout, mask);
    if (r < 0)
        return r;
    if (rd != nullptr)
        FD_ZERO(rd);
    if (wr != nullptr)
        FD_ZERO(wr);
    if (ex != nullptr)
        FD_ZERO(ex);
    int count = 0;
    for (const pollfd& q : p) {
        if (q.revents & POLLNVAL)
            return -EBADF;
        // The read set also takes POLLHUP and POLLERR, and the write set POLLERR, so a hung-up or
        // failing descriptor wakes its waiter. count counts set memberships, so a descriptor ready
        // in two sets counts twice, as select does.
        if (rd != nullptr && (q.events & POLLIN) && (q.revents & (POLLIN | POLLRDNORM | POLLHUP | POLLERR))) {
            FD_SET(q.fd, rd);
            ++count;
        }
        if (wr != nullptr && (q.events & POLLOUT) && (q.revents & (POLLOUT | POLLWRNORM | POLLERR))) {
            FD_SET(q.fd, wr);
            ++count;
        }
        if (ex != nullptr && (q.events & POLLPRI) && (q.revents & POLLPRI)) {
            FD_SET(q.fd, ex);
            ++count;
        }
    }
    return count;
}

// Lets select and pselect go straight to libc when no device file is in any set, looking only
// below FD_SETSIZE.
bool any_ours(int nfds, const fd_set* rd, const fd_set* wr, const fd_set* ex)
{
    for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd)
        if (((rd != nullptr && FD_ISSET(fd, rd)) || (wr != nullptr && FD_ISSET(fd, wr)) ||
             (ex != nullptr && FD_ISSET(fd, ex))) &&
            is_ours(fd))
            return true;
    return false;
}

// Registered with pthread_atfork, so it runs in the child of every fork.
void after_fork_in_child() { forget_channel_after_fork(); }

// Runs when the library loads. In an inactive process it registers nothing and adopts nothing, and
// every interposer then falls through to libc because no descriptor is ever bound.
__attribute__((constructor)) void preload_start()
{
    if (!active())
        return;
    pthread_atfork(nullptr, nullptr, after_fork_in_child);
    adopt_inherited();
}

// A path argument glibc declares non-null, which a program may still pass as null.
bool empty_path(const char* path)
{
    // A null path counts as not empty, so it is never read here and goes on to the path lookup or
    // libc.
    const volatile char* p = path;
    return p != nullptr && *p == '\0';
}

// Three results: 0 when the record was filled from the node, 1 when the path is not the server's.
// It has no error case.
int stat_path(const char* path, struct stat* st)
{
    const PathInfo info = lookup_path(path);
    if (info.type == PathInfo::Type::none)
        return 1;  // not ours
    fill_stat(info, st);
    return 0;
}

}  // namespace

// extern "C" keeps libc's unmangled names, and default visibility exports them even if the library
// is built with hidden symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

// ---- open ----------------------------------------------------------------------------------------

#define OPEN_BODY(real_call)                                                                                           \
    const PathInfo info = lookup_path(path);                                                                           \
    if (info.type != PathInfo::Type::none && info.type != PathInfo::Type::directory)                                   \
        return static_cast<int>(fail(open_path(info, flags)));                                                         \
    return real_call;

// The mode is read from the variable arguments only when the flags say the caller passed one.
// Device and control nodes go to the server; directories and all other paths go to libc with the
// path as given.
EXPORT int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (wants_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    NEXT(open);
    OPEN_BODY(real(path, flags, mode))
}

EXPORT int open64(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (wants_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    NEXT(open64);
    OPEN_BODY(real(path, flags, mode))
}

EXPORT int openat(int dirfd, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (wants_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    NEXT(openat);
    OPEN_BODY(real(dirfd, path, flags, mode))
}

EXPORT int openat64(int dirfd, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (wants_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    NEXT(openat64);
    OPEN_BODY(real(dirfd, path, flags, mode))
}

// The fortified entry used by _FORTIFY_SOURCE builds when open is called without a mode; it takes
// no mode argument.
EXPORT int __open_2(const char* path, int flags)
{
    static const auto real = next<int (*)(const char*, int)>("__open_2");
    OPEN_BODY(real(path, flags))
}

EXPORT int __open64_2(const char* path, int flags)
{
    static const auto real = next<int (*)(const char*, int)>("__open64_2");
    OPEN_BODY(real(path, flags))
}

EXPORT int __openat_2(int dirfd, const char* path, int flags)
{
    static const auto real = next<int (*)(int, const char*, int)>("__openat_2");
    OPEN_BODY(real(dirfd, path, flags))
}

EXPORT int __openat64_2(int dirfd, const char* path, int flags)
{
    static const auto real = next<int (*)(int, const char*, int)>("__openat64_2");
    OPEN_BODY(real(dirfd, path, flags))
}

// ---- descriptors -------------------------------------------------------------------------------

EXPORT int close(int fd)
{
    // The library's own descriptors (readiness eventfds, reply channels) look closed to the
    // program, so the program cannot close them from under the library.
    if (is_private(fd)) {
        errno = EBADF;  // not the program's: as if it were not open
        return -1;
    }
    // The binding goes before the number is freed, so a number reused by another thread's open
    // right after the real close is not then unbound.
    if (is_ours(fd))
        closing(fd);
    NEXT(close);
    return real(fd);
}

// The new descriptor shares the same File, so closing keeps the readiness descriptor until the
// last of them is closed.
EXPORT int dup(int fd)
{
    NEXT(dup);
    const int r = real(fd);
    if (r >= 0 && is_ours(fd))
        bind_fd(r, file_of(fd));
    return r;
}

namespace {

// evict_private runs first, so if newfd is one of the library's own descriptors it is moved aside
// rather than overwritten. The File of oldfd is taken before newfd's binding is dropped, and dup2
// onto itself keeps its binding untouched.
int dup_onto(int oldfd, int newfd, int flags, bool three)
{
    if (is_private(oldfd)) {
        errno = EBADF;
        return -1;
    }
    evict_private(newfd);
    std::shared_ptr<File> f = file_of(oldfd);
    if (oldfd != newfd && is_ours(newfd))
        closing(newfd);
    int r = 0;
    if (three)
        r = static_cast<int>(::syscall(SYS_dup3, oldfd, newfd, flags));
    else if (oldfd == newfd)  // dup2 of a descriptor onto itself checks that it is open
        r = ::syscall(SYS_fcntl, oldfd, F_GETFD) < 0 ? -1 : newfd;
    else
        r = static_cast<int>(::syscall(SYS_dup3, oldfd, newfd, 0));
    if (r >= 0 && f && oldfd != newfd)
        bind_fd(r, f);
    return r;
}

}  // namespace

EXPORT int dup2(int oldfd, int newfd) { return dup_onto(oldfd, newfd, 0, false); }

EXPORT int dup3(int oldfd, int newfd, int flags) { return dup_onto(oldfd, newfd, flags, true); }

namespace {

// Raw fcntl: on failure, syscall() has already set errno, so -1 is returned as is.
int fcntl_common(int fd, int cmd, unsigned long arg, bool sixty_four)
{
    if (is_private(fd)) {
        errno = EBADF;
        return -1;
    }
    (void)sixty_four;  // on a 64-bit system both take the same record
    long r = ::syscall(SYS_fcntl, fd, cmd, arg);
    if (r < 0)
        return -1;
    // A duplicate made by F_DUPFD shares the File, as with dup.
    if ((cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) && is_ours(fd))
        bind_fd(static_cast<int>(r), file_of(fd));
    // A socket reports read-write: the device file reports the mode it was opened with.
    if (cmd == F_GETFL)
        if (std::shared_ptr<File> f = file_of(fd))
            r = (r & ~O_ACCMODE) | f->access;
    return static_cast<int>(r);
}

}  // namespace

EXPORT int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    // The third argument is read as one word whatever cmd is, and it reaches the kernel unchanged.
    const unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    return fcntl_common(fd, cmd, arg, false);
}

EXPORT int fcntl64(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    const unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    return fcntl_common(fd, cmd, arg, true);
}

EXPORT int close_range(unsigned first, unsigned last, int flags)
{
    NEXT(close_range);
    // Marking close-on-exec closes nothing now, so the range goes through as given.
    if (flags & CLOSE_RANGE_CLOEXEC)
        return real(first, last, flags);
    // The range without this library's own descriptors, in pieces.
    unsigned from = first;
    // Closes the range in pieces that skip each private descriptor. For example, 3..10 with 5
    // private becomes real(3, 4) and then real(6, 10). The walk stops at k_max_fds, and anything
    // beyond is covered by the last call.
    for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(k_max_fds); ++fd) {
        if (is_ours(static_cast<int>(fd)))
            closing(static_cast<int>(fd));
        if (!is_private(static_cast<int>(fd)))
            continue;
        if (fd > from && real(from, fd - 1, flags) != 0)
            return -1;
        from = fd + 1;
    }
    if (from <= last)
        return real(from, last, flags);
    return 0;
}

// A negative lowfd counts as 0, and the range runs to the largest descriptor number.
EXPORT void closefrom(int lowfd) { close_range(static_cast<unsigned>(lowfd < 0 ? 0 : lowfd), ~0u, 0); }

// ---- calls ---------------------------------------------------------------------------------------

EXPORT int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    // Read as one word for every request, whether it is a number or a pointer.
    const unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    if (std::shared_ptr<File> f = file_of(fd)) {
        // The file's own flags, which the kernel handles before any device does.
        if (request != FIOCLEX && request != FIONCLEX && request != FIONBIO && request != FIOASYNC)
            return static_cast<int>(fail(call_ioctl(fd, *f, request, arg)));
    }
    NEXT(ioctl);
    return real(fd, request, arg);
}

EXPORT ssize_t read(int fd, void* buf, size_t count)
{
    if (std::shared_ptr<File> f = file_of(fd))
        return fail(call_read(fd, *f, buf, count));
    NEXT(read);
    return real(fd, buf, count);
}

EXPORT ssize_t __read_chk(int fd, void* buf, size_t count, size_t buflen)
{
    if (count > buflen)
        ::abort();  // what the fortified read does: the program's buffer is too small
    // Goes through this library's read, so device files are answered by the server here too.
    return read(fd, buf, count);
}

EXPORT ssize_t write(int fd, const void* buf, size_t count)
{
    if (std::shared_ptr<File> f = file_of(fd))
        return fail(call_write(fd, *f, buf, count));
    NEXT(write);
    return real(fd, buf, count);
}

EXPORT off_t lseek(int fd, off_t offset, int whence)
{
    if (std::shared_ptr<File> f = file_of(fd))
        return fail(call_seek(fd, *f, offset, whence));
    NEXT(lseek);
    return real(fd, offset, whence);
}

EXPORT off64_t lseek64(int fd, off64_t offset, int whence)
{
    // The same call_seek as lseek.
    if (std::shared_ptr<File> f = file_of(fd))
        return fail(call_seek(fd, *f, offset, whence));
    NEXT(lseek64);
    return real(fd, offset, whence);
}

// ---- waiting -------------------------------------------------------------------------------------

EXPORT int poll(pollfd* fds, nfds_t n, int timeout)
{
    // Milliseconds to a timespec: 2500 becomes {2, 500000000}. A negative timeout waits forever
    // (null), and poll has no signal mask.
    timespec ts{timeout / 1000, (timeout % 1000) * 1000000L};
    return static_cast<int>(fail(poll_files(fds, n, timeout < 0 ? nullptr : &ts, nullptr)));
}

// The buffer length argument is ignored.
EXPORT int __poll_chk(pollfd* fds, nfds_t n, int timeout, size_t) { return poll(fds, n, timeout); }

EXPORT int ppoll(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask)
{
    return static_cast<int>(fail(poll_files(fds, n, timeout, mask)));
}

EXPORT int __ppoll_chk(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask, size_t)
{
    return ppoll(fds, n, timeout, mask);
}

EXPORT int select(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* tv)
{
    if (!any_ours(nfds, rd, wr, ex)) {
        NEXT(select);
        return real(nfds, rd, wr, ex, tv);
    }
    timespec ts{};
    if (tv != nullptr) {
        ts.tv_sec = tv->tv_sec;
        // Microseconds to nanoseconds: 250000 µs becomes 250000000 ns.
        ts.tv_nsec = tv->tv_usec * 1000;
    }
    timespec start{};
    // Taken just before the wait, to work out the time left afterwards.
    clock_gettime(CLOCK_MONOTONIC, &start);
    const int r = static_cast<int>(fail(select_files(nfds, rd, wr, ex, tv != nullptr ? &ts : nullptr, nullptr)));
    if (tv != nullptr) {
        // As Linux's select: the time left.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The time left in microseconds is the timeout minus the elapsed time. For example, 2 s
        // with 0.5 s elapsed gives 1500000, which is written back as {1, 500000}. It is written
        // whatever the outcome.
        long long left = (ts.tv_sec - (now.tv_sec - start.tv_sec)) * 1000000LL + ts.tv_nsec / 1000 -
                         (now.tv_nsec - start.tv_nsec) / 1000;
        if (left < 0)
            left = 0;
        tv->tv_sec = left / 1000000;
        tv->tv_usec = left % 1000000;
    }
    return r;
}

EXPORT int pselect(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, const timespec* ts, const sigset_t* mask)
{
    if (!any_ours(nfds, rd, wr, ex)) {
        NEXT(pselect);
        return real(nfds, rd, wr, ex, ts, mask);
    }
    // pselect leaves its timeout as given, so no time left is written back.
    return static_cast<int>(fail(select_files(nfds, rd, wr, ex, ts, mask)));
}

// A device file is registered in the kernel set through its readiness descriptor. Any read or
// write event becomes EPOLLIN on the eventfd, and the mode flags are kept. The program's own
// events are remembered to mask the device's answer.
EXPORT int epoll_ctl(int epfd, int op, int fd, epoll_event* ev)
{
    NEXT(epoll_ctl);
    std::shared_ptr<File> f = file_of(fd);
    if (!f)
        return real(epfd, op, fd, ev);
    g_epoll_used.store(true);
    epoll_event mine{};
    std::uint32_t wanted = 0;
    if (ev != nullptr) {
        wanted = ev->events;
        mine.data = ev->data;
        const std::uint32_t in = EPOLLIN;
        mine.events = (ev->events & (EPOLLET | EPOLLONESHOT | EPOLLEXCLUSIVE | EPOLLWAKEUP)) |
                      ((ev->events & (EPOLLIN | EPOLLRDNORM | EPOLLPRI | EPOLLOUT | EPOLLWRNORM)) ? in : 0u);
    }
    // The kernel call decides success. On failure nothing is recorded and the kernel's errno
    // stands.
    const int r = real(epfd, op, f->readiness, ev != nullptr ? &mine : nullptr);
    if (r != 0)
        return r;
    std::lock_guard lk(g_epoll_lock);
    if (op == EPOLL_CTL_ADD)
        epoll_sets().emplace(f->readiness, epfd);
    if (op == EPOLL_CTL_DEL) {
        auto [a, b] = epoll_sets().equal_range(f->readiness);
        for (auto it = a; it != b; ++it)
            if (it->second == epfd) {
                epoll_sets().erase(it);
                break;
            }
        // Entries are keyed by data and not by descriptor, so the entries of this set are scanned
        // for the device's descriptor.
        std::erase_if(epoll_entries(), [&](const auto& e) { return e.first.first == epfd && e.second.fd == fd; });
    } else if (ev != nullptr) {
        const std::uint64_t data = ev->data.u64;
        // ADD and MOD both record which device file and which events this data stands for.
        epoll_entries()[{epfd, data}] = {fd, wanted};
    }
    return 0;
}

namespace {

// Rewrites in place the events the real wait returned. A count of zero or less (a timeout or a
// failure) is returned untouched, as is every event whose data is not a device file's.
int epoll_events(int epfd, epoll_event* events, int n)
{
    if (n <= 0 || !g_epoll_used.load())
        return n;
    for (int i = 0; i < n; ++i) {
        EpollEntry e{};
        {
            // The lock covers only the lookup, not ready_mask.
            std::lock_guard lk(g_epoll_lock);
            const std::uint64_t data = events[i].data.u64;
            auto it = epoll_entries().find({epfd, data});
            if (it == epoll_entries().end())
                continue;
            e = it->second;
        }
        std::shared_ptr<File> f = file_of(e.fd);
        // A descriptor closed since the wait leaves its event as the kernel gave it.
        if (!f)
            continue;
        const unsigned mask = (events[i].events & EPOLLIN) ? ready_mask(e.fd, *f) : 0u;
        // Keeps the events asked for, plus EPOLLERR and EPOLLHUP. An entry can be left with no
        // events and still counts in n.
        events[i].events = mask & (e.events | EPOLLERR | EPOLLHUP);
    }
    return n;
}

}  // namespace

EXPORT int epoll_wait(int epfd, epoll_event* events, int max, int timeout)
{
    NEXT(epoll_wait);
    // The real wait's count goes through epoll_events.
    return epoll_events(epfd, events, real(epfd, events, max, timeout));
}

EXPORT int epoll_pwait(int epfd, epoll_event* events, int max, int timeout, const sigset_t* mask)
{
    NEXT(epoll_pwait);
    return epoll_events(epfd, events, real(epfd, events, max, timeout, mask));
}

// ---- paths ---------------------------------------------------------------------------------------

#define STAT_PATH(real_call)                                                                                           \
    if (stat_path(path, reinterpret_cast<struct stat*>(st)) == 0)                                                      \
        return 0;                                                                                                      \
    const std::string outside = path_out_of_tree(path);                                                                \
    if (!outside.empty())                                                                                              \
        path = outside.c_str();                                                                                        \
    return real_call;

// Answers from the open file's record when fd is a device file; it expects fd and st to be in
// scope.
#define STAT_FD(real_call)                                                                                             \
    if (std::shared_ptr<File> f = file_of(fd)) {                                                                       \
        fill_stat(*f, reinterpret_cast<struct stat*>(st));                                                             \
        return 0;                                                                                                      \
    }                                                                                                                  \
    return real_call;

// A node path is answered from lookup_path. A path leading out of the tree, such as /dev/dvb/..,
// is rewritten to the place it names before libc sees it. The rewritten string lives until the
// call returns.
EXPORT int stat(const char* path, struct stat* st)
{
    NEXT(stat);
    STAT_PATH(real(path, st))
}

EXPORT int stat64(const char* path, struct stat64* st)
{
    NEXT(stat64);
    STAT_PATH(real(path, st))
}

EXPORT int lstat(const char* path, struct stat* st)
{
    NEXT(lstat);
    STAT_PATH(real(path, st))
}

EXPORT int lstat64(const char* path, struct stat64* st)
{
    NEXT(lstat64);
    STAT_PATH(real(path, st))
}

EXPORT int fstat(int fd, struct stat* st)
{
    NEXT(fstat);
    STAT_FD(real(fd, st))
}

EXPORT int fstat64(int fd, struct stat64* st)
{
    NEXT(fstat64);
    STAT_FD(real(fd, st))
}

EXPORT int fstatat(int dirfd, const char* path, struct stat* st, int flags)
{
    NEXT(fstatat);
    // With AT_EMPTY_PATH and an empty path, the call is about dirfd itself, so it is treated as
    // fstat of that descriptor; fd is the name STAT_FD expects.
    if ((flags & AT_EMPTY_PATH) && empty_path(path)) {
        const int fd = dirfd;
        STAT_FD(real(dirfd, path, st, flags))
    }
    STAT_PATH(real(dirfd, path, st, flags))
}

EXPORT int fstatat64(int dirfd, const char* path, struct stat64* st, int flags)
{
    NEXT(fstatat64);
    if ((flags & AT_EMPTY_PATH) && empty_path(path)) {
        const int fd = dirfd;
        STAT_FD(real(dirfd, path, st, flags))
    }
    STAT_PATH(real(dirfd, path, st, flags))
}

// The entries of glibc before 2.33, which older binaries still call.
EXPORT int __xstat(int ver, const char* path, struct stat* st)
{
    // ver is passed through to glibc's versioned entry unchanged.
    static const auto real = next<int (*)(int, const char*, struct stat*)>("__xstat");
    STAT_PATH(real(ver, path, st))
}

EXPORT int __xstat64(int ver, const char* path, struct stat64* st)
{
    static const auto real = next<int (*)(int, const char*, struct stat64*)>("__xstat64");
    STAT_PATH(real(ver, path, st))
}

EXPORT int __lxstat(int ver, const char* path, struct stat* st)
{
    static const auto real = next<int (*)(int, const char*, struct stat*)>("__lxstat");
    STAT_PATH(real(ver, path, st))
}

EXPORT int __lxstat64(int ver, const char* path, struct stat64* st)
{
    static const auto real = next<int (*)(int, const char*, struct stat64*)>("__lxstat64");
    STAT_PATH(real(ver, path, st))
}

EXPORT int __fxstat(int ver, int fd, struct stat* st)
{
    static const auto real = next<int (*)(int, int, struct stat*)>("__fxstat");
    STAT_FD(real(ver, fd, st))
}

EXPORT int __fxstat64(int ver, int fd, struct stat64* st)
{
    static const auto real = next<int (*)(int, int, struct stat64*)>("__fxstat64");
    STAT_FD(real(ver, fd, st))
}

EXPORT int __fxstatat(int ver, int dirfd, const char* path, struct stat* st, int flags)
{
    static const auto real = next<int (*)(int, int, const char*, struct stat*, int)>("__fxstatat");
    STAT_PATH(real(ver, dirfd, path, st, flags))
}

EXPORT int __fxstatat64(int ver, int dirfd, const char* path, struct stat64* st, int flags)
{
    static const auto real = next<int (*)(int, int, const char*, struct stat64*, int)>("__fxstatat64");
    STAT_PATH(real(ver, dirfd, path, st, flags))
}

// Builds a struct stat just as stat does, then copies its basic fields into the statx record.
// Everything not copied stays zero from the memset.
EXPORT int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* sx)
{
    NEXT(statx);
    struct stat st {};
    bool ours = false;
    if ((flags & AT_EMPTY_PATH) && empty_path(path)) {
        if (std::shared_ptr<File> f = file_of(dirfd)) {
            fill_stat(*f, &st);
            ours = true;
        }
    } else if (stat_path(path, &st) == 0) {
        ours = true;
    }
    if (!ours) {
        const std::string outside = path_out_of_tree(path);
        // Anything not the server's goes to libc, rewritten when it leads out of the tree.
        return real(dirfd, outside.empty() ? path : outside.c_str(), flags, mask, sx);
    }
    std::memset(sx, 0, sizeof *sx);
    sx->stx_mask = STATX_BASIC_STATS;
    sx->stx_mode = static_cast<std::uint16_t>(st.st_mode);
    sx->stx_nlink = static_cast<std::uint32_t>(st.st_nlink);
    sx->stx_uid = st.st_uid;
    sx->stx_gid = st.st_gid;
    sx->stx_ino = st.st_ino;
    sx->stx_blksize = static_cast<std::uint32_t>(st.st_blksize);
    sx->stx_rdev_major = major(st.st_rdev);
    sx->stx_rdev_minor = minor(st.st_rdev);
    sx->stx_dev_major = major(st.st_dev);
    sx->stx_dev_minor = minor(st.st_dev);
    return 0;
}

namespace {

// Returns 1 when the path is not the server's, 0 when allowed, and -EACCES otherwise. Writing a
// control file needs its owner write bit: mode 0444 with W_OK gives -EACCES. Only directories are
// executable, and F_OK and R_OK succeed on any node.
int access_path(const char* path, int mode)
{
    const PathInfo info = lookup_path(path);
    if (info.type == PathInfo::Type::none)
        return 1;
    if ((mode & W_OK) && info.type == PathInfo::Type::control && !(info.mode & 0200))
        return -EACCES;
    if ((mode & X_OK) && info.type != PathInfo::Type::directory)
        return -EACCES;
    return 0;
}

}  // namespace

EXPORT int access(const char* path, int mode)
{
    // r is 0 (allowed) or negative (denied); fail turns these into 0 or -1 with errno.
    if (const int r = access_path(path, mode); r <= 0)
        return static_cast<int>(fail(r));
    NEXT(access);
    return real(path, mode);
}

EXPORT int faccessat(int dirfd, const char* path, int mode, int flags)
{
    // The node lookup takes the path as given; dirfd and flags reach only libc.
    if (const int r = access_path(path, mode); r <= 0)
        return static_cast<int>(fail(r));
    NEXT(faccessat);
    return real(dirfd, path, mode, flags);
}

EXPORT int eaccess(const char* path, int mode)
{
    if (const int r = access_path(path, mode); r <= 0)
        return static_cast<int>(fail(r));
    NEXT(eaccess);
    return real(path, mode);
}

EXPORT int euidaccess(const char* path, int mode)
{
    if (const int r = access_path(path, mode); r <= 0)
        return static_cast<int>(fail(r));
    NEXT(euidaccess);
    return real(path, mode);
}

// ---- directories ---------------------------------------------------------------------------------

EXPORT DIR* opendir(const char* path)
{
    // A device or control node is not a directory (ENOTDIR). A directory node opens its shadow
    // directory instead, remembered so that readdir shows its entries as device nodes.
    NEXT(opendir);
    const PathInfo info = lookup_path(path);
    if (info.type == PathInfo::Type::none)
        return real(path);
    if (info.type != PathInfo::Type::directory) {
        errno = ENOTDIR;
        return nullptr;
    }
    DIR* d = real(info.shadow.c_str());
    if (d != nullptr) {
        std::lock_guard lk(g_dirs_lock);
        dirs().insert(d);
    }
    return d;
}

namespace {

// The shadow tree holds plain files: its entries read as the device nodes they stand for.
template <class Entry>
Entry* as_nodes(DIR* d, Entry* e)
{
    if (e == nullptr)
        return e;
    {
        std::lock_guard lk(g_dirs_lock);
        if (dirs().count(d) == 0)
            return e;
    }
    // Only the plain files stand for devices: /proc/orv7/adapterN/frontend0 is a directory.
    const std::string_view name(e->d_name);
    // For example, a regular file named demux0 reads as a character device, while a control file
    // keeps its own type.
    if (e->d_type == DT_REG && (name == "frontend0" || name == "demux0" || name == "dvr0"))
        e->d_type = DT_CHR;
    return e;
}

}  // namespace

EXPORT dirent* readdir(DIR* d)
{
    NEXT(readdir);
    return as_nodes(d, real(d));
}

EXPORT dirent64* readdir64(DIR* d)
{
    NEXT(readdir64);
    return as_nodes(d, real(d));
}

EXPORT int closedir(DIR* d)
{
    {
        std::lock_guard lk(g_dirs_lock);
        // Forgotten before libc frees the DIR, so a DIR that another thread's opendir gets at the
        // same address is not then removed.
        dirs().erase(d);
    }
    NEXT(closedir);
    return real(d);
}

// ---- extended attributes: the nodes have none (ls asks for them) ---------------------------------

EXPORT ssize_t getxattr(const char* path, const char* name, void* value, size_t size)
{
    // A node has no attributes: ENODATA, as for an absent one.
    if (lookup_path(path).type != PathInfo::Type::none) {
        errno = ENODATA;
        return -1;
    }
    NEXT(getxattr);
    const std::string outside = path_out_of_tree(path);
    if (!outside.empty())
        path = outside.c_str();
    return real(path, name, value, size);
}

EXPORT ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size)
{
    if (lookup_path(path).type != PathInfo::Type::none) {
        errno = ENODATA;
        return -1;
    }
    NEXT(lgetxattr);
    const std::string outside = path_out_of_tree(path);
    if (!outside.empty())
        path = outside.c_str();
    return real(path, name, value, size);
}

EXPORT ssize_t listxattr(const char* path, char* list, size_t size)
{
    // The nodes list no attributes: an empty list of length 0.
    if (lookup_path(path).type != PathInfo::Type::none)
        return 0;
    NEXT(listxattr);
    const std::string outside = path_out_of_tree(path);
    if (!outside.empty())
        path = outside.c_str();
    return real(path, list, size);
}

EXPORT ssize_t llistxattr(const char* path, char* list, size_t size)
{
    if (lookup_path(path).type != PathInfo::Type::none)
        return 0;
    NEXT(llistxattr);
    const std::string outside = path_out_of_tree(path);
    if (!outside.empty())
        path = outside.c_str();
    return real(path, list, size);
}
