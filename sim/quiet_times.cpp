/*
 * Keeps one record per DiSEqC message or tone burst, with the quiet time before and after it on
 * the bus. begin stores a record and measures the gap since the last signal ended, or zero when
 * the tone was on. ends moves a record's end, close marks it as waiting for the next activity, and
 * activity then fills in its quiet time after. Records past k_capacity are not stored but still
 * take ids, and clear keeps the numbering going.
 */
#include "sim/quiet_times.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace orv7::sim {

namespace {

using kernel::Duration;
using kernel::TimePoint;

double ms(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

const char* signal_name(QuietTime::Signal signal)
{
    switch (signal) {
    case QuietTime::Signal::message:
        return "message";
    case QuietTime::Signal::burst_a:
        return "burst A";
    case QuietTime::Signal::burst_b:
        return "burst B";
    }
    return "?";
}

QuietTime* QuietTimes::find(Id id)
{
    // Ids from before the last clear, and ids whose record was not stored, both give nullptr.
    return id >= first_ && id - first_ < records_.size() ? &records_[id - first_] : nullptr;
}

void QuietTimes::activity(TimePoint at)
{
    if (!open_)
        return;
    if (QuietTime* r = find(*open_))
        r->after = at - r->end;
    open_.reset();
}

// busy_until only pushes the last end later, never earlier.
void QuietTimes::busy_until(TimePoint at) { last_end_ = std::max(last_end_.value_or(at), at); }

QuietTimes::Id QuietTimes::begin(QuietTime::Signal signal, std::vector<std::uint8_t> bytes, TimePoint start,
                                 TimePoint end, bool tone_was_on)
{
    QuietTime rec;
    rec.signal = signal;
    rec.bytes = std::move(bytes);
    rec.start = start;
    rec.end = end;
    // With no earlier signal and no tone, `before` stays empty and prints as "-".
    if (tone_was_on)
        rec.before = Duration::zero();
    else if (last_end_)
        rec.before = start - *last_end_;
    last_end_ = end;
    if (records_.size() < k_capacity)
        records_.push_back(std::move(rec));
    return next_++;
}

void QuietTimes::ends(Id id, TimePoint end)
{
    last_end_ = end;
    if (QuietTime* r = find(id))
        r->end = end;
}

void QuietTimes::close(Id id)
{
    if (find(id) != nullptr)
        open_ = id;
}

void QuietTimes::clear()
{
    records_.clear();
    // Setting first_ to next_ makes every earlier id stop resolving.
    first_ = next_;
    open_.reset();
}

std::string to_string(const std::vector<QuietTime>& entries)
{
    std::string out;
    for (const QuietTime& q : entries) {
        char line[160];
        std::snprintf(line, sizeof line, "%.3f ms: %s", ms(q.start), signal_name(q.signal));
        out += line;
        for (const std::uint8_t b : q.bytes) {
            std::snprintf(line, sizeof line, " %02x", b);
            out += line;
        }
        auto quiet = [](const std::optional<Duration>& d) {
            char buf[32];
            if (!d)
                return std::string("-");
            std::snprintf(buf, sizeof buf, "%.3f ms", ms(*d));
            return std::string(buf);
        };
        out += ", quiet " + quiet(q.before) + " before, " + quiet(q.after) + " after\n";
    }
    return out;
}

}  // namespace orv7::sim
