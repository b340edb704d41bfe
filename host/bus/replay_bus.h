// A bus that replays a recorded trace (host/bus/trace_reader.h) to the driver: each transfer the driver makes
// must be the next recorded one (message count, addresses, directions, lengths, bytes written); its
// reads get the recorded bytes and it returns the recorded result, so a recorded failure comes back as
// the same failure. A capture from a board, or a golden trace of the simulator, thus becomes a
// regression test of the driver's bus traffic.
//
// The first transfer that differs, or one past the trace's end, is the divergence: it and every later
// transfer fail with -EIO, and the report names the trace line, what was recorded and what the driver
// did, both as trace lines ("trace line 412: recorded `w2@0x69 0x03 0x11`, the driver did
// `w2@0x69 0x03 0x12`").
//
// Every transfer takes its time on the wire at the bus clock (host/bus/wire_time.h),
// so that the driver's waits and polls fall where they fell in the recorded run.
//
// The replay's progress is kept apart from the bus (a shared Replay), so it can be read after the bus
// and the board that owned it are gone: the driver's release makes transfers of its own.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/bus/trace_reader.h"
#include "host/bus/wire_time.h"
#include "kernel/i2c.h"

namespace orv7::host {

// The matching of the driver's transfers against a trace. Thread-safe: transfers come under a bus lock,
// the report may be read from any thread.
class Replay {
public:
    // A trace and its name in reports ("trace", or the file's path).
    struct Part {
        std::string source;
        std::vector<RecordedTransfer> transfers;
    };

    explicit Replay(std::vector<RecordedTransfer> transfers, std::string source = "trace");
    // Traces replayed one after the other (a bring-up, then a path that starts where it ended).
    explicit Replay(std::vector<Part> parts);
    static std::shared_ptr<Replay> from_file(const std::string& path);  // throws TraceError
    static std::shared_ptr<Replay> from_text(std::string_view text, std::string source = "trace");

    // Answers one transfer: its result, with the reads filled in.
    int transfer(struct i2c_msg* msgs, int num);

    // The first divergence, when there was one.
    std::optional<std::string> divergence() const;
    // Called once, with the divergence's sentence, from the transfer that diverged (before it returns),
    // so that a program can say so first and stop there. Set before the replay starts.
    void on_divergence(std::function<void(const std::string&)> call) { on_divergence_ = std::move(call); }
    // Every recorded transfer was made (and none differed).
    bool finished() const;
    // What is wrong with the run so far, in a sentence, or nothing: the divergence, or the first
    // recorded transfer the driver never made.
    std::optional<std::string> verdict() const;

private:
    std::string where(std::size_t index) const;

    std::vector<RecordedTransfer> transfers_;
    std::vector<std::size_t> part_of_;  // the part each transfer came from
    std::vector<std::string> sources_;  // of each part
    mutable std::mutex mutex_;
    std::size_t next_ = 0;                   // guarded by mutex_
    std::optional<std::string> divergence_;  // guarded by mutex_
    std::function<void(const std::string&)> on_divergence_;
};

class ReplayBus : public kernel::I2cBus {
public:
    explicit ReplayBus(std::shared_ptr<Replay> replay, unsigned bus_hz = k_default_bus_hz,
                       const char* name = "orv7-replay");

    int xfer(struct i2c_msg* msgs, int num) override;

    Replay& replay() { return *replay_; }
    std::optional<std::string> divergence() const { return replay_->divergence(); }
    bool finished() const { return replay_->finished(); }

private:
    std::shared_ptr<Replay> replay_;
    unsigned bus_hz_;
};

}  // namespace orv7::host
