// The quiet time around each DiSEqC message and tone burst, as the satellite-equipment block measures
// it on the cable. Activity is anything that changes what the cable carries (sec.h, QuietTime): it ends
// the quiet after the last signal, and a new signal measures its quiet before from the end of the
// latest activity. A signal's end may move after it started: a cut ends it early, a slave's reply
// lengthens it to the reply's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kernel/clock.h"
#include "sim/sec.h"

namespace orv7::sim {

const char* signal_name(QuietTime::Signal signal);

class QuietTimes {
public:
    // A signal's place among all signals begun since the last clear; the records of signals beyond the
    // capacity or before a clear are not kept, and what is said about them only moves the latest end.
    using Id = std::size_t;

    // Kept like the model log's entries: the first thousand, so that a long run cannot exhaust memory.
    static constexpr std::size_t k_capacity = 1000;

    // Something changed what the cable carries at `at`: the quiet after the last signal ends there.
    void activity(kernel::TimePoint at);
    // The cable was active until `at` at least.
    void busy_until(kernel::TimePoint at);
    // A signal on the cable from `start` to `end`. `tone_was_on`: the continuous tone stopped as it
    // started, so that there was no quiet before it.
    Id begin(QuietTime::Signal signal, std::vector<std::uint8_t> bytes, kernel::TimePoint start, kernel::TimePoint end,
             bool tone_was_on);
    // The signal's activity ends at `end` (cut, or lengthened by a reply): the latest activity on the cable.
    void ends(Id id, kernel::TimePoint end);
    // The signal is over: the next activity ends its quiet time after.
    void close(Id id);

    const std::vector<QuietTime>& records() const { return records_; }
    void clear();

private:
    QuietTime* find(Id id);

    std::vector<QuietTime> records_;
    Id first_ = 0;  // the id of records_[0]
    Id next_ = 0;
    std::optional<kernel::TimePoint> last_end_;  // the end of the latest activity
    std::optional<Id> open_;                     // the signal whose quiet after is still running
};

}  // namespace orv7::sim
