// Reading a bus trace back: the lines a trace tap writes (host/bus/trace_tap.h), each one combined transfer
// in i2ctransfer's message syntax followed by a comment with its outcome:
//
//   w1@0x69 0x0d r1@0x69  # 12.346000 ms: ok, read 0x8f
//
// A line gives the messages (direction, length, address, the bytes written), the recorded result (all
// messages done, a short count, or a negative errno) and the bytes the reads returned, which the comment
// lists in message order. The time is not kept. Blank lines and lines that are only a comment are
// skipped; a comment that is not an outcome ("# gate open") is the writer's own and the transfer counts
// as done, which suits write-only lines typed by hand. As in i2ctransfer, a message without "@address"
// goes to the previous message's address, and numbers are hexadecimal (0x..), octal (0..) or decimal.
// i2ctransfer's value suffixes (=, +, -, p) are not accepted: a trace spells out every byte.
//
// Nothing here throws or trusts the text: lengths, addresses and bytes are checked against the bus's
// limits before anything is stored, so any input gives a transfer or an error.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orv7::host {

// i2c-dev's limits for one I2C_RDWR call: messages per transfer and bytes per message.
inline constexpr std::size_t k_trace_max_messages = 42;
inline constexpr std::size_t k_trace_max_message_length = 8192;
// The longest line a transfer can have: every byte of its messages as " 0xNN", written or in the
// comment as read, with room to spare for the descriptors and the comment's words.
inline constexpr std::size_t k_trace_max_line_length = std::size_t{2} << 20;
static_assert(k_trace_max_messages * k_trace_max_message_length * 5 + 4096 < k_trace_max_line_length);
// A file is read no further than this many malformed lines.
inline constexpr std::size_t k_trace_max_malformed_lines = 100;

struct TraceMessage {
    std::uint16_t addr = 0;  // 7-bit
    bool read = false;
    std::uint16_t len = 0;
    // A write's bytes; a read's recorded bytes (zeros where the trace does not tell them: a transfer
    // that failed or ended short has no bytes read in its comment).
    std::vector<std::uint8_t> bytes;

    bool operator==(const TraceMessage&) const = default;
};

struct RecordedTransfer {
    std::vector<TraceMessage> messages;
    // The transfer's result as i2c_transfer returned it: the message count when all were done, fewer
    // for a short transfer, or a negative errno.
    int result = 0;
    int line = 0;  // 1-based line in the trace it came from (0 for a lone line)

    bool operator==(const RecordedTransfer&) const = default;
};

// One line: a transfer, nothing (blank or comment-only), or what is wrong with it.
struct TraceLine {
    std::optional<RecordedTransfer> transfer;
    std::string error;  // empty when the line is good
};
TraceLine parse_trace_line(std::string_view line);

// A whole trace: its transfers in order, each with its line number, and an error for every malformed line
// ("line 12: ...").
struct Trace {
    std::vector<RecordedTransfer> transfers;
    std::vector<std::string> errors;
};
Trace parse_trace(std::string_view text);

// A transfer's messages as a trace line writes them, without the comment: "w1@0x69 0x0d r1@0x69".
std::string format_messages(const RecordedTransfer& t);

class TraceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The transfers of a trace file. Throws TraceError when the file cannot be read, is a directory, or has
// malformed lines (naming the file and the first few of them); reading stops at a line longer than
// k_trace_max_line_length or at the k_trace_max_malformed_lines-th malformed line, so that a file
// without end is no trouble.
std::vector<RecordedTransfer> read_trace_file(const std::string& path);
// The same for a trace given as text; `source` names it in the error.
std::vector<RecordedTransfer> read_trace_text(std::string_view text, const std::string& source = "trace");

}  // namespace orv7::host
