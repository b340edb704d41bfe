#include "host/dvbdev/demux.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <system_error>

#include "common/mpeg_crc.h"
#include "host/dvbdev/ioctl_args.h"
#include "kernel/errno.h"
#include "kernel/sched.h"

namespace orv7::host {

namespace {

// The states of a demux filter, numbered and ordered as the core's.
enum FilterState { k_allocated = 1, k_set, k_go, k_done, k_timed_out };
enum FilterType { k_none, k_section, k_pes };

constexpr std::uint16_t k_max_section_pid = 0x1fff;
constexpr std::uint16_t k_whole_stream_pid = 0x2000;  // a TS filter on it takes every packet

// struct dmx_pes_filter_params as the program's words: its enumerations are refused or routed by
// number before any becomes an enum.
struct PesParams {
    std::uint16_t pid;
    std::uint16_t pad;
    std::uint32_t input;
    std::uint32_t output;
    std::uint32_t pes_type;
    std::uint32_t flags;
};
static_assert(sizeof(PesParams) == sizeof(dmx_pes_filter_params));

std::uint16_t packet_pid(const std::uint8_t* p) { return static_cast<std::uint16_t>(((p[1] & 0x1f) << 8) | p[2]); }

// The core's section filter: filter[0] against the table id, filter[1..] against the bytes after the
// section length; a mode bit 0 wants the masked bit equal, a mode bit 1 wants at least one such bit to
// differ.
bool section_matches(const dmx_filter& filter, const std::uint8_t* sec, std::size_t n)
{
    bool negative = false;
    bool differs = false;
    for (std::size_t i = 0; i < DMX_FILTER_SIZE; ++i) {
        const std::size_t at = i == 0 ? 0 : i + 2;
        const std::uint8_t byte = at < n ? sec[at] : 0;
        const auto x = static_cast<std::uint8_t>(filter.filter[i] ^ byte);
        const auto positive = static_cast<std::uint8_t>(filter.mask[i] & ~filter.mode[i]);
        const auto negated = static_cast<std::uint8_t>(filter.mask[i] & filter.mode[i]);
        if (positive & x)
            return false;
        negative = negative || negated != 0;
        differs = differs || (negated & x) != 0;
    }
    return !negative || differs;
}

constexpr std::size_t k_max_section = 4096;  // a private section's 12-bit length and its header

}  // namespace

// The core's ring buffer: `size` bytes of which size - 1 can be filled, allocated when a filter first
// starts, with the error its next read reports.
struct Demux::Buffer {
    std::size_t size = k_filter_buffer;
    std::vector<std::uint8_t> data;  // empty until allocated
    std::size_t read_at = 0;
    std::size_t filled = 0;
    int error = 0;

    bool allocated() const { return !data.empty(); }
    bool empty() const { return filled == 0; }
    std::size_t room() const { return size - 1 - filled; }
    void allocate() { data.assign(size, 0); }
    void flush()
    {
        read_at = (read_at + filled) % size;
        filled = 0;
        error = 0;
    }
    void reset()
    {
        read_at = 0;
        filled = 0;
        error = 0;
    }
    void put(const std::uint8_t* in, std::size_t n)
    {
        std::size_t at = (read_at + filled) % size;
        const std::size_t first = std::min(n, size - at);
        std::memcpy(&data[at], in, first);
        std::memcpy(&data[0], in + first, n - first);
        filled += n;
    }
    void take(char* out, std::size_t n)
    {
        const std::size_t first = std::min(n, size - read_at);
        std::memcpy(out, &data[read_at], first);
        std::memcpy(out + first, &data[0], n - first);
        read_at = (read_at + n) % size;
        filled -= n;
    }
};

struct Demux::Filter {
    struct Feed {
        std::uint16_t pid;
        bool running = false;
    };
    int type = k_none;
    int state = k_allocated;
    dmx_sct_filter_params section{};
    PesParams pes{};
    std::vector<Feed> feeds;
    Buffer buffer;
    // The section being cut from the packets of the filter's PID: its bytes so far, the continuity
    // counter of the last packet, and whether a section start was seen since the last discontinuity.
    std::vector<std::uint8_t> cut;
    int cc = -1;
    bool synced = false;
    int todo = 0;  // of the section being read: header bytes still wanted (0 to -3), then its length
    std::uint8_t header[3] = {};
    std::optional<kernel::TimePoint> deadline;  // a running section filter's timeout
    Readiness readiness;
};

class Demux::DemuxFile final : public OpenFile {
public:
    DemuxFile(Demux& demux, std::unique_ptr<Filter> filter) : demux_(demux), filter_(std::move(filter)) {}
    ~DemuxFile() override;
    long ioctl(IoctlCall& call) override;
    ssize_t read(char* buf, std::size_t count, bool nonblock) override;
    ssize_t write(const char*, std::size_t, bool) override { return -EINVAL; }
    unsigned poll_mask() override
    {
        std::lock_guard lk(demux_.lock_);
        return demux_.filter_mask_locked(*filter_);
    }
    int readiness_fd() const override { return filter_->readiness.fd(); }

private:
    long ioctl_locked(IoctlCall& call);
    long set_section(IoctlCall& call);
    long set_pes(IoctlCall& call);
    long add_pid_locked(std::uint16_t pid);
    long remove_pid_locked(std::uint16_t pid);
    ssize_t read_section(std::unique_lock<std::mutex>& lk, char* buf, std::size_t count, bool nonblock);

    Demux& demux_;
    std::unique_ptr<Filter> filter_;
};

class Demux::DvrFile final : public OpenFile {
public:
    DvrFile(Demux& demux, int flags) : demux_(demux), mode_(flags & O_ACCMODE) {}
    ~DvrFile() override;
    long ioctl(IoctlCall& call) override;
    ssize_t read(char* buf, std::size_t count, bool nonblock) override;
    ssize_t write(const char* buf, std::size_t count, bool nonblock) override;
    unsigned poll_mask() override
    {
        std::lock_guard lk(demux_.lock_);
        return demux_.dvr_mask_locked(mode_ == O_RDONLY);
    }
    int readiness_fd() const override { return demux_.dvr_readiness_->fd(); }

private:
    Demux& demux_;
    const int mode_;
};

Demux::Demux() : dvr_readiness_(std::make_unique<Readiness>())
{
    std::fill(std::begin(pes_pids_), std::end(pes_pids_), 0xffff);
    timer_ = std::thread([this] { timer_main(); });
}

Demux::~Demux()
{
    {
        std::lock_guard lk(lock_);
        stop_timer_ = true;
    }
    changes_.bump();
    // The timer waits through the clock, so its end is awaited there too: a thread taking part in
    // virtual time that blocked in join() would hold the turn the timer needs to see its stop.
    kernel::clock().wait_until([this] { return timer_done_; }, std::nullopt);
    timer_.join();
}

void Demux::unregister()
{
    {
        std::lock_guard lk(lock_);
        exit_ = true;
        for (Filter* f : filters_)
            sync_locked(*f);
        sync_dvr_locked();
    }
    changes_.bump();
    update_source();
}

// The section filters' timeouts: a filter that has seen no section within its timeout ends with
// -ETIMEDOUT, which its next read reports.
void Demux::timer_main()
{
    std::unique_lock lk(lock_);
    while (!stop_timer_) {
        const kernel::TimePoint now = kernel::clock().now();
        std::optional<kernel::TimePoint> next;
        bool changed = false;
        for (Filter* f : filters_) {
            if (!f->deadline)
                continue;
            if (*f->deadline <= now) {
                f->deadline.reset();
                f->buffer.error = -ETIMEDOUT;
                f->state = k_timed_out;
                sync_locked(*f);
                changed = true;
            } else if (!next || *f->deadline < *next) {
                next = f->deadline;
            }
        }
        const std::uint64_t seen = changes_.version();
        lk.unlock();
        if (changed)
            changes_.bump();
        else
            changes_.wait(seen, next);
        lk.lock();
    }
    lk.unlock();
    kernel::clock().notify([this] { timer_done_ = true; });
}

int Demux::open_demux(int flags, std::shared_ptr<OpenFile>* file)
{
    (void)flags;  // a filter may be opened in any mode
    std::unique_ptr<Filter> f;
    try {
        f = std::make_unique<Filter>();
    } catch (const std::system_error&) {
        return -ENOMEM;
    }
    std::lock_guard lk(lock_);
    if (exit_)
        return -ENODEV;
    if (filters_.size() >= static_cast<std::size_t>(k_filters))
        return -EMFILE;
    filters_.push_back(f.get());
    *file = std::make_shared<DemuxFile>(*this, std::move(f));
    return 0;
}

int Demux::make_dvr(int flags, std::shared_ptr<OpenFile>* file)
{
    const int mode = flags & O_ACCMODE;
    std::lock_guard lk(lock_);
    if (exit_)
        return -ENODEV;
    if (mode == O_RDWR)
        return -EOPNOTSUPP;  // the software demux is not duplex
    if (mode == O_RDONLY) {
        if (dvr_reader_)
            return -EBUSY;
        dvr_ = std::make_unique<Buffer>();
        dvr_->size = k_dvr_buffer;
        dvr_->allocate();
        dvr_reader_ = true;
    } else {
        if (dvr_writer_)
            return -EBUSY;
        // A program writing dvr0 is the demux's input until it closes: the frontend's stream is left
        // aside meanwhile.
        dvr_writer_ = true;
        partial_.clear();
    }
    sync_dvr_locked();
    *file = std::make_shared<DvrFile>(*this, flags);
    return 0;
}

int Demux::open_dvr(int flags, std::shared_ptr<OpenFile>* file)
{
    const int r = make_dvr(flags, file);
    update_source();
    return r;
}

void Demux::packets(std::span<const std::uint8_t> data)
{
    {
        std::lock_guard lk(lock_);
        if (dvr_writer_)
            return;
        for (std::size_t at = 0; at + k_ts_packet <= data.size(); at += k_ts_packet)
            if (data[at] == 0x47)
                route_locked(&data[at]);
    }
    changes_.bump();
}

// As the core's software filter takes a program's writes: whole packets from each sync byte on, a
// packet cut by the end of a write completed by the next.
void Demux::memory_input(std::span<const std::uint8_t> data)
{
    std::size_t at = 0;
    if (!partial_.empty()) {
        const std::size_t n = std::min(k_ts_packet - partial_.size(), data.size());
        partial_.insert(partial_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        at = n;
        if (partial_.size() < k_ts_packet)
            return;
        route_locked(partial_.data());
        partial_.clear();
    }
    while (at < data.size()) {
        if (data[at] != 0x47) {
            ++at;
            continue;
        }
        if (data.size() - at < k_ts_packet) {
            partial_.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
            return;
        }
        route_locked(&data[at]);
        at += k_ts_packet;
    }
}

void Demux::write_locked(Buffer& b, const std::uint8_t* data, std::size_t n)
{
    if (n == 0 || !b.allocated() || b.error != 0)
        return;  // while an error waits to be read, what comes is dropped, as in the core
    if (n > b.room()) {
        b.flush();
        b.error = -EOVERFLOW;
        return;
    }
    b.put(data, n);
}

// One packet to every running filter of its PID: a PES/TS filter takes it as its output says, a section
// filter cuts its sections from it.
void Demux::route_locked(const std::uint8_t* packet)
{
    const std::uint16_t pid = packet_pid(packet);
    for (Filter* f : filters_) {
        if (f->type == k_section && f->state == k_go && f->section.pid == pid) {
            cut_sections_locked(*f, packet);
            sync_locked(*f);
            continue;
        }
        if (f->type != k_pes || f->state != k_go)
            continue;
        const bool wanted = std::any_of(f->feeds.begin(), f->feeds.end(), [&](const Filter::Feed& feed) {
            return feed.running && (feed.pid == pid || feed.pid == k_whole_stream_pid);
        });
        if (!wanted)
            continue;
        switch (f->pes.output) {
        case DMX_OUT_DECODER:
            break;
        case DMX_OUT_TAP: {
            // The payload only: no payload, or a packet marked in error, gives nothing.
            if (!(packet[3] & 0x10) || (packet[1] & 0x80))
                break;
            std::size_t start = 4;
            if (packet[3] & 0x20)
                start += 1 + packet[4];
            if (start < k_ts_packet)
                write_locked(f->buffer, packet + start, k_ts_packet - start);
            break;
        }
        case DMX_OUT_TSDEMUX_TAP:
            write_locked(f->buffer, packet, k_ts_packet);
            break;
        default:  // DMX_OUT_TS_TAP, and any other number, as the core routes them: to dvr0
            if (dvr_)
                write_locked(*dvr_, packet, k_ts_packet);
            break;
        }
        sync_locked(*f);
    }
    sync_dvr_locked();
}

// As the core's section feed: a discontinuity of the continuity counter drops the section being cut, a
// packet that starts a section gives the end of the one before (up to its pointer field) and then the
// new one; the sections that come whole go through the filter.
void Demux::cut_sections_locked(Filter& f, const std::uint8_t* p)
{
    if (!(p[3] & 0x10))
        return;  // no payload: the counter does not move either
    const int cc = p[3] & 0x0f;
    if (f.cc >= 0 && cc == f.cc)
        return;  // a repeated packet
    if (f.cc >= 0 && cc != ((f.cc + 1) & 0x0f)) {
        f.cut.clear();
        f.synced = false;
    }
    f.cc = cc;
    std::size_t at = 4;
    if (p[3] & 0x20)
        at += 1 + p[4];
    if (at >= k_ts_packet)
        return;
    if (p[1] & 0x40) {
        const std::size_t pointer = p[at++];
        if (at + pointer > k_ts_packet) {
            f.cut.clear();
            f.synced = false;
            return;
        }
        if (f.synced && !f.cut.empty()) {
            f.cut.insert(f.cut.end(), p + at, p + at + pointer);
            take_sections_locked(f);
        }
        f.cut.clear();
        f.synced = true;
        at += pointer;
    } else if (!f.synced) {
        return;
    }
    f.cut.insert(f.cut.end(), p + at, p + k_ts_packet);
    take_sections_locked(f);
}

void Demux::take_sections_locked(Filter& f)
{
    std::size_t at = 0;
    while (f.state == k_go && f.cut.size() - at >= 3) {
        if (f.cut[at] == 0xff) {  // stuffing: the rest of the packet is no section
            at = f.cut.size();
            break;
        }
        const std::size_t n = 3 + (((f.cut[at + 1] & 0x0f) << 8) | f.cut[at + 2]);
        if (f.cut.size() - at < n)
            break;
        deliver_section_locked(f, &f.cut[at], n);
        at += n;
    }
    if (f.state != k_go)
        at = f.cut.size();
    f.cut.erase(f.cut.begin(), f.cut.begin() + static_cast<std::ptrdiff_t>(at));
    if (f.cut.size() > k_max_section) {
        f.cut.clear();
        f.synced = false;
    }
}

void Demux::deliver_section_locked(Filter& f, const std::uint8_t* sec, std::size_t n)
{
    if (!section_matches(f.section.filter, sec, n))
        return;
    if ((f.section.flags & DMX_CHECK_CRC) && (sec[1] & 0x80) && crc32_mpeg(sec, n) != 0)
        return;
    write_locked(f.buffer, sec, n);
    // The first section ends the timeout; a one-shot filter is done with it.
    f.deadline.reset();
    if (f.section.flags & DMX_ONESHOT)
        f.state = k_done;
}

int Demux::feeds_locked() const
{
    int n = 0;
    std::vector<std::uint16_t> section_pids;
    for (const Filter* f : filters_) {
        if (f->state != k_go)
            continue;
        if (f->type == k_pes)
            n += static_cast<int>(std::count_if(f->feeds.begin(), f->feeds.end(), [](auto& d) { return d.running; }));
        else if (f->type == k_section)
            section_pids.push_back(f->section.pid);
    }
    std::sort(section_pids.begin(), section_pids.end());
    return n + static_cast<int>(std::unique(section_pids.begin(), section_pids.end()) - section_pids.begin());
}

// The source runs while any feed does (and no program feeds dvr0). Called without the lock: the
// source's thread delivers through packets(), which takes it, and stop() waits for that thread.
void Demux::update_source()
{
    std::lock_guard sl(source_lock_);
    bool want = false;
    {
        std::lock_guard lk(lock_);
        want = source_ != nullptr && !dvr_writer_ && !exit_ && feeds_locked() > 0;
    }
    if (want == source_running_)
        return;
    if (want)
        source_->start(*this);
    else
        source_->stop();
    source_running_ = want;
}

int Demux::start_locked(Filter& f)
{
    if (f.state < k_set)
        return -EINVAL;
    if (f.state >= k_go)
        stop_locked(f);
    if (!f.buffer.allocated())
        f.buffer.allocate();
    f.buffer.flush();
    if (f.type == k_section) {
        if (f.section.pid > k_max_section_pid)
            return -EINVAL;
        const bool shared = std::any_of(filters_.begin(), filters_.end(), [&](const Filter* o) {
            return o != &f && o->state == k_go && o->type == k_section && o->section.pid == f.section.pid;
        });
        if (!shared && feeds_locked() >= k_feeds)
            return -EBUSY;
        f.todo = 0;
        f.cut.clear();
        f.cc = -1;
        f.synced = false;
        if (f.section.timeout != 0)
            f.deadline = kernel::clock().now() + std::chrono::milliseconds(f.section.timeout);
    } else if (f.type == k_pes) {
        for (Filter::Feed& feed : f.feeds) {
            int r = 0;
            if (feed.pid > k_whole_stream_pid)
                r = -EINVAL;
            else if (feeds_locked() >= k_feeds)
                r = -EBUSY;
            else if (f.pes.pes_type < DMX_PES_OTHER) {
                // A feed for a decoder takes its PES type's one slot.
                Filter*& slot = decoder_[f.pes.pes_type];
                if (slot != nullptr && slot != &f)
                    r = -EINVAL;
                else {
                    slot = &f;
                    pes_pids_[f.pes.pes_type] = feed.pid;
                }
            }
            if (r < 0) {
                f.state = k_go;  // what started is stopped again
                stop_locked(f);
                return r;
            }
            feed.running = true;
            f.state = k_go;
        }
    } else {
        return -EINVAL;
    }
    f.state = k_go;
    sync_locked(f);
    return 0;
}

void Demux::stop_locked(Filter& f)
{
    if (f.state < k_go)
        return;
    f.state = k_set;
    f.deadline.reset();
    for (Filter::Feed& feed : f.feeds)
        feed.running = false;
    for (Filter*& slot : decoder_)
        if (slot == &f)
            slot = nullptr;
    f.buffer.flush();
    sync_locked(f);
}

unsigned Demux::filter_mask_locked(const Filter& f) const
{
    if (exit_)
        return POLLERR;
    if (f.state != k_go && f.state != k_done && f.state != k_timed_out)
        return 0;
    unsigned mask = 0;
    if (f.buffer.error != 0)
        mask |= POLLIN | POLLRDNORM | POLLPRI | POLLERR;
    if (!f.buffer.empty())
        mask |= POLLIN | POLLRDNORM | POLLPRI;
    return mask;
}

unsigned Demux::dvr_mask_locked(bool reader) const
{
    if (exit_)
        return POLLERR;
    if (!reader)
        return POLLOUT | POLLWRNORM | POLLPRI;
    unsigned mask = 0;
    if (dvr_ && dvr_->error != 0)
        mask |= POLLIN | POLLRDNORM | POLLPRI | POLLERR;
    if (dvr_ && !dvr_->empty())
        mask |= POLLIN | POLLRDNORM | POLLPRI;
    return mask;
}

void Demux::sync_locked(Filter& f) { f.readiness.set(filter_mask_locked(f) != 0); }

// dvr0's one readiness descriptor serves its reader and its writer: a writer is always ready.
void Demux::sync_dvr_locked() { dvr_readiness_->set(dvr_mask_locked(dvr_reader_) != 0 || dvr_writer_); }

// The core's buffer read: an error first (reported once, the buffer flushed), else what is there up to
// `count`, waiting (unless non-blocking) until all of `count` came; what was read before an error or a
// signal is returned instead of them.
ssize_t Demux::buffer_read(std::unique_lock<std::mutex>& lk, Buffer& b, bool nonblock, char* out, std::size_t count,
                           const std::function<bool()>& gone)
{
    if (!b.allocated())
        return 0;
    if (b.error != 0) {
        const int e = b.error;
        b.flush();
        return e;
    }
    std::size_t todo = count;
    ssize_t ret = 0;
    while (todo > 0) {
        if (nonblock && b.empty()) {
            ret = -EWOULDBLOCK;
            break;
        }
        while (b.empty() && b.error == 0 && !gone()) {
            const std::uint64_t seen = changes_.version();
            lk.unlock();
            const bool changed = changes_.wait(seen, std::nullopt);
            lk.lock();
            if (!changed && signal_pending(current)) {
                ret = -ERESTARTSYS;
                break;
            }
        }
        if (ret < 0)
            break;
        if (gone()) {
            ret = -ENODEV;
            break;
        }
        if (b.error != 0) {
            ret = b.error;
            b.flush();
            break;
        }
        const std::size_t n = std::min(b.filled, todo);
        b.take(out, n);
        out += n;
        todo -= n;
        ret = static_cast<ssize_t>(n);
    }
    return count - todo != 0 ? static_cast<ssize_t>(count - todo) : ret;
}

Demux::DemuxFile::~DemuxFile()
{
    {
        std::lock_guard lk(demux_.lock_);
        demux_.stop_locked(*filter_);
        demux_.filters_.erase(std::find(demux_.filters_.begin(), demux_.filters_.end(), filter_.get()));
    }
    demux_.update_source();
}

long Demux::DemuxFile::ioctl(IoctlCall& call)
{
    const long r = ioctl_locked(call);
    demux_.changes_.bump();  // a filter's timeout, start or stop: the timer and readers look again
    demux_.update_source();
    return r;
}

long Demux::DemuxFile::ioctl_locked(IoctlCall& call)
{
    Filter& f = *filter_;
    switch (call.cmd) {
    case DMX_START: {
        std::lock_guard lk(demux_.lock_);
        return demux_.start_locked(f);
    }
    case DMX_STOP: {
        std::lock_guard lk(demux_.lock_);
        demux_.stop_locked(f);
        return 0;
    }
    case DMX_SET_FILTER:
        return set_section(call);
    case DMX_SET_PES_FILTER:
        return set_pes(call);
    case DMX_SET_BUFFER_SIZE: {
        std::lock_guard lk(demux_.lock_);
        if (call.arg == f.buffer.size)
            return 0;
        if (call.arg == 0)
            return -EINVAL;
        if (f.state >= k_go)
            return -EBUSY;
        if (call.arg > k_max_buffer)
            return -ENOMEM;
        f.buffer.size = call.arg;
        if (f.buffer.allocated())
            f.buffer.allocate();
        f.buffer.reset();
        return 0;
    }
    case DMX_GET_PES_PIDS: {
        std::uint16_t pids[5];
        {
            std::lock_guard lk(demux_.lock_);
            std::copy_n(demux_.pes_pids_, 5, pids);
        }
        if (call.data.size() != sizeof pids)
            return -EINVAL;
        std::memcpy(call.data.data(), pids, sizeof pids);
        return 0;
    }
    case DMX_GET_STC:
        return -EINVAL;  // the software demux keeps no system time counter
    case DMX_ADD_PID:
    case DMX_REMOVE_PID: {
        std::uint16_t pid = 0;
        if (!get_arg(call, &pid))
            return -EINVAL;
        std::lock_guard lk(demux_.lock_);
        return call.cmd == DMX_ADD_PID ? add_pid_locked(pid) : remove_pid_locked(pid);
    }
    default:
        return -ENOTTY;
    }
}

long Demux::DemuxFile::set_section(IoctlCall& call)
{
    dmx_sct_filter_params p{};
    if (!get_arg(call, &p))
        return -EINVAL;
    std::lock_guard lk(demux_.lock_);
    Filter& f = *filter_;
    demux_.stop_locked(f);
    f.type = k_section;
    f.section = p;
    f.feeds.clear();
    f.state = k_set;
    demux_.sync_locked(f);
    if (p.flags & DMX_IMMEDIATE_START)
        return demux_.start_locked(f);
    return 0;
}

long Demux::DemuxFile::set_pes(IoctlCall& call)
{
    PesParams p{};
    if (!get_arg(call, &p))
        return -EINVAL;
    std::lock_guard lk(demux_.lock_);
    Filter& f = *filter_;
    demux_.stop_locked(f);
    if (f.state >= k_set) {
        f.feeds.clear();
        f.type = k_none;
        f.state = k_allocated;
    }
    if (p.pes_type > DMX_PES_OTHER)
        return -EINVAL;
    f.type = k_pes;
    f.pes = p;
    f.feeds.clear();
    f.state = k_set;
    demux_.sync_locked(f);
    if (const long r = add_pid_locked(p.pid); r < 0)
        return r;
    if (p.flags & DMX_IMMEDIATE_START)
        return demux_.start_locked(f);
    return 0;
}

long Demux::DemuxFile::add_pid_locked(std::uint16_t pid)
{
    Filter& f = *filter_;
    if (f.type != k_pes || f.state < k_set)
        return -EINVAL;
    // Only a TS filter to the demux device may take several PIDs.
    if (f.pes.output != DMX_OUT_TSDEMUX_TAP && !f.feeds.empty())
        return -EINVAL;
    f.feeds.push_back({pid});
    if (f.state >= k_go) {
        if (pid > k_whole_stream_pid)
            return -EINVAL;
        if (demux_.feeds_locked() >= k_feeds)
            return -EBUSY;
        f.feeds.back().running = true;
    }
    return 0;
}

// As the core, which finds a PID's feed by its running stream: on a stopped filter nothing is removed.
long Demux::DemuxFile::remove_pid_locked(std::uint16_t pid)
{
    Filter& f = *filter_;
    if (f.type != k_pes || f.state < k_set)
        return -EINVAL;
    std::erase_if(f.feeds, [&](const Filter::Feed& feed) { return feed.pid == pid && feed.running; });
    return 0;
}

ssize_t Demux::DemuxFile::read(char* buf, std::size_t count, bool nonblock)
{
    std::unique_lock lk(demux_.lock_);
    ssize_t r = 0;
    if (filter_->type == k_section)
        r = read_section(lk, buf, count, nonblock);
    else
        r = demux_.buffer_read(lk, filter_->buffer, nonblock, buf, count, [this] { return demux_.exit_; });
    demux_.sync_locked(*filter_);
    return r;
}

// A section filter's read gives at most the rest of one section: its three header bytes first, from
// which its length follows.
ssize_t Demux::DemuxFile::read_section(std::unique_lock<std::mutex>& lk, char* buf, std::size_t count, bool nonblock)
{
    Filter& f = *filter_;
    auto gone = [this] { return demux_.exit_; };
    ssize_t done = 0;
    if (f.todo <= 0) {
        const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(3 + f.todo), count);
        const ssize_t r = demux_.buffer_read(lk, f.buffer, nonblock, buf, want, gone);
        if (r < 0) {
            f.todo = 0;
            return r;
        }
        std::memcpy(f.header - f.todo, buf, static_cast<std::size_t>(r));
        buf += r;
        done = r;
        count -= static_cast<std::size_t>(r);
        f.todo -= static_cast<int>(r);
        if (f.todo > -3)
            return done;
        f.todo = ((f.header[1] << 8) | f.header[2]) & 0xfff;
        if (count == 0)
            return done;
    }
    count = std::min(count, static_cast<std::size_t>(f.todo));
    const ssize_t r = demux_.buffer_read(lk, f.buffer, nonblock, buf, count, gone);
    if (r < 0)
        return r;
    f.todo -= static_cast<int>(r);
    return r + done;
}

Demux::DvrFile::~DvrFile()
{
    {
        std::lock_guard lk(demux_.lock_);
        if (mode_ == O_RDONLY) {
            demux_.dvr_.reset();
            demux_.dvr_reader_ = false;
        } else {
            demux_.dvr_writer_ = false;
            demux_.partial_.clear();
        }
        demux_.sync_dvr_locked();
    }
    demux_.update_source();
}

long Demux::DvrFile::ioctl(IoctlCall& call)
{
    if (call.cmd != DMX_SET_BUFFER_SIZE)
        return -ENOTTY;
    std::lock_guard lk(demux_.lock_);
    if (call.arg == 0)
        return -EINVAL;
    if (call.arg > k_max_buffer)
        return -ENOMEM;
    if (demux_.dvr_ && demux_.dvr_->size != call.arg) {
        demux_.dvr_->size = call.arg;
        demux_.dvr_->allocate();
        demux_.dvr_->reset();
        demux_.sync_dvr_locked();
    }
    return 0;
}

ssize_t Demux::DvrFile::read(char* buf, std::size_t count, bool nonblock)
{
    std::unique_lock lk(demux_.lock_);
    if (demux_.exit_)
        return -ENODEV;
    if (mode_ != O_RDONLY || !demux_.dvr_)
        return 0;
    Buffer& b = *demux_.dvr_;
    const ssize_t r = demux_.buffer_read(lk, b, nonblock, buf, count, [this] { return demux_.exit_; });
    demux_.sync_dvr_locked();
    return r;
}

ssize_t Demux::DvrFile::write(const char* buf, std::size_t count, bool nonblock)
{
    (void)nonblock;
    if (mode_ != O_WRONLY)
        return -EINVAL;
    {
        std::lock_guard lk(demux_.lock_);
        if (demux_.exit_)
            return -ENODEV;
        demux_.memory_input({reinterpret_cast<const std::uint8_t*>(buf), count});
    }
    demux_.changes_.bump();
    return static_cast<ssize_t>(count);
}

}  // namespace orv7::host
