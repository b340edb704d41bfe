// The control files' fuzz targets share this: a frontend on the fake chip library with its control
// files, a scan that can be made to run (and stays running in virtual time until it is stopped), the
// record's control-file fields as one comparable snapshot, writes and reads as a process makes them
// (any bytes, any count, any position, an unreachable buffer), and the handlers' rules for the expected
// outcome.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/orv7_drv.h"
#include "kernel/fs.h"
#include "tests/fuzz/support/fuzz_check.h"

namespace orv7::fuzz {

// Everything of the record a control-file write may change or a read may show.
struct Snapshot {
    bool running;
    std::int32_t status;
    std::uint32_t freq_min_mhz, freq_max_mhz, sr_min_msps, sr_max_msps;
    std::int32_t result_count, selected;
    std::array<orv7_bs_result, ORV7_BS_MAX_RESULTS> results;
    std::array<std::uint32_t, 4> progress;

    static Snapshot of(const orv7_state* s);
    bool operator==(const Snapshot&) const;
    std::string describe() const;
};

// Fails the run when the snapshots differ, showing both.
void expect_same(const Snapshot& expected, const Snapshot& actual, const char* what);

// A write as a process makes it. The handler may look at no more than 99 bytes of the user's buffer,
// so the buffer is exactly that long (or the count, if smaller): a read beyond it is a heap overflow.
struct UserWrite {
    std::vector<char> buffer;
    bool unreachable = false;  // a null user pointer: the copy faults
    std::size_t count = 0;
    loff_t pos = 0;

    // Layout (FuzzedDataProvider: the selectors from the input's end, the text from its front): count
    // selector, position selector, then the text.
    //   count selector  0x00-0x7f: the text's length; 0x80-0xbf: 0 to 63; 0xc0-0xdf: one of 99, 100,
    //                   101, 128, 4096, SSIZE_MAX, SIZE_MAX-1, SIZE_MAX; 0xe0-0xff: the text's length
    //                   with an unreachable buffer
    //   position        0x00-0xbf: 0; 0xc0-0xff: one of 1, 2, 98, 99, 100, -1, LLONG_MIN, LLONG_MAX
    static UserWrite decode(FuzzedDataProvider& in);
    // The bytes the handler takes (at most 99), and its text: up to the first NUL.
    std::size_t taken() const;
    std::string text() const;
};

// A read request: count byte (0xff: SIZE_MAX), position byte (0x00-0x7f: 0 to 15 by its low bits;
// above, the byte as a signed number: negative).
struct UserRead {
    std::size_t count = 0;
    loff_t pos = 0;
    static UserRead decode(FuzzedDataProvider& in);
};

// An input of the control-file targets: mode byte (what the target's scenario makes of it), the read,
// then the write, whose text is what is left. The bytes are taken as FuzzedDataProvider takes them, so
// a seed is the write's text followed by the selector bytes in reverse: position, count, read position,
// read count, mode.
struct ControlFileInput {
    std::uint8_t mode;
    UserRead read;
    UserWrite write;
    static ControlFileInput decode(const std::uint8_t* data, std::size_t size);
};

// A command's numbers as the handlers read them: "%u" repeated (up to n numbers) and "%d", by the kernel
// sscanf's rules (a number needs a digit first, %u takes no sign, %d only '-'), except that a number of
// more than 32 bits is no number (sscanf would wrap it).
std::vector<std::uint32_t> command_words(std::string_view text, int n);
std::optional<std::int64_t> command_signed_word(std::string_view text);

// The answer a write gets before its text is looked at: 0 for an empty one, -EINVAL for one over 99
// bytes or at a position it cannot move past (each write is a command of its own wherever the position
// stands), -EFAULT for an unreachable buffer; none when the text decides.
std::optional<ssize_t> answer_before_text(const UserWrite& w);

// What the device is in before the write: idle with a table of results (filled with a pattern), or a
// scan running (started with 1000 2000 2 30) that stays running until finish().
struct Scenario {
    bool scanning = false;
    bool signal_pending = false;  // for the writing task
    int result_count = 12;        // when idle
};

class ControlFileRig {
public:
    static ControlFileRig& get();  // made at first use and kept for the process

    void prepare(const Scenario& scenario);
    // Stops a scan the scenario or the write started, waits for its worker, clears the signal, and
    // checks that no worker is left.
    void finish();

    // A write of the file: the device before and after it, its result and the position it leaves.
    struct Written {
        Snapshot before, after;
        ssize_t result;
        loff_t pos;
    };
    Written write(const char* file, const UserWrite& w);
    // Reads through a buffer of exactly min(count, 256) bytes and checks what comes back against the line
    // the file must show, by simple_read_from_buffer's rules (`whole_line_only`: a read not at position
    // 0 gives 0, as bs_ctrl's does).
    void expect_read(const char* file, const UserRead& r, std::string_view line, bool whole_line_only);

    orv7_state* state() const { return state_; }

private:
    ControlFileRig();
    struct file* open(const char* file);

    orv7_state* state_ = nullptr;
    int workers_before_ = 0;
};

// Checks a write's result against the expected one, and the position: moved by the bytes taken when
// the write succeeds, unchanged otherwise.
void expect_write_result(const UserWrite& w, const ControlFileRig::Written& written, ssize_t expected);

}  // namespace orv7::fuzz
