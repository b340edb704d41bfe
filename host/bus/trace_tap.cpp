/*
 * Wraps another adapter so that each transfer is logged. xfer reads the virtual clock, passes the
 * messages to the inner adapter, and then hands the sink one line built by format. format starts
 * from messages and adds the time, the outcome and any bytes read. TraceLines is a sink that
 * gathers those lines under a mutex.
 */
#include "host/bus/trace_tap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kernel/clock.h"

namespace orv7::host {

namespace {

// Turns a negative errno result into its number followed by a name, as in "-6 (ENXIO)". A code not
// named here gives the number alone.
std::string errno_name(int result)
{
    const char* name = nullptr;
    switch (-result) {
    case ENXIO:
        name = "ENXIO";
        break;
    case EIO:
        name = "EIO";
        break;
    case EREMOTEIO:
        name = "EREMOTEIO";
        break;
    case ETIMEDOUT:
        name = "ETIMEDOUT";
        break;
    case EAGAIN:
        name = "EAGAIN";
        break;
    case EINVAL:
        name = "EINVAL";
        break;
    case EOPNOTSUPP:
        name = "EOPNOTSUPP";
        break;
    default:
        return std::to_string(result);
    }
    return std::to_string(result) + " (" + name + ")";
}

}  // namespace

TraceTap::TraceTap(struct i2c_adapter* inner, Sink sink, const char* name)
    : I2cBus(name), inner_(inner), sink_(std::move(sink))
{
}

TraceTap::TraceTap(struct i2c_adapter* inner, std::ostream& out, const char* name)
    : TraceTap(
          inner, [&out](const std::string& line) { out << line << '\n'; }, name)
{
}

std::string TraceTap::messages(const struct i2c_msg* msgs, int num)
{
    std::string line;
    char buf[32];
    for (int i = 0; i < num; ++i) {
        const struct i2c_msg& m = msgs[i];
        if (i > 0)
            line += ' ';
        // A read shows only its descriptor. Its bytes appear in the comment, and only when the
        // whole transfer succeeded.
        const bool read = m.flags & I2C_M_RD;
        std::snprintf(buf, sizeof buf, "%c%u@0x%02x", read ? 'r' : 'w', m.len, m.addr);
        line += buf;
        if (read)
            continue;
        for (int j = 0; j < m.len; ++j) {
            std::snprintf(buf, sizeof buf, " 0x%02x", m.buf[j]);
            line += buf;
        }
    }
    return line;
}

std::string TraceTap::format(const struct i2c_msg* msgs, int num, int result, double time_ms)
{
    std::string line = messages(msgs, num);
    char buf[32];
    std::snprintf(buf, sizeof buf, "  # %.6f ms: ", time_ms);
    line += buf;
    // Read buffers are listed only when every message was done; a short or failed transfer lists
    // no bytes.
    if (result == num) {
        line += "ok";
        std::string read_bytes;
        for (int i = 0; i < num; ++i) {
            if (!(msgs[i].flags & I2C_M_RD))
                continue;
            for (int j = 0; j < msgs[i].len; ++j) {
                std::snprintf(buf, sizeof buf, " 0x%02x", msgs[i].buf[j]);
                read_bytes += buf;
            }
        }
        if (!read_bytes.empty())
            line += ", read" + read_bytes;
    } else if (result >= 0) {
        line += "short: " + std::to_string(result) + " of " + std::to_string(num) + " messages";
    } else {
        line += errno_name(result);
    }
    return line;
}

int TraceTap::xfer(struct i2c_msg* msgs, int num)
{
    // The time is taken before the transfer, so the line shows when it started.
    const double t = kernel::now_ms();
    const int result = i2c_transfer(inner_, msgs, num);
    // The line is formatted after i2c_transfer returns, so the read buffers already hold the
    // answer.
    sink_(format(msgs, num, result, t));
    return result;
}

TraceTap::Sink TraceLines::sink()
{
    // The lambda captures this, so the TraceLines must outlive every tap it feeds.
    return [this](const std::string& line) {
        std::lock_guard lk(mutex_);
        lines_.push_back(line);
    };
}

std::vector<std::string> TraceLines::lines() const
{
    std::lock_guard lk(mutex_);
    // Returns a copy under the lock, so a reader never sees a vector that a tap is still appending
    // to.
    return lines_;
}

void TraceLines::clear()
{
    std::lock_guard lk(mutex_);
    lines_.clear();
}

}  // namespace orv7::host
