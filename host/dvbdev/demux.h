// An adapter's demultiplexer and its two device nodes, /dev/dvb/adapterN/demux0 and dvr0, as the DVB
// core's software demux answers them: each open of demux0 is one filter (a section filter, or a PES/TS
// filter on one or more PIDs) with its own buffer; dvr0 is the adapter's recording buffer, where the TS
// filters with DMX_OUT_TS_TAP put their packets, and, opened write-only, the demux's memory input.
//
// The packets come from a transport-stream source (TsSource) that the adapter starts while a filter
// runs and stops when the last one stops, or from a program writing dvr0. Packets are routed by PID:
// DMX_OUT_TS_TAP to dvr0, DMX_OUT_TSDEMUX_TAP whole to the filter's own buffer, DMX_OUT_TAP as the
// payload, DMX_OUT_DECODER nowhere (there is no decoder). A buffer that has no room for what comes is
// flushed and its next read gives -EOVERFLOW, as the core's. Section filters cut whole sections from
// their PID's packets (a continuity error drops the section being cut), match them with the filter, mask
// and mode of DMX_SET_FILTER (mode bits ask for a difference), drop those whose CRC_32 fails with
// DMX_CHECK_CRC, end after one with DMX_ONESHOT and time out (-ETIMEDOUT) when none came in time, as the
// core's; a read gives at most one section.
#pragma once

#include <linux/dvb/dmx.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "host/dvbdev/open_file.h"
#include "host/dvbdev/readiness.h"
#include "kernel/clock.h"

namespace orv7::host {

inline constexpr std::size_t k_ts_packet = 188;

// Where a transport stream goes: whole 188-byte packets, any number at a time.
class TsSink {
public:
    virtual ~TsSink() = default;
    virtual void packets(std::span<const std::uint8_t> data) = 0;
};

// What delivers a frontend's transport stream (while it is locked): started when the demux has a
// filter running, stopped when it has none. start and stop come from a call of the demux's users.
class TsSource {
public:
    virtual ~TsSource() = default;
    virtual void start(TsSink& sink) = 0;
    virtual void stop() = 0;
};

class Demux final : public TsSink {
public:
    static constexpr int k_filters = 256;  // opens of demux0 at once, as the core's software demux
    static constexpr int k_feeds = 256;    // PIDs fed at once
    static constexpr std::size_t k_filter_buffer = 8192;
    static constexpr std::size_t k_dvr_buffer = 10 * 188 * 1024;
    // The largest buffer DMX_SET_BUFFER_SIZE gives (the core's vmalloc would fail far above it).
    static constexpr std::size_t k_max_buffer = 64u << 20;

    Demux();
    ~Demux() override;
    Demux(const Demux&) = delete;
    Demux& operator=(const Demux&) = delete;

    // The source of the frontend's stream (none: nothing comes, as from a dish with no signal). Set
    // before the first open; it must outlive the demux.
    void set_source(TsSource* source) { source_ = source; }

    // open(2) of demux0 and dvr0: 0 with *file, or the core's -EMFILE / -EBUSY / -EOPNOTSUPP / -ENODEV.
    int open_demux(int flags, std::shared_ptr<OpenFile>* file);
    int open_dvr(int flags, std::shared_ptr<OpenFile>* file);

    // The adapter goes away: reads and waits end with -ENODEV, poll reports POLLERR.
    void unregister();

    // TsSink: the frontend's stream (ignored while a program feeds dvr0).
    void packets(std::span<const std::uint8_t> data) override;

private:
    struct Buffer;
    struct Filter;
    class DemuxFile;
    class DvrFile;

    void route_locked(const std::uint8_t* packet);
    void cut_sections_locked(Filter& f, const std::uint8_t* packet);
    void take_sections_locked(Filter& f);
    void deliver_section_locked(Filter& f, const std::uint8_t* section, std::size_t n);
    void write_locked(Buffer& b, const std::uint8_t* data, std::size_t n);
    void memory_input(std::span<const std::uint8_t> data);
    int make_dvr(int flags, std::shared_ptr<OpenFile>* file);
    void update_source();
    int start_locked(Filter& f);
    void stop_locked(Filter& f);
    int feeds_locked() const;
    void sync_locked(Filter& f);
    void sync_dvr_locked();
    unsigned filter_mask_locked(const Filter& f) const;
    unsigned dvr_mask_locked(bool reader) const;
    ssize_t buffer_read(std::unique_lock<std::mutex>& lk, Buffer& b, bool nonblock, char* out, std::size_t count,
                        const std::function<bool()>& gone);
    void timer_main();

    std::mutex source_lock_;  // serialises starting and stopping the source; taken before lock_
    std::mutex lock_;         // every filter, the buffers, the feeds, the dvr
    Changes changes_;         // bumped after every change a reader or the timer waits for
    std::vector<Filter*> filters_;
    std::unique_ptr<Buffer> dvr_;  // while dvr0 is open for reading
    bool dvr_reader_ = false;
    bool dvr_writer_ = false;
    std::vector<std::uint8_t> partial_;  // a packet a dvr0 write left incomplete
    std::uint16_t pes_pids_[DMX_PES_OTHER];
    Filter* decoder_[DMX_PES_OTHER] = {};
    TsSource* source_ = nullptr;
    bool source_running_ = false;
    bool exit_ = false;
    bool stop_timer_ = false;
    bool timer_done_ = false;  // set by the timer thread as it ends, inside the clock's notify
    std::unique_ptr<Readiness> dvr_readiness_;
    std::thread timer_;
};

}  // namespace orv7::host
