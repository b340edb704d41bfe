// bs_info's write handler with any bytes, count and position, over a table of 0, 1, 12 or 200 results
// or while a scan runs (no results then). Its contract: a non-empty write is taken whole or refused,
// never answered 0 or in part; an index it turns down changes nothing of the device; an index below the
// count of results is selected and nothing else changes. A read of bs_info afterwards, at any position
// and count, shows the selected result's line.
//
// Input: mode byte (bit 0: a scan runs; bits 2-3: 12, 0, 1 or 200 results), the read (UserRead::decode:
// count, position), then the write (UserWrite::decode: count selector, position selector, the text to
// the end).
#include <cerrno>
#include <cstdio>

#include "tests/fuzz/support/control_file_rig.h"

using namespace orv7::fuzz;

namespace {

constexpr const char* k_file = "bs_info";
constexpr int k_result_counts[] = {12, 0, 1, ORV7_BS_MAX_RESULTS};

ssize_t expected_result(const UserWrite& w, const Snapshot& before, Snapshot* after)
{
    if (const std::optional<ssize_t> answer = answer_before_text(w))
        return *answer;
    const std::optional<std::int64_t> index = command_signed_word(w.text());
    if (!index || *index < 0 || *index >= before.result_count)
        return -EINVAL;
    after->selected = static_cast<std::int32_t>(*index);
    return static_cast<ssize_t>(w.taken());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [mode, read, write] = ControlFileInput::decode(data, size);
    const Scenario scenario{.scanning = (mode & 1) != 0, .result_count = k_result_counts[(mode >> 2) & 3]};

    ControlFileRig& rig = ControlFileRig::get();
    rig.prepare(scenario);
    const ControlFileRig::Written written = rig.write(k_file, write);
    Snapshot expected = written.before;
    expect_write_result(write, written, expected_result(write, written.before, &expected));
    expect_same(expected, written.after, "the device after the write");

    const Snapshot& now = written.after;
    const orv7_bs_result& r = now.results[static_cast<std::size_t>(now.selected)];
    char line[128];
    std::snprintf(line, sizeof line, "%d %u %u %d %d %d %d %d %d \n", now.selected, r.frequency, r.symbol_rate,
                  static_cast<int>(r.delivery_system), static_cast<int>(r.inversion), static_cast<int>(r.pilot),
                  static_cast<int>(r.fec), static_cast<int>(r.modulation), static_cast<int>(r.rolloff));
    rig.expect_read(k_file, read, line, false);

    rig.finish();
    return 0;
}
