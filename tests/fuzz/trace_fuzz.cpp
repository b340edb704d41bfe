// The replay bus's trace reader with any text. Its contract: a line gives a transfer whose every field is
// within i2c-dev's limits and which a trace tap writes back as a line that reads as the same transfer,
// or a non-empty error; a whole text gives its transfers with the lines they came from and an error
// naming a line the text has for every malformed one, short and printable whatever the line held;
// nothing else escapes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/bus/trace_reader.h"
#include "host/bus/trace_tap.h"
#include "tests/fuzz/support/fuzz_check.h"

namespace {

using orv7::host::RecordedTransfer;

std::string shown(std::string_view text) { return std::string(text.substr(0, 300)); }

constexpr std::size_t k_longest_error = 512;

void expect_in_range(const RecordedTransfer& t, std::string_view line)
{
    const int num = static_cast<int>(t.messages.size());
    ORV7_FUZZ_CHECK(num >= 1 && t.messages.size() <= orv7::host::k_trace_max_messages, "%d messages from \"%s\"", num,
                    shown(line).c_str());
    ORV7_FUZZ_CHECK(t.result == num || (t.result >= 0 && t.result < num) || (t.result < 0 && t.result >= -4095),
                    "result %d for %d messages from \"%s\"", t.result, num, shown(line).c_str());
    for (const orv7::host::TraceMessage& m : t.messages) {
        ORV7_FUZZ_CHECK(m.addr <= 0x7f && m.len <= orv7::host::k_trace_max_message_length,
                        "address 0x%x, length %u from \"%s\"", m.addr, m.len, shown(line).c_str());
        ORV7_FUZZ_CHECK(m.bytes.size() == m.len, "a message of length %u holds %zu bytes from \"%s\"", m.len,
                        m.bytes.size(), shown(line).c_str());
        // A transfer that did not complete returned no bytes; its reads hold zeros.
        if (m.read && t.result != num)
            for (std::uint8_t b : m.bytes)
                ORV7_FUZZ_CHECK(b == 0, "a failed transfer read bytes from \"%s\"", shown(line).c_str());
    }
}

// The line a trace tap writes for the transfer, read back.
void expect_round_trip(const RecordedTransfer& t, std::string_view line)
{
    std::vector<struct i2c_msg> msgs;
    for (const orv7::host::TraceMessage& m : t.messages)
        msgs.push_back(
            {m.addr, static_cast<__u16>(m.read ? I2C_M_RD : 0), m.len, const_cast<std::uint8_t*>(m.bytes.data())});
    const int num = static_cast<int>(msgs.size());
    const std::string written = orv7::host::TraceTap::format(msgs.data(), num, t.result, 1.5);
    const std::string messages = orv7::host::format_messages(t);
    ORV7_FUZZ_CHECK(written.starts_with(messages + "  # "), "format_messages gives \"%s\" for the line \"%s\"",
                    shown(messages).c_str(), shown(written).c_str());
    const orv7::host::TraceLine again = orv7::host::parse_trace_line(written);
    ORV7_FUZZ_CHECK(again.error.empty() && again.transfer && *again.transfer == t,
                    "\"%s\" reads as \"%s\", which does not read back the same (%s)", shown(line).c_str(),
                    shown(written).c_str(), again.error.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }

    std::vector<RecordedTransfer> expected;
    std::size_t malformed = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const orv7::host::TraceLine parsed = orv7::host::parse_trace_line(lines[i]);
        if (!parsed.error.empty()) {
            ORV7_FUZZ_CHECK(!parsed.transfer, "\"%s\" gives a transfer and the error %s", shown(lines[i]).c_str(),
                            parsed.error.c_str());
            ++malformed;
            continue;
        }
        if (!parsed.transfer)
            continue;
        ORV7_FUZZ_CHECK(parsed.transfer->line == 0, "a lone line with line number %d", parsed.transfer->line);
        expect_in_range(*parsed.transfer, lines[i]);
        expect_round_trip(*parsed.transfer, lines[i]);
        expected.push_back(*parsed.transfer);
        expected.back().line = static_cast<int>(i + 1);
    }

    const orv7::host::Trace trace = orv7::host::parse_trace(text);
    ORV7_FUZZ_CHECK(trace.transfers == expected && trace.errors.size() == malformed,
                    "the whole text gives %zu transfers and %zu errors, its lines %zu and %zu", trace.transfers.size(),
                    trace.errors.size(), expected.size(), malformed);
    for (const std::string& e : trace.errors) {
        // An error quotes the head of a word only, its bytes outside printable ASCII escaped: a file
        // that is no trace may hold megabytes of one word, NUL bytes too.
        ORV7_FUZZ_CHECK(e.size() <= k_longest_error, "an error of %zu bytes", e.size());
        for (const char c : e)
            ORV7_FUZZ_CHECK(c >= 0x20 && c < 0x7f, "the error \"%s\" holds the byte 0x%02x", shown(e).c_str(),
                            static_cast<unsigned char>(c));
        std::size_t number = 0;
        std::size_t digits = 0;
        if (e.starts_with("line "))
            while (5 + digits < e.size() && e[5 + digits] >= '0' && e[5 + digits] <= '9' && digits < 9)
                number = number * 10 + static_cast<std::size_t>(e[5 + digits++] - '0');
        ORV7_FUZZ_CHECK(digits > 0 && number >= 1 && number <= lines.size() && e.substr(5 + digits, 2) == ": " &&
                            e.size() > 7 + digits,
                        "the error \"%s\" names no line of the %zu", shown(e).c_str(), lines.size());
    }
    try {
        const std::vector<RecordedTransfer> read = orv7::host::read_trace_text(text, "fuzz.trace");
        ORV7_FUZZ_CHECK(malformed == 0 && read == expected, "read_trace_text accepts a text with %zu bad lines",
                        malformed);
    } catch (const orv7::host::TraceError& e) {
        const std::string_view message = e.what();
        ORV7_FUZZ_CHECK(malformed > 0 && message.starts_with("fuzz.trace: line "),
                        "read_trace_text refuses a text without bad lines, or names not the trace: \"%s\"",
                        shown(message).c_str());
    }
    return 0;
}
