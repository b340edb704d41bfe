#include "host/dvbdev/device_server.h"

#include <linux/dvb/frontend.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <set>

#include "kernel/errno.h"
#include "kernel/sched.h"

namespace orv7::host {

namespace wire = dvbdev::wire;

namespace {

// The largest message: a request header, an ioctl's argument (_IOC_SIZE is 14 bits) and a full
// property call's records, or a header and the largest read or write.
constexpr std::size_t k_max_message =
    sizeof(wire::Request) +
    std::max<std::size_t>(16383 + DTV_IOCTL_MAX_MSGS * sizeof(dtv_property), wire::k_max_payload);

// Workers beyond which calls queue: each waiting call holds one.
constexpr std::size_t k_max_workers = 256;

long errno_of(long r)
{
    // A call that a signal ended is reported as the kernel reports it to a handler that does not restart.
    return r == -ERESTARTSYS ? -EINTR : r;
}

}  // namespace

struct DeviceServer::Message {
    wire::Request header{};
    std::vector<std::uint8_t> payload;
    bool raw = false;  // no header: data written past the preload library
};

// The releases under way: connections that ended whose open files are not yet released.
struct DeviceServer::Releases {
    std::mutex lock;
    std::condition_variable cv;
    int pending = 0;
    void start()
    {
        std::lock_guard lk(lock);
        ++pending;
    }
    void done()
    {
        {
            std::lock_guard lk(lock);
            --pending;
        }
        cv.notify_all();
    }
    // Until none is under way: as the kernel's close, which returns after the release. Bounded, as a
    // release waits for the calls still in progress on its file (another thread's FE_GET_EVENT).
    void wait()
    {
        std::unique_lock lk(lock);
        cv.wait_for(lk, std::chrono::seconds(10), [this] { return pending == 0; });
    }
};

struct DeviceServer::Channel {
    explicit Channel(int f) : fd(f) {}
    ~Channel() { ::close(fd); }
    int fd;
    std::uint64_t token = 0;
    std::mutex send_lock;
    std::mutex lock;  // the tables below
    std::map<std::uint64_t, struct task_struct*> calls;
    std::set<std::uint64_t> cancelled;
    bool gone = false;
};

struct DeviceServer::Connection {
    enum class State { fresh, opening, device, channel, info };
    explicit Connection(int f) : fd(f) {}
    ~Connection()
    {
        file.reset();  // the release, before the connection's end is visible to anyone
        if (!channel)
            ::close(fd);
        if (counted != nullptr)
            counted->fetch_sub(1);
        if (releasing != nullptr)
            releasing->done();
    }
    int fd;
    // Changed by the thread that opens, read by the one that waits on the connection: the open's
    // results are published with the state.
    std::atomic<State> state{State::fresh};
    std::shared_ptr<OpenFile> file;
    wire::Kind kind = wire::Kind::none;
    int access = 0;
    std::uint64_t id = 0;
    std::shared_ptr<Channel> channel;
    std::atomic<int>* counted = nullptr;  // the server's count of open files, while this holds one
    Releases* releasing = nullptr;        // told when the release is done, once the connection ended
};

namespace {

// One message, and a descriptor with it when `pass` is not negative.
bool send_message(int fd, const wire::Reply& reply, const void* payload, std::size_t len, int pass)
{
    iovec iov[2] = {{const_cast<wire::Reply*>(&reply), sizeof reply}, {const_cast<void*>(payload), len}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = len > 0 ? 2 : 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (pass >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(cm), &pass, sizeof pass);
    }
    for (int waits = 0;;) {
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n >= 0)
            return true;
        if (errno == EINTR)
            continue;
        // The server's sockets do not block: a full queue is waited out, a while, then given up (a
        // client that reads no replies loses them, and no worker stays stuck on it).
        if (errno != EAGAIN || ++waits > 50)
            return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
    }
}

std::uint64_t random_token()
{
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ 1u;
}

}  // namespace

DeviceServer::DeviceServer(DeviceTree& tree, std::string socket_path)
    : tree_(tree), path_(std::move(socket_path)), releases_(std::make_unique<Releases>())
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof addr.sun_path)
        throw DeviceServerError("the socket path '" + path_ + "' is too long for a Unix socket");
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    listen_fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0)
        throw DeviceServerError(std::string("cannot make a Unix socket: ") + std::strerror(errno));
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
        const int e = errno;
        ::close(listen_fd_);
        throw DeviceServerError("cannot listen at '" + path_ + "': " + std::strerror(e));
    }
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_fd_ < 0 || wake_fd_ < 0) {
        const int e = errno;
        ::close(listen_fd_);
        ::unlink(path_.c_str());
        throw DeviceServerError(std::string("cannot wait on the socket: ") + std::strerror(e));
    }
    watch(listen_fd_, true);
    epoll_event ev{};
    ev.events = EPOLLIN;  // level-triggered and shared: every worker sees the stop
    ev.data.fd = wake_fd_;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
    std::lock_guard lk(pool_lock_);
    for (int i = 0; i < 2; ++i)
        workers_.emplace_back([this] { worker_main(); });
}

DeviceServer::~DeviceServer()
{
    stopping_.store(true);
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);

    // Every call in progress ends as with a signal; every connection ends.
    std::map<int, std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lk(lock_);
        for (auto& [token, ch] : channels_) {
            std::lock_guard cl(ch->lock);
            ch->gone = true;
            for (auto& [seq, task] : ch->calls)
                kernel::raise_signal(task);
        }
        channels_.clear();
        connections.swap(connections_);
    }
    for (auto& [fd, c] : connections)
        ::shutdown(fd, SHUT_RDWR);
    std::vector<std::thread> workers;
    {
        std::lock_guard lk(pool_lock_);
        workers.swap(workers_);
        pool_stop_ = true;  // no worker is started any more
    }
    for (std::thread& t : workers)
        t.join();
    connections.clear();  // the releases of the files no call held
    ::close(epoll_fd_);
    ::close(wake_fd_);
    ::close(listen_fd_);
    ::unlink(path_.c_str());
}

// Each connection is waited on by one worker at a time: its readiness goes to one worker, which takes
// one message and lets the others wait on the connection again before it answers.
void DeviceServer::watch(int fd, bool on)
{
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.fd = fd;
    ::epoll_ctl(epoll_fd_, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, fd, &ev);
}

void DeviceServer::rearm(int fd)
{
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.fd = fd;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &ev);
}

// The workers wait on the connections themselves, so that a request goes from the program's thread
// to the worker that answers it in one step. A call that waits keeps its worker: when none is left
// waiting, another is started.
void DeviceServer::worker_main()
{
    for (;;) {
        {
            std::lock_guard lk(pool_lock_);
            ++idle_;
        }
        epoll_event ev{};
        const int n = ::epoll_wait(epoll_fd_, &ev, 1, -1);
        {
            std::lock_guard lk(pool_lock_);
            --idle_;
            if (idle_ == 0 && !pool_stop_ && workers_.size() < k_max_workers)
                workers_.emplace_back([this] { worker_main(); });
        }
        if (stopping_.load())
            return;
        if (n != 1)
            continue;
        const int fd = ev.data.fd;
        if (fd == listen_fd_) {
            accept_all();
            rearm(listen_fd_);
            continue;
        }
        std::shared_ptr<Connection> c;
        {
            std::lock_guard lk(lock_);
            auto it = connections_.find(fd);
            if (it != connections_.end())
                c = it->second;
        }
        if (c)
            readable(c);
        c.reset();  // a release this worker holds the last reference to happens here
        kernel::clear_signal(current);
    }
}

void DeviceServer::accept_all()
{
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        auto c = std::make_shared<Connection>(fd);
        {
            std::lock_guard lk(lock_);
            connections_[fd] = c;
        }
        watch(fd, true);
    }
}

// One message of the connection, or its end.
void DeviceServer::readable(const std::shared_ptr<Connection>& c)
{
    std::vector<std::uint8_t> buf(k_max_message);
    ssize_t n = 0;
    do
        n = ::recv(c->fd, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN) {
        rearm(c->fd);
        return;
    }
    if (n <= 0) {
        hang_up(c);
        return;
    }
    Message m;
    const auto state = c->state.load(std::memory_order_acquire);
    // An open is answered before the connection carries its calls.
    if (state != Connection::State::fresh)
        rearm(c->fd);
    if (static_cast<std::size_t>(n) > buf.size())
        return;  // no message of the protocol is this long: dropped
    if (static_cast<std::size_t>(n) >= sizeof(wire::Request) &&
        std::memcmp(buf.data(), &wire::k_magic, sizeof wire::k_magic) == 0) {
        std::memcpy(&m.header, buf.data(), sizeof m.header);
        const std::size_t len = static_cast<std::size_t>(n) - sizeof m.header;
        if (m.header.len != len) {
            if (state == Connection::State::fresh)
                hang_up(c);
            return;
        }
        m.payload.assign(buf.begin() + sizeof m.header, buf.begin() + n);
    } else {
        m.raw = true;
        m.payload.assign(buf.begin(), buf.begin() + n);
    }
    switch (state) {
    case Connection::State::fresh:
        first_message(c, std::move(m));
        break;
    case Connection::State::device:
        serve(c, m);
        break;
    case Connection::State::channel:
        channel_message(c->channel, m);
        break;
    default:
        break;
    }
}

void DeviceServer::hang_up(const std::shared_ptr<Connection>& c)
{
    watch(c->fd, false);
    std::shared_ptr<Connection> held;
    {
        std::lock_guard lk(lock_);
        auto it = connections_.find(c->fd);
        if (it != connections_.end() && it->second == c) {
            held = std::move(it->second);
            connections_.erase(it);
            // The release is the last reference's going: here, or in the worker of a call still in
            // progress. It counts as under way from the moment the connection leaves the table, so that
            // an open that finds the device busy and settles the releases cannot miss it.
            if (held->file && held->releasing == nullptr) {
                releases_->start();
                held->releasing = releases_.get();
            }
        }
        if (c->channel) {
            channels_.erase(c->channel->token);
        }
    }
    if (c->channel) {
        // The thread or process behind the channel is gone: its calls end as with a signal.
        std::lock_guard cl(c->channel->lock);
        c->channel->gone = true;
        for (auto& [seq, task] : c->channel->calls)
            kernel::raise_signal(task);
    }
}

void DeviceServer::first_message(const std::shared_ptr<Connection>& c, Message m)
{
    if (m.raw) {
        hang_up(c);
        return;
    }
    switch (m.header.op) {
    case wire::Op::channel: {
        auto ch = std::make_shared<Channel>(c->fd);
        std::uint64_t token = 0;
        {
            std::lock_guard lk(lock_);
            do
                token = random_token();
            while (channels_.count(token) != 0);
            ch->token = token;
            channels_[token] = ch;
        }
        c->channel = ch;
        c->state = Connection::State::channel;
        wire::Reply r;
        r.value = token;
        send_message(c->fd, r, nullptr, 0, -1);
        rearm(c->fd);
        return;
    }
    case wire::Op::info: {
        c->state = Connection::State::info;
        const std::string listing = tree_.listing();
        wire::Reply r;
        r.len = static_cast<std::uint32_t>(listing.size());
        send_message(c->fd, r, listing.data(), listing.size(), -1);
        rearm(c->fd);
        return;
    }
    case wire::Op::open: {
        c->state = Connection::State::opening;
        {
            const std::string name(m.payload.begin(), m.payload.end());
            std::shared_ptr<OpenFile> file;
            wire::Kind kind = wire::Kind::none;
            const bool named = name.find('\0') == std::string::npos;
            int r = named ? tree_.open(name, static_cast<int>(m.header.flags), &file, &kind) : -ENOENT;
            if (r == -EBUSY) {
                // A program's close releases a file at once in the kernel: a close made before this open
                // counts, though its connection's end may not have been seen yet.
                settle_releases();
                r = tree_.open(name, static_cast<int>(m.header.flags), &file, &kind);
            }
            wire::Reply reply;
            reply.seq = m.header.seq;
            reply.result = r;
            if (r < 0) {
                send_message(c->fd, reply, nullptr, 0, -1);
                hang_up(c);
                return;
            }
            {
                std::lock_guard lk(lock_);
                c->id = next_file_++;
            }
            c->file = file;
            c->kind = kind;
            c->access = static_cast<int>(m.header.flags) & O_ACCMODE;
            c->counted = &open_files_;
            open_files_.fetch_add(1);
            c->state.store(Connection::State::device, std::memory_order_release);
            reply.kind = static_cast<std::uint32_t>(kind);
            reply.value = c->id;
            reply.flags = static_cast<std::uint32_t>(c->access);
            send_message(c->fd, reply, nullptr, 0, file->readiness_fd());
            rearm(c->fd);
        }
        return;
    }
    default:
        hang_up(c);
        return;
    }
}

// The ends of connections that are visible already are taken now, and their releases waited for.
void DeviceServer::settle_releases()
{
    std::vector<std::shared_ptr<Connection>> devices;
    {
        std::lock_guard lk(lock_);
        for (auto& [fd, c] : connections_)
            if (c->state.load(std::memory_order_acquire) == Connection::State::device)
                devices.push_back(c);
    }
    for (const auto& c : devices) {
        pollfd p{c->fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP)))
            hang_up(c);
    }
    devices.clear();
    releases_->wait();
}

void DeviceServer::channel_message(const std::shared_ptr<Channel>& ch, const Message& m)
{
    if (m.raw || m.header.op != wire::Op::cancel)
        return;
    std::lock_guard cl(ch->lock);
    auto it = ch->calls.find(m.header.seq);
    if (it != ch->calls.end())
        kernel::raise_signal(it->second);
    else
        ch->cancelled.insert(m.header.seq);
}

// One call on an open file, answered on the caller's reply channel.
void DeviceServer::serve(const std::shared_ptr<Connection>& c, const Message& m)
{
    OpenFile& file = *c->file;
    if (m.raw) {
        file.write(reinterpret_cast<const char*>(m.payload.data()), m.payload.size(), false);
        return;
    }
    const wire::Request& q = m.header;
    std::shared_ptr<Channel> ch;
    {
        std::lock_guard lk(lock_);
        auto it = channels_.find(q.token);
        if (it != channels_.end())
            ch = it->second;
    }
    if (!ch)
        return;  // nobody to answer
    {
        std::lock_guard cl(ch->lock);
        ch->calls[q.seq] = current;
        std::erase_if(ch->cancelled, [&](std::uint64_t s) { return s < q.seq; });
        if (ch->gone || ch->cancelled.erase(q.seq) != 0 || stopping_.load())
            kernel::raise_signal(current);
    }
    const bool nonblock = (q.flags & O_NONBLOCK) != 0;
    wire::Reply reply;
    reply.seq = q.seq;
    std::vector<std::uint8_t> out;
    int pass = -1;
    switch (q.op) {
    case wire::Op::hello:
        reply.kind = static_cast<std::uint32_t>(c->kind);
        reply.value = c->id;
        reply.flags = static_cast<std::uint32_t>(c->access);
        pass = file.readiness_fd();
        break;
    case wire::Op::ioctl: {
        const unsigned dir = _IOC_DIR(q.cmd);
        const std::size_t size = dir == _IOC_NONE ? 0 : _IOC_SIZE(q.cmd);
        const std::size_t props = q.count;
        if (props > DTV_IOCTL_MAX_MSGS || m.payload.size() != size + props * sizeof(dtv_property)) {
            reply.result = -EINVAL;
            break;
        }
        std::vector<std::uint8_t> data(m.payload.begin(), m.payload.begin() + static_cast<std::ptrdiff_t>(size));
        std::vector<dtv_property> records(props);
        if (props > 0)
            std::memcpy(records.data(), m.payload.data() + size, props * sizeof(dtv_property));
        IoctlCall call;
        call.cmd = q.cmd;
        call.arg = static_cast<unsigned long>(q.arg);
        call.data = data;
        call.props = records;
        call.props_readable = !(q.extra & wire::k_props_unreadable);
        call.nonblock = nonblock;
        reply.result = errno_of(file.ioctl(call));
        if (reply.result >= 0 && (dir & _IOC_READ)) {
            out = std::move(data);
            if (q.cmd == FE_GET_PROPERTY) {
                const auto* p = reinterpret_cast<const std::uint8_t*>(records.data());
                out.insert(out.end(), p, p + props * sizeof(dtv_property));
            }
        }
        break;
    }
    case wire::Op::read: {
        out.resize(std::min<std::size_t>(q.count, wire::k_max_payload));
        const ssize_t n = file.read(reinterpret_cast<char*>(out.data()), out.size(), nonblock);
        reply.result = errno_of(n);
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        break;
    }
    case wire::Op::write:
        reply.result =
            errno_of(file.write(reinterpret_cast<const char*>(m.payload.data()), m.payload.size(), nonblock));
        break;
    case wire::Op::poll:
        reply.value = file.poll_mask();
        break;
    case wire::Op::seek:
        reply.result = file.seek(static_cast<off_t>(q.arg), static_cast<int>(q.count));
        break;
    default:
        reply.result = -EINVAL;
        break;
    }
    {
        std::lock_guard cl(ch->lock);
        ch->calls.erase(q.seq);
    }
    reply.len = static_cast<std::uint32_t>(out.size());
    std::lock_guard sl(ch->send_lock);
    send_message(ch->fd, reply, out.data(), out.size(), pass);
}

}  // namespace orv7::host
