/*
 * Checks each transfer the driver makes against the next recorded one and answers it with the
 * recorded reads and result. The first mismatch is stored once, and every transfer after it fails
 * with -EIO. Replay keeps the transfers of all parts in one flat list, and for each transfer the
 * index of its part, so that where() can name a source and line. ReplayBus forwards each transfer
 * to a shared Replay, then spends the transfer's wire time on the kernel clock.
 */
#include "host/bus/replay_bus.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/bus/trace_tap.h"
#include "kernel/clock.h"

namespace orv7::host {

namespace {

// Compares the message count, and for each message its address, direction and length. Write
// messages also compare their bytes; the driver's read buffers are outputs and are not compared.
bool same_transfer(const RecordedTransfer& r, const struct i2c_msg* msgs, int num)
{
    if (r.messages.size() != static_cast<std::size_t>(num))
        return false;
    for (int i = 0; i < num; ++i) {
        const TraceMessage& m = r.messages[static_cast<std::size_t>(i)];
        const struct i2c_msg& d = msgs[i];
        if (m.addr != d.addr || m.read != ((d.flags & I2C_M_RD) != 0) || m.len != d.len)
            return false;
        if (!m.read && m.len > 0 && std::memcmp(m.bytes.data(), d.buf, m.len) != 0)
            return false;
    }
    return true;
}

}  // namespace

Replay::Replay(std::vector<RecordedTransfer> transfers, std::string source)
    : Replay(std::vector<Part>{{std::move(source), std::move(transfers)}})
{
}

// part_of_ takes sources_.size() before the part's own source is pushed, so every transfer of the
// k-th part records k. A part with no transfers still adds its source.
Replay::Replay(std::vector<Part> parts)
{
    for (Part& p : parts) {
        for (RecordedTransfer& t : p.transfers) {
            transfers_.push_back(std::move(t));
            part_of_.push_back(sources_.size());
        }
        sources_.push_back(std::move(p.source));
    }
    // With no parts at all, one source name still exists, so sources_.back() in transfer() is
    // always valid.
    if (sources_.empty())
        sources_.push_back("trace");
}

std::shared_ptr<Replay> Replay::from_file(const std::string& path)
{
    return std::make_shared<Replay>(read_trace_file(path), path);
}

std::shared_ptr<Replay> Replay::from_text(std::string_view text, std::string source)
{
    return std::make_shared<Replay>(read_trace_text(text, source), source);
}

std::string Replay::where(std::size_t index) const
{
    return sources_[part_of_[index]] + " line " + std::to_string(transfers_[index].line);
}

int Replay::transfer(struct i2c_msg* msgs, int num)
{
    // unique_lock is used because diverged() unlocks before the callback runs, so the callback can
    // call divergence() or verdict() without deadlocking on this mutex.
    std::unique_lock lk(mutex_);
    if (divergence_)
        return -EIO;
    const auto diverged = [&](std::string what) {
        divergence_ = std::move(what);
        // The sentence is copied while the lock is held, so the callback never reads divergence_
        // unguarded.
        const std::string said = *divergence_;
        lk.unlock();
        if (on_divergence_)
            on_divergence_(said);
        return -EIO;
    };
    // Past the end: with an empty trace the report names the last source; otherwise it names the
    // line of the last recorded transfer.
    if (next_ == transfers_.size())
        return diverged((transfers_.empty() ? sources_.back() + ": the trace records no transfer"
                                            : where(next_ - 1) + " is the last recorded transfer") +
                        ", the driver went on with `" + TraceTap::messages(msgs, num) + "`");
    const RecordedTransfer& r = transfers_[next_];
    if (!same_transfer(r, msgs, num))
        return diverged(where(next_) + ": recorded `" + format_messages(r) + "`, the driver did `" +
                        TraceTap::messages(msgs, num) + "`");
    // next_ moves on only after a match, so a divergence leaves it at the transfer that differed,
    // which verdict() relies on.
    ++next_;
    // The messages a short transfer did not reach, and a failed transfer's, read nothing.
    const int done = r.result == num ? num : std::max(r.result, 0);
    for (int i = 0; i < done; ++i)
        if (msgs[i].flags & I2C_M_RD)
            std::copy(r.messages[static_cast<std::size_t>(i)].bytes.begin(),
                      r.messages[static_cast<std::size_t>(i)].bytes.end(), msgs[i].buf);
    return r.result;
}

std::optional<std::string> Replay::divergence() const
{
    std::lock_guard lk(mutex_);
    return divergence_;
}

bool Replay::finished() const
{
    std::lock_guard lk(mutex_);
    return !divergence_ && next_ == transfers_.size();
}

std::optional<std::string> Replay::verdict() const
{
    std::lock_guard lk(mutex_);
    if (divergence_)
        return divergence_;
    // Nothing is wrong only when there was no divergence and every recorded transfer was consumed.
    if (next_ == transfers_.size())
        return std::nullopt;
    const std::size_t left = transfers_.size() - next_;
    return where(next_) + ": recorded `" + format_messages(transfers_[next_]) +
           "`, the driver did nothing more (it stopped " + std::to_string(left) +
           (left == 1 ? " transfer" : " transfers") + " short of the trace's end)";
}

// A bus_hz of 0 falls back to the default clock.
ReplayBus::ReplayBus(std::shared_ptr<Replay> replay, unsigned bus_hz, const char* name)
    : I2cBus(name), replay_(std::move(replay)), bus_hz_(bus_hz == 0 ? k_default_bus_hz : bus_hz)
{
}

int ReplayBus::xfer(struct i2c_msg* msgs, int num)
{
    const int result = replay_->transfer(msgs, num);
    // Time is spent even for a diverged transfer, computed from the result the replay returned.
    kernel::clock().spend(wire_time(msgs, num, result, bus_hz_));
    return result;
}

}  // namespace orv7::host
