// DiSEqC tone burst, message and reply: the exact traffic of regs 0xa1..0xab and the delays, for
// every way an exchange can end.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "chip/vx_fe_qz7000_internal.h"
#include "tests/support/chip_fixture.h"

namespace {

using namespace orv7::test;
using Rows = std::vector<Access>;

Rows operator+(Rows a, const Rows& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// n looks at reg 0xa1, each after its sleep (transmission and reply settle).
Rows sleep_then_read(int n, std::uint32_t ms, std::uint8_t a1)
{
    Rows rows;
    for (int i = 0; i < n; ++i)
        rows = rows + Rows{sleep_ms(ms), dr(0xa1, a1)};
    return rows;
}

// n looks at reg 0xa1, each followed by its sleep (waiting for a reply to start).
Rows read_then_sleep(int n, std::uint8_t a1)
{
    Rows rows;
    for (int i = 0; i < n; ++i)
        rows = rows + Rows{dr(0xa1, a1), sleep_ms(10)};
    return rows;
}

// Reg 0xa2 reading 0x00 throughout: output started without envelope, then idle 10.
const Rows k_start = {dr(0xa2, 0x00), dw(0xa2, 0x00)};
const Rows k_end = {dr(0xa2, 0x00), dw(0xa2, 0x80)};

class DiseqcTest : public ChipTest {
protected:
    vx_fe_diseqc_msg message(std::vector<std::uint8_t> bytes, bool reply)
    {
        vx_fe_diseqc_msg m{};
        for (std::size_t i = 0; i < bytes.size() && i < sizeof m.send_data; ++i)
            m.send_data[i] = bytes[i];
        m.send_len = static_cast<std::uint8_t>(bytes.size());
        m.reply_wanted = reply ? 1 : 0;
        return m;
    }
};

// ---- tone burst ----

struct BurstCase {
    const char* name;
    std::uint32_t burst, envelope, idle_mode;
    std::uint8_t a2_start, a1_function, a2_end;
};

// Reg 0xa2 reads 0xff before: starting clears bits 7:6 and sets bit 5 only for envelope 1; the end
// puts the idle pattern into bits 7:6 and keeps bits 5:0. Burst A is function 010, B is 001.
constexpr BurstCase k_bursts[] = {
    {"A", 1, 0, 0, 0x1f, 0x02, 0x9f},
    {"A from any nonzero value", 7, 0, 0, 0x1f, 0x02, 0x9f},
    {"B", 0, 0, 0, 0x1f, 0x01, 0x9f},
    {"A with envelope", 1, 1, 0, 0x3f, 0x02, 0xbf},
    {"B with envelope 2, which is no envelope", 0, 2, 0, 0x1f, 0x01, 0x9f},
    {"A, alternative idle pattern", 1, 0, 1, 0x1f, 0x02, 0xdf},
    {"B with envelope, alternative idle pattern", 0, 1, 1, 0x3f, 0x01, 0xff},
};

TEST_F(DiseqcTest, ToneBurstsSelectTheirFunctionAndIdleAfterwards)
{
    for (const BurstCase& c : k_bursts) {
        SCOPED_TRACE(c.name);
        handle.tone_idle_mode = c.idle_mode;
        bus.clear();
        bus.preset(Dev::dmd, 0xa2, 0xff);
        EXPECT_EQ(vx_fe_dmd_qz7k_DiSEqC_send_tone_burst(h(), c.burst, c.envelope), 0);
        // The function bits read back with bit 6 clear: the burst has ended at the first look.
        const Rows expected = {dr(0xa2, 0xff),          dw(0xa2, c.a2_start), dw(0xa1, c.a1_function), sleep_ms(13),
                               dr(0xa1, c.a1_function), dr(0xa2, c.a2_start), dw(0xa2, c.a2_end)};
        EXPECT_EQ(bus.log(), expected);
    }
}

TEST_F(DiseqcTest, ToneBurstLooksAgainEveryMillisecondUntilItEnds)
{
    bus.script(Dev::dmd, 0xa1, {0x42, 0x42, 0x02});
    EXPECT_EQ(vx_fe_dmd_qz7k_DiSEqC_send_tone_burst(h(), 1, 0), 0);
    const Rows expected = k_start + Rows{dw(0xa1, 0x02), sleep_ms(13), dr(0xa1, 0x42), sleep_ms(1),
                                         dr(0xa1, 0x42), sleep_ms(1),  dr(0xa1, 0x02)} +
                          k_end;
    EXPECT_EQ(bus.log(), expected);
}

TEST_F(DiseqcTest, ToneBurstThatNeverEndsStillReturnsAfterFiveLooks)
{
    bus.set(Dev::dmd, 0xa1, 0x42);
    EXPECT_EQ(vx_fe_dmd_qz7k_DiSEqC_send_tone_burst(h(), 0, 0), 0);
    const Rows expected = k_start + Rows{dw(0xa1, 0x01), sleep_ms(13)} +
                          Rows{dr(0xa1, 0x42), sleep_ms(1),    dr(0xa1, 0x42), sleep_ms(1),    dr(0xa1, 0x42),
                               sleep_ms(1),    dr(0xa1, 0x42), sleep_ms(1),    dr(0xa1, 0x42), sleep_ms(1)} +
                          k_end;
    EXPECT_EQ(bus.log(), expected);
}

// ---- message: loading and starting ----

struct StartCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool reply;
    std::uint32_t envelope;
    std::uint8_t a1_before, a1_start, a2_start;
};

// Reg 0xa1 on start: bits 5:3 = length - 1, bits 2:0 = 111 (message), bit 7 = reply expected, bit 6 = 0;
// whatever bits 7 and 2:0 read before does not matter. Reg 0xa2 reads 0xff before.
const StartCase k_starts[] = {
    {"one byte", {0xe0}, false, 0, 0x00, 0x07, 0x1f},
    {"one byte over a busy register", {0xe0}, false, 0, 0xc7, 0x07, 0x1f},
    {"one byte, reply", {0xe2}, true, 0, 0x00, 0x87, 0x1f},
    {"committed switch", {0xe0, 0x10, 0x38, 0xf3}, false, 1, 0x80, 0x1f, 0x3f},
    {"eight bytes", {0xe0, 0x10, 0x38, 0xf0, 0x01, 0x02, 0x03, 0x04}, false, 0, 0x00, 0x3f, 0x1f},
    {"eight bytes, reply", {0xe2, 0x10, 0x38, 0xf0, 0x01, 0x02, 0x03, 0x04}, true, 2, 0x00, 0xbf, 0x1f},
    // No byte: length - 1 is 0xf8 in eight bits, so bits 7:3 are all set.
    {"nothing to send, reply: collects a slave's reply", {}, true, 0, 0x00, 0xff, 0x1f},
    {"nothing to send, reply, over other function bits", {}, true, 0, 0x04, 0xff, 0x1f},
    {"nothing to send, no reply", {}, false, 0, 0x00, 0x7f, 0x1f},
};

TEST_F(DiseqcTest, MessageBytesAndStartCommand)
{
    for (const StartCase& c : k_starts) {
        SCOPED_TRACE(c.name);
        bus.clear();
        bus.preset(Dev::dmd, 0xa1, c.a1_before);
        bus.preset(Dev::dmd, 0xa2, 0xff);
        vx_fe_diseqc_msg m = message(c.bytes, c.reply);
        m.envelope = c.envelope;
        vx_fe_dmd_qz7k_DiSEqC_send_receive_msg(h(), &m);

        Rows expected = {dr(0xa2, 0xff), dw(0xa2, c.a2_start)};
        for (std::size_t i = 0; i < c.bytes.size(); ++i)
            expected.push_back(dw(static_cast<std::uint8_t>(0xa3 + i), c.bytes[i]));
        expected = expected + Rows{dr(0xa1, c.a1_before), dw(0xa1, c.a1_start)};
        ASSERT_GE(bus.log().size(), expected.size());
        EXPECT_EQ(Rows(bus.log().begin(), bus.log().begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    }
}

TEST_F(DiseqcTest, MoreThanEightBytesIsRefusedWithoutTouchingTheChip)
{
    for (std::uint8_t len : {9, 255}) {
        SCOPED_TRACE(int(len));
        vx_fe_diseqc_msg m{};
        m.send_len = len;
        m.reply_len = 5;
        EXPECT_EQ(vx_fe_dmd_qz7k_DiSEqC_send_receive_msg(h(), &m), -3);
        EXPECT_TRUE(bus.log().empty());
        EXPECT_EQ(m.reply_len, 5);
    }
}

TEST_F(DiseqcTest, MissingRecordIsRefusedWithoutTouchingTheChip)
{
    EXPECT_EQ(vx_fe_dmd_qz7k_DiSEqC_send_receive_msg(h(), nullptr), -3);
    EXPECT_TRUE(bus.log().empty());
}

// ---- message: transmission ----

TEST_F(DiseqcTest, MessageWithoutReplyEndsWhenTheFunctionEnds)
{
    vx_fe_diseqc_msg m = message({0xe0, 0x10, 0x38, 0xf3}, false);
    m.reply_len = 3;
    EXPECT_EQ(vx_fe_dmd_qz7k_DiSEqC_send_receive_msg(h(), &m), 0);
    // Reg 0xa1 reads back the start command, whose bit 6 is clear: ended at the first look.
    const Rows expected = k_start + Rows{dw(0xa3, 0xe0), dw(0xa4, 0x10), dw(0xa5, 0x38), dw(0xa6, 0xf3),
                                         dr(0xa1, 0x00), dw(0xa1, 0x1f), sleep_ms(10),   dr(0xa1, 0x1f)} +
                          k_end;
    EXPECT_EQ(bus.log(), expected);
    EXPECT_EQ(m.reply_len, 0);
}

// The transmission budget is 150 ms in 10 ms looks; a look that sees the end as the budget reaches
// 0 is too late, so the fourteenth look is the last that can succeed.
TEST_F(DiseqcTest, TransmissionEndingOnTheFourteenthLookSucceeds)
{
    std::vector<std::uint8_t> a1(1 + 13, 0x47);
    a1.front() = 0x00;   // read before the start
    a1.push_back(0x07);  // look 14: ended
    bus.script(Dev::dmd, 0xa1, a1);
    vx_fe_diseqc_msg m = message({0xe0}, false);
    EXPECT_EQ(vx_fe_dmd_qz7k_DiSEqC_send_receive_msg(h(), &m), 0);
    const Rows expected = k_start + Rows{dw(0xa3, 0xe0), dr(0xa1, 0x00), dw(0xa1, 0x07)} +
                          sleep_then_read(13, 10, 0x47) + sleep_then_read(1, 10, 0x07) + k_end;
    EXPECT_EQ(bus.log(), expected);
}

TEST_F(DiseqcTest, TransmissionEndingOnTheFifteenthLookTimesOut)
{
    std::vector<std::uint8_t> a1(1 + 14, 0x47);
    a1.front() = 0x00;
    a1.push_back(0x07);  // look 15: ended, but the budget is spent
    bus.script(Dev::dmd, 0xa1, a1);
    vx_fe_diseqc_msg m = message({0xe0}, false);
    EXPECT_EQ(vx_fe_dmd_qz7k_DiSEqC_send_receive_msg(h(), &m), -12);
    // The time-out stops the function: bit 6 set, bit 7 clear.
    const Rows expected = k_start + Rows{dw(0xa3, 0xe0), dr(0xa1, 0x00), dw(0xa1, 0x07)} +
                          sleep_then_read(14, 10, 0x47) + sleep_then_read(1, 10, 0x07) +
                          Rows{dr(0xa1, 0x07), dw(0xa1, 0x47)} + k_end;
    EXPECT_EQ(bus.log(), expected);
}

TEST_F(DiseqcTest, TransmissionThatNeverEndsIdlesTheAlternativePattern)
{
    handle.tone_idle_mode = 1;
    bus.script(Dev::dmd, 0xa1, {0x00, 0xc7});
    vx_fe_diseqc_msg m = message({0xe2}, true);
    m.reply_len = 4;  // left from an earlier exchange
    EXPECT_EQ(vx_fe_dmd_qz7k_DiSEqC_send_receive_msg(h(), &m), -12);
    const Rows expected = k_start + Rows{dw(0xa3, 0xe2), dr(0xa1, 0x00), dw(0xa1, 0x87)} +
                          sleep_then_read(15, 10, 0xc7) + Rows{dr(0xa1, 0xc7), dw(0xa1, 0x47)} +
                          Rows{dr(0xa2, 0x00), dw(0xa2, 0xc0)};
    EXPECT_EQ(bus.log(), expected);
    EXPECT_EQ(m.reply_len, 0);
}

// ---- message: reply ----

// Reg 0xa1 while a reply comes in: bit 7 still set, bits 5:3 the bytes received so far.
constexpr std::uint8_t received(std::uint8_t n) { return static_cast<std::uint8_t>(0x80 | (n << 3)); }

class DiseqcReply : public DiseqcTest {
protected:
    // Collects a slave's reply (nothing to send) with reg 0xa1 reading: 0x00 before the start,
    // then 0x80 (transmission ended), then the given values.
    int collect(std::vector<std::uint8_t> a1)
    {
        a1.insert(a1.begin(), {0x00, 0x80});
        bus.script(Dev::dmd, 0xa1, a1);
        for (std::uint8_t i = 0; i < 8; ++i)
            bus.preset(Dev::dmd, static_cast<std::uint8_t>(0xa3 + i), static_cast<std::uint8_t>(0xe4 + i));
        m = message({}, true);
        return vx_fe_dmd_qz7k_DiSEqC_send_receive_msg(h(), &m);
    }

    // Traffic up to the first reply-start look.
    const Rows started = k_start + Rows{dr(0xa1, 0x00), dw(0xa1, 0xff), sleep_ms(10), dr(0xa1, 0x80)};

    // Traffic after a reply of n bytes settled with reg 0xa1 reading a1, reg 0xab reading flags.
    static Rows fetched(std::uint8_t n, std::uint8_t a1, std::uint8_t flags)
    {
        Rows rows = {dw(0xa1, 0x40)};
        for (std::uint8_t i = 0; i < n; ++i)
            rows.push_back(dr(static_cast<std::uint8_t>(0xa3 + i), static_cast<std::uint8_t>(0xe4 + i)));
        return rows + Rows{dr(0xab, flags), dr(0xa1, a1), dw(0xa1, static_cast<std::uint8_t>((a1 & 0x7f) | 0x40))} +
               k_end;
    }

    vx_fe_diseqc_msg m{};
};

TEST_F(DiseqcReply, CountThatReadsThreeTwiceDeliversThreeBytes)
{
    EXPECT_EQ(collect({received(3), received(3)}), 0);
    const Rows expected =
        started + Rows{dr(0xa1, received(3)), sleep_ms(15), dr(0xa1, received(3))} + fetched(3, received(3), 0x00);
    EXPECT_EQ(bus.log(), expected);
    ASSERT_EQ(m.reply_len, 3);
    EXPECT_EQ(m.reply_data[0], 0xe4);
    EXPECT_EQ(m.reply_data[1], 0xe5);
    EXPECT_EQ(m.reply_data[2], 0xe6);
}

TEST_F(DiseqcReply, CountOfSevenStopsWaitingAtOnce)
{
    EXPECT_EQ(collect({received(2), received(7)}), 0);
    const Rows expected =
        started + Rows{dr(0xa1, received(2)), sleep_ms(15), dr(0xa1, received(7))} + fetched(7, received(7), 0x00);
    EXPECT_EQ(bus.log(), expected);
    EXPECT_EQ(m.reply_len, 7);
    EXPECT_EQ(m.reply_data[6], 0xea);
}

// The reply may start on any of seventeen looks, 10 ms apart.
TEST_F(DiseqcReply, ReplyStartingOnTheSeventeenthLookIsRead)
{
    std::vector<std::uint8_t> a1(16, received(0));
    a1.insert(a1.end(), {received(1), received(1)});
    EXPECT_EQ(collect(a1), 0);
    const Rows expected = started + read_then_sleep(16, received(0)) +
                          Rows{dr(0xa1, received(1)), sleep_ms(15), dr(0xa1, received(1))} +
                          fetched(1, received(1), 0x00);
    EXPECT_EQ(bus.log(), expected);
    EXPECT_EQ(m.reply_len, 1);
}

TEST_F(DiseqcReply, NoReplyWithinSeventeenLooksTimesOut)
{
    EXPECT_EQ(collect({received(0)}), -12);
    const Rows expected = started + read_then_sleep(17, received(0)) + Rows{dr(0xa1, 0x80), dw(0xa1, 0x40)} + k_end;
    EXPECT_EQ(bus.log(), expected);
    EXPECT_EQ(m.reply_len, 0);
}

// The settle budget is 150 ms in 15 ms looks: ten looks at most, and a count that settles only on
// the tenth has settled as the budget ran out.
TEST_F(DiseqcReply, CountSettlingOnTheNinthLookIsRead)
{
    const std::vector<std::uint8_t> counts = {2, 3, 4, 5, 6, 1, 2, 3, 3};
    std::vector<std::uint8_t> a1 = {received(1)};
    Rows settle;
    for (std::uint8_t n : counts) {
        a1.push_back(received(n));
        settle = settle + sleep_then_read(1, 15, received(n));
    }
    EXPECT_EQ(collect(a1), 0);
    const Rows expected = started + Rows{dr(0xa1, received(1))} + settle + fetched(3, received(3), 0x00);
    EXPECT_EQ(bus.log(), expected);
    EXPECT_EQ(m.reply_len, 3);
}

TEST_F(DiseqcReply, CountSettlingOnlyOnTheTenthLookTimesOut)
{
    const std::vector<std::uint8_t> counts = {2, 3, 4, 5, 6, 1, 2, 3, 4, 4};
    std::vector<std::uint8_t> a1 = {received(1)};
    Rows settle;
    for (std::uint8_t n : counts) {
        a1.push_back(received(n));
        settle = settle + sleep_then_read(1, 15, received(n));
    }
    EXPECT_EQ(collect(a1), -12);
    const Rows expected =
        started + Rows{dr(0xa1, received(1))} + settle + Rows{dr(0xa1, received(4)), dw(0xa1, 0x60)} + k_end;
    EXPECT_EQ(bus.log(), expected);
    EXPECT_EQ(m.reply_len, 0);
}

struct FlagCase {
    std::uint8_t count, flags;
    int result;
};

// Bit i of reg 0xab flags reply byte i; flags of bytes not received do not count.
constexpr FlagCase k_flags[] = {
    {2, 0x04, 0}, {2, 0x02, -13}, {2, 0x01, -13}, {3, 0x04, -13}, {1, 0xfe, 0}, {7, 0x80, 0}, {7, 0x40, -13},
};

TEST_F(DiseqcReply, FlaggedBytesFailTheReplyButAreDelivered)
{
    for (const FlagCase& c : k_flags) {
        SCOPED_TRACE(::testing::Message() << int(c.count) << " bytes, flags " << int(c.flags));
        bus.clear();
        bus.preset(Dev::dmd, 0xab, c.flags);
        bus.preset(Dev::dmd, 0xa2, 0x00);
        EXPECT_EQ(collect({received(c.count), received(c.count)}), c.result);
        const Rows expected = started + Rows{dr(0xa1, received(c.count)), sleep_ms(15), dr(0xa1, received(c.count))} +
                              fetched(c.count, received(c.count), c.flags);
        EXPECT_EQ(bus.log(), expected);
        ASSERT_EQ(m.reply_len, c.count);
        EXPECT_EQ(m.reply_data[0], 0xe4);
        EXPECT_EQ(m.reply_data[c.count - 1], 0xe4 + c.count - 1);
    }
}

TEST_F(DiseqcReply, ReplyAfterAMessageUsesTheEnvelopeAndIdlesAfterwards)
{
    handle.tone_idle_mode = 1;
    bus.script(Dev::dmd, 0xa1, {0x00, 0x87, received(1), received(1)});
    bus.set(Dev::dmd, 0xa3, 0xe4);  // the received byte replaces the first one sent
    m = message({0xe2, 0x10, 0x00}, true);
    m.envelope = 1;
    EXPECT_EQ(vx_fe_dmd_qz7k_DiSEqC_send_receive_msg(h(), &m), 0);
    const Rows expected =
        Rows{dr(0xa2, 0x00),        dw(0xa2, 0x20),        dw(0xa3, 0xe2), dw(0xa4, 0x10), dw(0xa5, 0x00),
             dr(0xa1, 0x00),        dw(0xa1, 0x97),        sleep_ms(10),   dr(0xa1, 0x87), dr(0xa1, received(1)),
             sleep_ms(15),          dr(0xa1, received(1)), dw(0xa1, 0x40), dr(0xa3, 0xe4), dr(0xab, 0x00),
             dr(0xa1, received(1)), dw(0xa1, 0x48),        dr(0xa2, 0x20), dw(0xa2, 0xe0)};
    EXPECT_EQ(bus.log(), expected);
    EXPECT_EQ(m.reply_len, 1);
    EXPECT_EQ(m.reply_data[0], 0xe4);
}

// ---- a failing bus ----

// A message whose bytes or start command did not reach the chip was never sent, and a reply whose
// count, bytes or flags could not be read was never received: both fail with the bus error, hand back
// no reply bytes and leave the output idle.
TEST_F(DiseqcReply, ABusFailureFailsTheExchangeAndHandsBackNothing)
{
    struct Case {
        const char* name;
        std::function<void()> fail;
        bool sent;  // the start command reached reg 0xa1, and its end was waited for
    };
    const Case cases[] = {
        {"a message byte not written", [&] { bus.fail(Op::write, Dev::dmd, 0xa4, 1); }, false},
        {"the start command not written", [&] { bus.fail(Op::write, Dev::dmd, 0xa1, 1); }, false},
        // Reg 0xa1 is read for the start, the end of transmission and the reply's start; the fourth
        // read is the first settle look.
        {"a settle look not read",
         [&] { bus.after(Op::read, Dev::dmd, 0xa1, 3, [&] { bus.fail(Op::read, Dev::dmd, 0xa1, 1); }); }, true},
        {"a reply byte not read", [&] { bus.fail(Op::read, Dev::dmd, 0xa4, 1); }, true},
        {"the flags not read", [&] { bus.fail(Op::read, Dev::dmd, 0xab, 1); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bus.clear();
        bus.preset(Dev::dmd, 0xa2, 0x00);
        bus.script(Dev::dmd, 0xa1, {0x00, 0x80, received(2), received(2)});
        for (std::uint8_t i = 0; i < 8; ++i)
            bus.preset(Dev::dmd, static_cast<std::uint8_t>(0xa3 + i), static_cast<std::uint8_t>(0xe4 + i));
        c.fail();
        m = message({0xe2, 0x10, 0x14}, true);
        EXPECT_EQ(vx_fe_dmd_qz7k_DiSEqC_send_receive_msg(h(), &m), VX_FE_ERR_BUS);
        EXPECT_EQ(m.reply_len, 0);
        const Rows writes = bus.writes();
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back(), dw(0xa2, 0x80));  // the output idle
        const bool waited =
            std::any_of(bus.log().begin(), bus.log().end(), [](const Access& a) { return a.op == Op::sleep; });
        EXPECT_EQ(waited, c.sent) << "a message not sent is not waited for";
    }
}

// A look at reg 0xa1 that cannot be read sees no end of the transmission: a message whose end was never
// seen times out instead of being reported sent (and a reply is not looked for while it still runs).
TEST_F(DiseqcTest, UnreadLooksAreNoEndOfTheTransmission)
{
    bus.preset(Dev::dmd, 0xa1, 0x00);
    bus.after(Op::read, Dev::dmd, 0xa1, 1, [&] { bus.fail(Op::read, Dev::dmd, 0xa1); });
    vx_fe_diseqc_msg m = message({0xe0, 0x10, 0x38, 0xf0}, false);
    EXPECT_EQ(vx_fe_dmd_qz7k_DiSEqC_send_receive_msg(h(), &m), VX_FE_ERR_TIMEOUT);
    EXPECT_EQ(bus.writes().back(), dw(0xa2, 0x80));
}

}  // namespace
