// bs_ctrl's write handler with any bytes, count and position, on an idle device or one that scans,
// with or without a signal pending. Its contract: a non-empty write is taken whole or refused, never
// answered 0 or in part (a writer would retry the rest for ever); a write it turns down changes nothing
// of the device; a stop ends a running scan and changes nothing else; a start sets the range and rates
// it names, zeroes the status and the count and runs the scan, and touches nothing else. A read of
// bs_ctrl afterwards shows the device as it is.
//
// Input: mode byte (bit 0: a scan runs, bit 1: a signal is pending), the read (UserRead::decode: count,
// position), then the write (UserWrite::decode: count selector, position selector, the text to the end).
#include <cerrno>
#include <cstdio>

#include "tests/fuzz/support/control_file_rig.h"

using namespace orv7::fuzz;

namespace {

constexpr const char* k_file = "bs_ctrl";

bool within_limits(const std::vector<std::uint32_t>& w)
{
    return w[1] >= ORV7_BS_FREQ_MIN_MHZ && w[2] <= ORV7_BS_FREQ_MAX_MHZ && w[3] >= ORV7_BS_SR_MIN_MSPS &&
           w[4] <= ORV7_BS_SR_MAX_MSPS;
}

// What the write must do to the device, and its result.
struct Outcome {
    ssize_t result;
    Snapshot after;
    bool worker_ran = false;  // a scan's worker ran meanwhile: its progress is not predicted
};

Outcome expected_outcome(const UserWrite& w, const Snapshot& before, bool signal_pending)
{
    if (const std::optional<ssize_t> answer = answer_before_text(w))
        return {*answer, before};
    const auto taken = static_cast<ssize_t>(w.taken());
    const std::vector<std::uint32_t> words = command_words(w.text(), 5);
    if (words.size() < 5)
        return {-EINVAL, before};
    Snapshot after = before;
    if (words[0] == 0) {
        if (before.running) {
            // The scenario's scan finds nothing: its worker publishes an empty table as it ends.
            after.running = false;
            after.result_count = 0;
        }
        return {taken, after, before.running};
    }
    if (!within_limits(words))
        return {-EINVAL, before};
    if (signal_pending)
        return {-EINTR, before};
    if (before.running)
        return {-EBUSY, before};
    after.running = true;
    after.freq_min_mhz = words[1];
    after.freq_max_mhz = words[2];
    after.sr_min_msps = words[3];
    after.sr_max_msps = words[4];
    after.status = 0;
    after.result_count = 0;
    return {taken, after, true};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [mode, read, write] = ControlFileInput::decode(data, size);
    const Scenario scenario{.scanning = (mode & 1) != 0, .signal_pending = (mode & 2) != 0};

    ControlFileRig& rig = ControlFileRig::get();
    rig.prepare(scenario);
    ControlFileRig::Written written = rig.write(k_file, write);
    const Outcome expected = expected_outcome(write, written.before, scenario.signal_pending);
    expect_write_result(write, written, expected.result);
    if (expected.worker_ran)
        written.after.progress = expected.after.progress;
    expect_same(expected.after, written.after, "the device after the write");

    const Snapshot& now = written.after;
    char line[64];
    std::snprintf(line, sizeof line, "%d %d %d \n", now.running ? 1 : 0, now.result_count, now.status);
    rig.expect_read(k_file, read, line, true);

    rig.finish();
    return 0;
}
