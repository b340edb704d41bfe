// A trace tap: passes every transfer on to another adapter and writes it as one line in i2ctransfer's
// message syntax, replayable on a real board with `i2ctransfer -y BUS <messages>`, followed by a comment
// with the virtual time, the result and the bytes read:
//
//   w2@0x69 0x03 0x11  # 12.345000 ms: ok
//   w1@0x69 0x0d r1@0x69  # 12.346000 ms: ok, read 0x8f
//   w2@0x21 0x40 0x13  # 12.347000 ms: -6 (ENXIO)
//
// Taps stack with the fault injector: each wraps an i2c_adapter.
#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/i2c.h"

namespace orv7::host {

class TraceTap : public kernel::I2cBus {
public:
    using Sink = std::function<void(const std::string& line)>;

    // Lines go to the sink (called with the bus lock of this tap held).
    TraceTap(struct i2c_adapter* inner, Sink sink, const char* name = "orv7-trace");
    // Lines go to a stream, one per transfer.
    TraceTap(struct i2c_adapter* inner, std::ostream& out, const char* name = "orv7-trace");

    int xfer(struct i2c_msg* msgs, int num) override;

    // The line of one transfer, as the tap writes it.
    static std::string format(const struct i2c_msg* msgs, int num, int result, double time_ms);
    // Its messages alone, without the comment: "w1@0x69 0x0d r1@0x69".
    static std::string messages(const struct i2c_msg* msgs, int num);

private:
    struct i2c_adapter* inner_;
    Sink sink_;
};

// A sink that keeps the lines, for tests and tools that look at a trace afterwards.
class TraceLines {
public:
    TraceTap::Sink sink();
    std::vector<std::string> lines() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace orv7::host
