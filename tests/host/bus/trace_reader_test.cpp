// Reading trace lines back: what a trace tap writes gives the transfer it traced, and every malformed
// line says what is wrong with it.
#include "host/bus/trace_reader.h"

#include <gtest/gtest.h>

#include <fstream>

#include <string>
#include <vector>

#include "host/bus/trace_tap.h"
#include "tests/support/temp_dir.h"

namespace orv7::host {
namespace {

// Builds a write message whose length field is the byte count. The braced list is evaluated left
// to right, so size() is read before the vector is moved into the last field.
TraceMessage w(std::uint16_t addr, std::vector<std::uint8_t> bytes)
{
    return {addr, false, static_cast<std::uint16_t>(bytes.size()), std::move(bytes)};
}

// Builds a read message. Its bytes stand for the data read, which a trace line keeps in its
// comment and not after the message.
TraceMessage r(std::uint16_t addr, std::vector<std::uint8_t> bytes)
{
    return {addr, true, static_cast<std::uint16_t>(bytes.size()), std::move(bytes)};
}

TEST(TraceReader, GoodLines)
{
    struct Case {
        const char* line;
        std::vector<TraceMessage> messages;
        int result;
    };
    // Each line's result is the message count when the comment says ok, K for 'short: K of N', and
    // the errno otherwise. A line with no comment counts as ok. In the hand-typed case, 105 is
    // decimal for 0x69 and 021 is octal for 0x11. A bare r1 takes the address of the message
    // before it.
    const std::vector<Case> cases = {
        {"w2@0x69 0x03 0x11  # 12.345000 ms: ok", {w(0x69, {0x03, 0x11})}, 1},
        {"w1@0x69 0x0d r1@0x69  # 12.346000 ms: ok, read 0x8f", {w(0x69, {0x0d}), r(0x69, {0x8f})}, 2},
        // The bytes read follow the read messages in order.
        {"r2@0x69 w1@0x21 0x00 r1@0x21 # 0.5 ms: ok, read 0x01 0x02 0x03",
         {r(0x69, {0x01, 0x02}), w(0x21, {0x00}), r(0x21, {0x03})},
         3},
        {"w2@0x21 0x40 0x13  # 12.347000 ms: -6 (ENXIO)", {w(0x21, {0x40, 0x13})}, -6},
        {"w2@0x21 0x40 0x13  # 1.0 ms: -121", {w(0x21, {0x40, 0x13})}, -121},
        // A failed or short transfer read nothing the trace tells: zeros.
        {"w1@0x69 0x0d r2@0x69  # 1.0 ms: -5 (EIO)", {w(0x69, {0x0d}), r(0x69, {0, 0})}, -5},
        {"w0@0x69 r0@0x69  # 1.500000 ms: short: 1 of 2 messages", {w(0x69, {}), r(0x69, {})}, 1},
        // Typed by hand: decimal and octal, the previous address, no comment or one of the writer's own.
        {"w2@105 3 021", {w(0x69, {0x03, 0x11})}, 1},
        {"w1@0x69 0x0d r1 # ok, read 255", {w(0x69, {0x0d}), r(0x69, {0xff})}, 2},
        {"\tw1@0x7f 0xFF   # the gate, opened by hand\r", {w(0x7f, {0xff})}, 1},
    };
    // Every good line has to give no error and also both the messages and the result. A line that
    // parsed but lost its read bytes would fail here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const TraceLine got = parse_trace_line(c.line);
        EXPECT_EQ(got.error, "");
        ASSERT_TRUE(got.transfer.has_value());
        EXPECT_EQ(got.transfer->messages, c.messages);
        EXPECT_EQ(got.transfer->result, c.result);
    }
}

TEST(TraceReader, BlankAndCommentLinesHoldNoTransfer)
{
    // A line with only a comment carries no transfer, even one shaped like a tap's outcome. The
    // parser reports no error for it, and the reader skips it.
    for (const char* line : {"", "   \r", "# orv7 tune 11719.5 --pol H", "  # 12.0 ms: ok"}) {
        SCOPED_TRACE(line);
        const TraceLine got = parse_trace_line(line);
        EXPECT_EQ(got.error, "");
        EXPECT_FALSE(got.transfer.has_value());
    }
}

TEST(TraceReader, MalformedLinesSayWhatIsWrong)
{
    // The length is one more than 8192, the largest the expected message allows.
    const std::string long_length = "w8193@0x69";
    // 43 empty writes, one more than the 42 messages the expected error allows in one transfer.
    std::string too_many;
    for (int i = 0; i < 43; ++i)
        too_many += "w0@0x69 ";
    struct Case {
        std::string line;
        const char* error;
    };
    // A length too big for any integer gets the same message as one just out of range. '08' fails
    // because the leading zero makes it octal, and 8 is no octal digit. Read bytes written after a
    // read message are refused rather than taken as data.
    const std::vector<Case> cases = {
        {"0x03 w1@0x69 0x03", "'0x03' is not a message such as w2@0x69 or r1@0x69"},
        {"w2@0x80 0x03 0x11", "message 'w2@0x80': the address must be a 7-bit address, 0x00 to 0x7f"},
        {"w2@0x69x 0x03 0x11", "message 'w2@0x69x': the address must be a 7-bit address, 0x00 to 0x7f"},
        {"w1 0x03", "message 'w1' has no address (write it as w1@0x69)"},
        {long_length + "  # 1.0 ms: ok", "message 'w8193@0x69': the length must be a number from 0 to 8192"},
        {"w99999999999999999999@0x69",
         "message 'w99999999999999999999@0x69': the length must be a number from 0 to 8192"},
        {"w@0x69", "message 'w@0x69': the length must be a number from 0 to 8192"},
        {"w2@0x69 0x03", "a message of length 2 has 1 bytes"},
        {"w2@0x69 0x03 r1@0x69 # ok, read 0x00", "a message of length 2 has 1 bytes"},
        {"w1@0x69 0x03 0x11", "a message of length 1 has more bytes"},
        {"w1@0x69 0x100", "byte '0x100' is not a number from 0 to 255"},
        {"w1@0x69 -1", "byte '-1' is not a number from 0 to 255"},
        {"w1@0x69 08", "byte '08' is not a number from 0 to 255"},  // octal, as strtol reads it
        {"w2@0x69 0x03 0x11+", "byte '0x11+': i2ctransfer's value suffixes are not taken in a trace; write every byte"},
        {"r1@0x69 0x00 # ok, read 0x00", "byte '0x00' after a read message (the bytes read belong in the comment)"},
        {"w1@0x69 0x0d r1@0x69", "the reads' 1 bytes are not recorded: the comment needs 'ok, read 0x..' with them"},
        {"w1@0x69 0x0d r1@0x69  # 1.0 ms: ok", "0 bytes read recorded for reads of 1 bytes"},
        {"w1@0x69 0x0d r1@0x69  # 1.0 ms: ok, read 0x01 0x02", "2 bytes read recorded for reads of 1 bytes"},
        {"w1@0x69 0x0d r1@0x69  # 1.0 ms: ok, read 0x1ff", "bytes read: byte '0x1ff' is not a number from 0 to 255"},
        {"w1@0x69 0x0d  # 1.0 ms: ok then", "after 'ok' comes ', read' and the bytes read, not 'then'"},
        {"w1@0x69 0x0d  # 1.0 ms: done",
         "the outcome must be 'ok', a negative errno or 'short: K of N messages', not 'done'"},
        {"w1@0x69 0x0d  # 1.0 ms: ok; read 0x01", "after 'ok' comes ', read' and the bytes read, not '; read 0x01'"},
        {"w1@0x69 0x0d  # 1.0 ms: -0",
         "a failed transfer's outcome is a negative errno such as '-6 (ENXIO)', not '-0'"},
        {"w1@0x69 0x0d  # 1.0 ms: -4096",
         "a failed transfer's outcome is a negative errno such as '-6 (ENXIO)', not '-4096'"},
        {"w1@0x69 0x0d  # 1.0 ms: -6 ENXIO",
         "a failed transfer's outcome is a negative errno such as '-6 (ENXIO)', not '-6 ENXIO'"},
        {"w1@0x69 0x0d  # -6 (ENXIO), read 0x01",
         "a failed transfer's outcome is a negative errno such as '-6 (ENXIO)', not '-6 (ENXIO), read 0x01'"},
        {"w1@0x69 0x0d  # 1.0 ms: short: 1 of 1 messages",
         "'short: 1 of 1 messages' does not fit a transfer of 1 messages"},
        {"w1@0x69 0x0d r1@0x69  # 1.0 ms: short: 1 of 3 messages",
         "'short: 1 of 3 messages' does not fit a transfer of 2 messages"},
        {"w1@0x69 0x0d r1@0x69  # 1.0 ms: short: one of 2",
         "a short transfer's outcome reads 'short: 1 of 2 messages', not 'short: one of 2'"},
        {too_many, "more than 42 messages in one transfer"},
    };
    // A malformed line gives no transfer at all, and its error must match the expected text
    // exactly, not just contain it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const TraceLine got = parse_trace_line(c.line);
        EXPECT_FALSE(got.transfer.has_value());
        EXPECT_EQ(got.error, c.error);
    }
}

// What the tap writes reads back as the transfer it traced, and formats as the same messages.
TEST(TraceReader, ReadsBackWhatTheTapWrites)
{
    std::uint8_t reg[1] = {0x0d}, value[2] = {0x8f, 0x00};
    struct i2c_msg m[2] = {{0x69, 0, 1, reg}, {0x69, I2C_M_RD, 2, value}};
    // Formats a register read with result 2 at 12.5 ms. The two bytes read, 0x8f and 0x00, go into
    // the comment and have to come back as the read message's bytes.
    const std::string line = TraceTap::format(m, 2, 2, 12.5);
    const TraceLine got = parse_trace_line(line);
    ASSERT_TRUE(got.transfer.has_value()) << got.error;
    EXPECT_EQ(got.transfer->messages, (std::vector<TraceMessage>{w(0x69, {0x0d}), r(0x69, {0x8f, 0x00})}));
    EXPECT_EQ(format_messages(*got.transfer), "w1@0x69 0x0d r2@0x69");
    // The tap's text before the two spaces and '#' has to equal format_messages' output. This way
    // the tap and the reader spell messages the same way.
    EXPECT_EQ(line.substr(0, line.find("  #")), format_messages(*got.transfer));
}

TEST(TraceReader, AWholeTraceNumbersItsLines)
{
    const Trace trace = parse_trace("# orv7 --trace\n"
                                    "w2@0x69 0x03 0x11  # 0.0 ms: ok\n"
                                    "\n"
                                    "w1@0x69 0x00 r1@0x69  # 0.1 ms: ok, read 0xe8\n"
                                    "w1@0x69 0x00 r1@0x69  # 0.2 ms: ok\n"
                                    "w2@0x69 0x03");
    // Only the two well-formed lines become transfers; the errors do not stop the parse.
    ASSERT_EQ(trace.transfers.size(), 2u);
    EXPECT_EQ(trace.transfers[0].line, 2);
    EXPECT_EQ(trace.transfers[1].line, 4);
    EXPECT_EQ(trace.transfers[1].messages[1].bytes, std::vector<std::uint8_t>{0xe8});
    EXPECT_EQ(trace.errors, (std::vector<std::string>{"line 5: 0 bytes read recorded for reads of 1 bytes",
                                                      "line 6: a message of length 2 has 1 bytes"}));
    // read_trace_text throws on any bad line. Its message is the given name, then each line's
    // error, joined with '; '.
    try {
        read_trace_text("w2@0x69 0x03\nw9@0x69\n", "t.txt");
        ADD_FAILURE() << "a malformed trace was taken";
    } catch (const TraceError& e) {
        EXPECT_STREQ(e.what(),
                     "t.txt: line 1: a message of length 2 has 1 bytes; line 2: a message of length 9 has 0 bytes");
    }
    // A file that cannot be opened is also a TraceError, not some other exception.
    EXPECT_THROW(read_trace_file("/nonexistent/t.txt"), TraceError);
}

// A file that is no trace is read no further than a trace could go: a line longer than any transfer's,
// or a hundred malformed lines (devices that never end were read for hundreds of megabytes); a
// directory is named as one. A message shows only the head of a long word.
TEST(TraceReader, AFileIsReadNoFurtherThanATraceCanGo)
{
    test::TempDir dir;
    const std::string long_word = (dir.path() / "long.txt").string();
    // One byte word of 100000 digits, far longer than the message should quote.
    std::ofstream(long_word) << "w1@0x69 " << std::string(100000, '7') << "\n";
    const std::string binary = (dir.path() / "binary.txt").string();
    // The length argument keeps the 13 characters past the NUL, which a plain C string would cut
    // off. The expected message shows them escaped as \x00, \x01 and \xff.
    std::ofstream(binary) << std::string("w1@0x69 0x\0\x01\xff", 13) << "\n";
    struct Case {
        std::string file;
        std::string says;
    };
    // /dev/zero never yields a newline, so the line-length limit ends the read. /dev/urandom
    // yields endless malformed lines, so the count of bad lines ends it. Without these limits,
    // reading either device would not end.
    const Case cases[] = {
        {"/dev/zero", "/dev/zero: line 1 is longer than 2 MiB, longer than the line of any transfer: this is no trace"},
        {"/dev/urandom", " more malformed lines (reading stopped there: this is no trace)"},
        {dir.path().string(), "'" + dir.path().string() + "' is a directory"},
        {long_word, long_word + ": line 1: byte '7777777777777777777777777777777777777777...' is not a number"},
        {binary, binary + ": line 1: byte '0x\\x00\\x01\\xff' is not a number from 0 to 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            read_trace_file(c.file);
            ADD_FAILURE() << "taken as a trace";
        } catch (const TraceError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
            // However bad the input, the message stays under 1000 characters, so a long word shows
            // only its head.
            EXPECT_LT(what.size(), 1000u);
        }
    }
}

// A trace file's last line needs no newline, and lines split across the reader's chunks read whole.
TEST(TraceReader, AFileReadsAsItsText)
{
    test::TempDir dir;
    std::string text;
    // i % 90 keeps the decimal number between 10 and 99. Written after '0x', each one is a valid
    // two-digit hex byte, for example i = 0 gives 0x10.
    for (int i = 0; i < 4000; ++i)
        text += "w2@0x69 0x03 0x" + std::to_string(10 + i % 90) + "  # " + std::to_string(i) + ".0 ms: ok\n";
    // The last line has neither a newline nor a time, only the outcome and the byte read.
    text += "w1@0x69 0x00 r1@0x69  # ok, read 0xe8";
    const std::string file = (dir.path() / "t.txt").string();
    std::ofstream(file) << text;
    // Reading the file must give exactly the transfers that parsing the same text in one piece
    // gives, line numbers included.
    EXPECT_EQ(read_trace_file(file), parse_trace(text).transfers);
}

}  // namespace
}  // namespace orv7::host
