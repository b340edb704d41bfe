/*
 * Parses the text trace format, one transfer per line: messages such as w2@0x69 followed by the
 * bytes they write, then an optional # comment holding the outcome and the bytes read.
 * parse_trace_line turns one line into a RecordedTransfer or an error. TraceBuilder numbers the
 * lines, keeps the transfers and counts the errors. parse_trace and read_trace_text work on text
 * held in memory; read_trace_file reads in chunks and stops early on an over-long line or too many
 * malformed lines. format_messages goes the other way through TraceTap, so reports use the trace's
 * own notation.
 */
#include "host/bus/trace_reader.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "host/bus/trace_tap.h"

namespace orv7::host {

namespace {

constexpr int k_max_errno = 4095;  // the kernel's errno range
// The number of error messages listed in a report, and also the number kept while reading a file.
constexpr std::size_t k_errors_shown = 5;

// Matches the C locale's whitespace without depending on the current locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Runs of whitespace never give an empty word, so callers can read word[0] safely.
std::vector<std::string_view> split_words(std::string_view s)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i]))
            ++i;
        const std::size_t start = i;
        while (i < s.size() && !is_space(s[i]))
            ++i;
        if (i > start)
            words.push_back(s.substr(start, i - start));
    }
    return words;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// An unsigned number as strtol reads it with base 0 (0x.. hexadecimal, 0.. octal, else decimal), the
// whole word and no more than `max`; the digits stop counting once past max, so nothing overflows.
std::optional<std::uint32_t> parse_number(std::string_view word, std::uint32_t max)
{
    // Examples: "0x1f" is read as base 16 and gives 31. "010" is octal and gives 8. "0" is decimal
    // 0. "0x" is taken as octal with the digit 'x', so it is rejected. "08" is rejected because 8
    // is not an octal digit.
    unsigned base = 10;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        word.remove_prefix(2);
    } else if (word.size() > 1 && word[0] == '0') {
        base = 8;
        word.remove_prefix(1);
    }
    if (word.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : word) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        if (digit >= base)
            return std::nullopt;
        value = value * base + digit;
        // value is at most max (below 2^32) before each step, so value * 16 + 15 always fits in 64
        // bits.
        if (value > max)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// "ok", "ok, read ..." or a mistyped form of it ("ok; read"), but not "okay".
bool says_ok(std::string_view text)
{
    // The character after "ok" must not be a letter or digit, so "okay" fails while "ok;" passes
    // and later gets a precise error from parse_outcome.
    return starts_with(text, "ok") && (text.size() == 2 || !std::isalnum(static_cast<unsigned char>(text[2])));
}

// A word of the line in a message: its head only, since a line may be megabytes of one word, and its
// bytes outside printable ASCII as \xNN (a file that is no trace holds any bytes, NUL too).
std::string quoted(std::string_view word)
{
    constexpr std::size_t k_shown = 40;
    std::string out = "'";
    for (const char c : word.substr(0, k_shown)) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7f) {
            out += c;
        } else {
            constexpr char k_hex[] = "0123456789abcdef";
            // A byte outside printable ASCII is written as \xNN, so a binary file cannot put
            // control bytes into an error message.
            out += {'\\', 'x', k_hex[b >> 4], k_hex[b & 15]};
        }
    }
    return out + (word.size() > k_shown ? "...'" : "'");
}

// A byte of a message or of the bytes read.
std::optional<std::uint8_t> parse_byte(std::string_view word, std::string& error)
{
    if (const auto v = parse_number(word, 0xff))
        return static_cast<std::uint8_t>(*v);
    // A word such as "0x12=" (a valid byte plus one suffix character) gets its own message,
    // separate from plain garbage.
    if (!word.empty() && std::string_view("=+-p").find(word.back()) != std::string_view::npos &&
        parse_number(word.substr(0, word.size() - 1), 0xff))
        error = "byte " + quoted(word) + ": i2ctransfer's value suffixes are not taken in a trace; write every byte";
    else
        error = "byte " + quoted(word) + " is not a number from 0 to 255";
    return std::nullopt;
}

// "w2@0x69" or "r1" (the previous message's address).
bool parse_descriptor(std::string_view word, std::optional<std::uint16_t> previous_addr, TraceMessage& m,
                      std::string& error)
{
    // Precondition: the word is non-empty and starts with 'w' or 'r'; parse_messages checks this.
    // The length is the text from index 1 up to '@', so "w2@0x69" gives length 2 and address 0x69,
    // while "w@0x69" has an empty length and is rejected.
    m.read = word[0] == 'r';
    const std::size_t at = word.find('@');
    const std::string_view len_text = word.substr(1, at == std::string_view::npos ? std::string_view::npos : at - 1);
    const auto len = parse_number(len_text, static_cast<std::uint32_t>(k_trace_max_message_length));
    if (!len) {
        error = "message " + quoted(word) + ": the length must be a number from 0 to " +
                std::to_string(k_trace_max_message_length);
        return false;
    }
    m.len = static_cast<std::uint16_t>(*len);
    if (at == std::string_view::npos) {
        if (!previous_addr) {
            error = "message " + quoted(word) + " has no address (write it as " + (m.read ? "r" : "w") +
                    std::to_string(m.len) + "@0x69)";
            return false;
        }
        m.addr = *previous_addr;
        return true;
    }
    const auto addr = parse_number(word.substr(at + 1), 0x7f);
    if (!addr) {
        error = "message " + quoted(word) + ": the address must be a 7-bit address, 0x00 to 0x7f";
        return false;
    }
    m.addr = static_cast<std::uint16_t>(*addr);
    return true;
}

// A word starting with 'w' or 'r' opens a new message; every other word is a byte of the last
// message, which must be a write. The address carries forward, so "w1@0x69 0x03 r1" reads from
// 0x69.
bool parse_messages(std::string_view text, std::vector<TraceMessage>& messages, std::string& error)
{
    std::optional<std::uint16_t> addr;
    for (std::string_view word : split_words(text)) {
        if (word[0] == 'w' || word[0] == 'r') {
            // The previous write must hold exactly its length in bytes before the next message may
            // begin.
            if (!messages.empty() && !messages.back().read && messages.back().bytes.size() != messages.back().len) {
                error = "a message of length " + std::to_string(messages.back().len) + " has " +
                        std::to_string(messages.back().bytes.size()) + " bytes";
                return false;
            }
            if (messages.size() == k_trace_max_messages) {
                error = "more than " + std::to_string(k_trace_max_messages) + " messages in one transfer";
                return false;
            }
            TraceMessage m;
            if (!parse_descriptor(word, addr, m, error))
                return false;
            addr = m.addr;
            messages.push_back(std::move(m));
            continue;
        }
        if (messages.empty()) {
            error = quoted(word) + " is not a message such as w2@0x69 or r1@0x69";
            return false;
        }
        TraceMessage& m = messages.back();
        if (m.read) {
            error = "byte " + quoted(word) + " after a read message (the bytes read belong in the comment)";
            return false;
        }
        if (m.bytes.size() == m.len) {
            error = "a message of length " + std::to_string(m.len) + " has more bytes";
            return false;
        }
        const auto b = parse_byte(word, error);
        if (!b)
            return false;
        m.bytes.push_back(*b);
    }
    // The same check for the last message, which no later descriptor triggers.
    if (!messages.empty() && !messages.back().read && messages.back().bytes.size() != messages.back().len) {
        error = "a message of length " + std::to_string(messages.back().len) + " has " +
                std::to_string(messages.back().bytes.size()) + " bytes";
        return false;
    }
    return true;
}

struct Outcome {
    int result = 0;
    std::vector<std::uint8_t> read;
    bool recorded = false;  // the comment stated it (else the transfer is taken as done)
};

// "ok[, read 0x.. ...]", "-6 (ENXIO)" or "short: 1 of 2 messages" (`num` messages in the transfer).
std::optional<Outcome> parse_outcome(std::string_view text, int num, std::string& error)
{
    Outcome o;
    o.recorded = true;
    if (says_ok(text)) {
        o.result = num;
        std::string_view rest = trim(text.substr(2));
        if (rest.empty())
            return o;
        // Catches forms that pass says_ok but are mistyped, such as "ok; read".
        if (!starts_with(rest, ", read")) {
            error = "after 'ok' comes ', read' and the bytes read, not " + quoted(rest);
            return std::nullopt;
        }
        for (std::string_view word : split_words(rest.substr(6))) {
            const auto b = parse_byte(word, error);
            if (!b) {
                error = "bytes read: " + error;
                return std::nullopt;
            }
            o.read.push_back(*b);
        }
        return o;
    }
    if (starts_with(text, "short:")) {
        const std::vector<std::string_view> words = split_words(text.substr(6));
        // Exactly four words are required: number, "of", number, "messages".
        const auto done = words.size() == 4 ? parse_number(words[0], k_trace_max_messages) : std::nullopt;
        const auto of = words.size() == 4 ? parse_number(words[2], k_trace_max_messages) : std::nullopt;
        if (!done || !of || words[1] != "of" || words[3] != "messages") {
            error = "a short transfer's outcome reads 'short: 1 of 2 messages', not " + quoted(text);
            return std::nullopt;
        }
        if (*of != static_cast<std::uint32_t>(num) || *done >= *of) {
            error = quoted(text) + " does not fit a transfer of " + std::to_string(num) + " messages";
            return std::nullopt;
        }
        o.result = static_cast<int>(*done);
        return o;
    }
    if (starts_with(text, "-")) {
        const std::vector<std::string_view> words = split_words(text.substr(1));
        const auto e = words.empty() ? std::nullopt : parse_number(words[0], k_max_errno);
        // The errno's name in parentheses is for the reader; the number is what counts.
        const bool name_ok = words.size() == 1 || (words.size() == 2 && words[1].size() > 2 &&
                                                   words[1].front() == '(' && words[1].back() == ')');
        if (!e || *e == 0 || !name_ok) {
            error = "a failed transfer's outcome is a negative errno such as '-6 (ENXIO)', not " + quoted(text);
            return std::nullopt;
        }
        o.result = -static_cast<int>(*e);
        return o;
    }
    error = "the outcome must be 'ok', a negative errno or 'short: K of N messages', not " + quoted(text);
    return std::nullopt;
}

// The comment after the messages: "12.346000 ms: <outcome>" as the tap writes it, an outcome alone, or
// the writer's own words (nothing).
std::optional<Outcome> parse_comment(std::string_view comment, int num, std::string& error)
{
    comment = trim(comment);
    const std::size_t ms = comment.find(" ms:");
    if (ms != std::string_view::npos && ms > 0 &&
        comment.substr(0, ms).find_first_not_of("0123456789.") == std::string_view::npos)
        return parse_outcome(trim(comment.substr(ms + 4)), num, error);
    if (says_ok(comment) || starts_with(comment, "short:") ||
        (comment.size() > 1 && comment[0] == '-' && comment[1] >= '0' && comment[1] <= '9'))
        return parse_outcome(comment, num, error);
    Outcome o;
    o.result = num;
    return o;
}

}  // namespace

TraceLine parse_trace_line(std::string_view line)
{
    TraceLine out;
    const std::size_t hash = line.find('#');
    // With no '#', substr(0, npos) takes the whole line as messages.
    const std::string_view messages_text = line.substr(0, hash);
    RecordedTransfer t;
    if (!parse_messages(messages_text, t.messages, out.error))
        return out;
    if (t.messages.empty())
        return out;  // blank or a comment of its own
    const int num = static_cast<int>(t.messages.size());
    Outcome outcome;
    outcome.result = num;
    if (hash != std::string_view::npos) {
        std::optional<Outcome> o = parse_comment(line.substr(hash + 1), num, out.error);
        if (!o)
            return out;
        outcome = std::move(*o);
    }
    std::size_t read_len = 0;
    for (const TraceMessage& m : t.messages)
        if (m.read)
            read_len += m.len;
    // Read bytes are required only for a transfer that completed. A short or failed transfer needs
    // none. A free-text comment on a line with reads is an error that asks for "ok, read".
    if (outcome.result == num && outcome.read.size() != read_len) {
        if (!outcome.recorded)
            out.error = "the reads' " + std::to_string(read_len) +
                        " bytes are not recorded: the comment needs 'ok, read 0x..' with them";
        else
            out.error = std::to_string(outcome.read.size()) + " bytes read recorded for reads of " +
                        std::to_string(read_len) + " bytes";
        return out;
    }
    std::size_t next = 0;
    for (TraceMessage& m : t.messages) {
        if (!m.read)
            continue;
        // outcome.read is non-empty only for a completed transfer, whose size was just checked to
        // equal read_len, so the slices stay in range. Example: r2 then r1 with "ok, read 0x01
        // 0x02 0x03" gives 01 02 and then 03. Otherwise each read message is filled with len zero
        // bytes.
        if (outcome.read.empty())
            m.bytes.assign(m.len, 0);
        else
            m.bytes.assign(outcome.read.begin() + static_cast<std::ptrdiff_t>(next),
                           outcome.read.begin() + static_cast<std::ptrdiff_t>(next + m.len));
        next += m.len;
    }
    t.result = outcome.result;
    out.transfer = std::move(t);
    return out;
}

namespace {

// Lines in order, as parse_trace takes them; `keep_errors` bounds the messages kept (the rest are
// counted).
class TraceBuilder {
public:
    explicit TraceBuilder(std::size_t keep_errors) : keep_errors_(keep_errors) {}

    void add(std::string_view line)
    {
        // Every line is counted, blank ones too, so the numbers in errors and in
        // RecordedTransfer::line match the file.
        ++number_;
        TraceLine parsed = parse_trace_line(line);
        if (!parsed.error.empty()) {
            ++errors_;
            // Errors beyond keep_errors_ are counted but not stored, so a huge bad file holds only
            // a few messages in memory.
            if (trace_.errors.size() < keep_errors_)
                trace_.errors.push_back("line " + std::to_string(number_) + ": " + parsed.error);
        } else if (parsed.transfer) {
            parsed.transfer->line = number_;
            trace_.transfers.push_back(std::move(*parsed.transfer));
        }
    }

    int lines() const { return number_; }
    std::size_t errors() const { return errors_; }
    Trace& trace() { return trace_; }

private:
    std::size_t keep_errors_;
    Trace trace_;
    int number_ = 0;
    std::size_t errors_ = 0;
};

// The error of a trace with `errors` malformed lines, the first of them in `shown`.
std::string errors_text(const std::string& source, const std::vector<std::string>& shown, std::size_t errors)
{
    std::string what = source + ": ";
    for (std::size_t i = 0; i < shown.size() && i < k_errors_shown; ++i)
        what += (i > 0 ? "; " : "") + shown[i];
    if (errors > k_errors_shown)
        what += "; and " + std::to_string(errors - k_errors_shown) + " more malformed lines";
    return what;
}

}  // namespace

// Splits on '\n'. A trailing newline adds no empty line, and a '\r' left at a line's end is
// whitespace to the parser.
Trace parse_trace(std::string_view text)
{
    // Keeps every error, since the text is already fully in memory.
    TraceBuilder builder(std::numeric_limits<std::size_t>::max());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        builder.add(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return std::move(builder.trace());
}

std::string format_messages(const RecordedTransfer& t)
{
    // Builds i2c_msg views that point into t's bytes; they are valid only during this call.
    std::vector<struct i2c_msg> msgs;
    for (const TraceMessage& m : t.messages)
        msgs.push_back(
            {m.addr, static_cast<__u16>(m.read ? I2C_M_RD : 0), m.len, const_cast<std::uint8_t*>(m.bytes.data())});
    return TraceTap::messages(msgs.data(), static_cast<int>(msgs.size()));
}

std::vector<RecordedTransfer> read_trace_text(std::string_view text, const std::string& source)
{
    Trace trace = parse_trace(text);
    if (trace.errors.empty())
        return std::move(trace.transfers);
    throw TraceError(errors_text(source, trace.errors, trace.errors.size()));
}

// Read line by line, and no further than a trace can be: a line no longer than the longest transfer's,
// and not past the malformed lines that show that the file is no trace (a device such as /dev/zero or
// /dev/urandom never ends).
std::vector<RecordedTransfer> read_trace_file(const std::string& path)
{
    std::error_code error;
    // The error_code overload keeps a missing path from throwing here, so it reaches the open
    // failure below.
    if (std::filesystem::is_directory(path, error))
        throw TraceError("'" + path + "' is a directory: give a file a trace tap wrote (orv7 --trace FILE)");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw TraceError("cannot read the trace '" + path + "': give a file a trace tap wrote (orv7 --trace FILE)");
    TraceBuilder builder(k_errors_shown);
    std::string line;
    // The file is read in 64 KiB chunks; a line that crosses a chunk boundary builds up in `line`.
    char chunk[65536];
    while (in.read(chunk, sizeof chunk).gcount() > 0) {
        std::string_view rest(chunk, static_cast<std::size_t>(in.gcount()));
        for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
            line.append(rest.substr(0, end));
            builder.add(line);
            line.clear();
            // Stops at k_trace_max_malformed_lines errors, without reading the rest of the file.
            if (builder.errors() >= k_trace_max_malformed_lines)
                throw TraceError(errors_text(path, builder.trace().errors, builder.errors()) +
                                 " (reading stopped there: this is no trace)");
        }
        line.append(rest);
        // Checked after each chunk's tail is appended, so input with no newline, such as
        // /dev/zero, stops once the pending line passes the limit instead of growing without end.
        if (line.size() > k_trace_max_line_length)
            throw TraceError(path + ": line " + std::to_string(builder.lines() + 1) + " is longer than " +
                             std::to_string(k_trace_max_line_length >> 20) +
                             " MiB, longer than the line of any transfer: this is no trace");
    }
    // bad() means a read error; reaching end of file only sets eof and fail, which are expected
    // here.
    if (in.bad())
        throw TraceError("cannot read the trace '" + path + "'");
    // The last line of a file that does not end in a newline.
    if (!line.empty())
        builder.add(line);
    if (builder.errors() > 0)
        throw TraceError(errors_text(path, builder.trace().errors, builder.errors()));
    return std::move(builder.trace().transfers);
}

}  // namespace orv7::host
