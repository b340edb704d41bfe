#include <gtest/gtest.h>

#include "tests/support/scan_fixture.h"

namespace {

using namespace orv7::test;

// One carrier asked for (reg 0x9a = 0x20) and its four bytes read from reg 0x9b.
std::vector<Access> carrier_reads(const ReportedCarrier& c)
{
    const auto b = report_bytes({c});
    return {dw(0x9a, 0x20), dr(0x9b, b[0]), dr(0x9b, b[1]), dr(0x9b, b[2]), dr(0x9b, b[3])};
}

class BsList : public ScanTest {
protected:
    BsList() { handle.spectrum_invert = 0; }

    // One reported carrier at the look's position with the rate word 0x200: rate = 512 x M / 512 = M,
    // so the master clock sets the reported rate exactly (and the zero offset ignores it).
    int deal_rate(std::uint32_t freq_khz, std::uint32_t rate_ksps, std::uint8_t pass)
    {
        handle.mclk_khz = rate_ksps;
        report({{0, 0x200}});
        return _vx_fe_dmd_qz7k_bs_compare_deal_TP(&handle, &info, freq_khz, pass);
    }
    void scan_of(std::uint8_t passes) { handle.bs_pass_count = passes; }
};

// ---- one reported carrier ----

// Offsets in units of 96000 / 512 = 187 kHz (truncated), 10-bit two's complement; rates
// s x 96000 / 512 less 400; nothing below 945000 kHz, no rate outside 2001..58000.
TEST_F(BsList, ReportDecodingAtItsBounds)
{
    const struct {
        const char* what;
        std::uint32_t mclk, f;
        std::int32_t offset_word;
        std::uint32_t rate_word;
        bool kept;
        std::uint32_t freq;
        std::uint16_t rate;
    } cases[] = {
        {"offset 0x3ff is -1", 96000, 1000000, 0x3ff, 0x100, true, 999813, 47600},
        {"offset 0x1ff is +511", 96000, 1000000, 0x1ff, 0x100, true, 1095557, 47600},
        {"offset 0x200 is -512: 904256 is below the band", 96000, 1000000, 0x200, 0x100, false, 0, 0},
        {"945000 kept", 96000, 945000, 0, 0x100, true, 945000, 47600},
        {"944999 dropped", 96000, 944999, 0, 0x100, false, 0, 0},
        {"2000 dropped", 2000, 1000000, 0, 0x200, false, 0, 0},
        {"2001 kept as 1601", 2001, 1000000, 0, 0x200, true, 1000000, 1601},
        {"58000 kept as 53000", 58000, 1000000, 0, 0x200, true, 1000000, 53000},
        {"58001 dropped", 58001, 1000000, 0, 0x200, false, 0, 0},
        {"rate word 0x3ff at 96000: 191812 dropped", 96000, 1000000, 0, 0x3ff, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scan_of(1);
        handle.bs_tp_count = 0;
        handle.mclk_khz = c.mclk;
        bus.clear();
        report({{c.offset_word, c.rate_word}});
        EXPECT_EQ(_vx_fe_dmd_qz7k_bs_compare_deal_TP(&handle, &info, c.f, 0), 0);
        EXPECT_EQ(bus.log(), carrier_reads({c.offset_word, c.rate_word}));
        ASSERT_EQ(handle.bs_tp_count, c.kept ? 1 : 0);
        if (c.kept) {
            EXPECT_EQ(list[0], tp(c.freq, c.rate, k_auto));
        }
    }
}

TEST_F(BsList, PassFilters)
{
    const struct {
        std::uint32_t rate;
        std::uint8_t pass, passes;
        int stored;  // -1: dropped
    } cases[] = {
        {9999, 0, 2, -1},     {10000, 0, 2, 9600},  {9999, 1, 2, 9599},   {9999, 0, 1, 9599}, {9999, 0, 3, -1},
        {15000, 2, 3, 14600}, {15001, 2, 3, -1},    {15001, 1, 3, 14601}, {15001, 2, 2, -1},  {53000, 0, 1, 52600},
        {53001, 0, 1, 53000}, {53400, 1, 2, 53000}, {9999, 2, 3, 9599},   {2001, 3, 4, 1601},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " kSym/s in pass " << int(c.pass) << " of " << int(c.passes));
        scan_of(c.passes);
        handle.bs_tp_count = 0;
        handle.bs_cursor = 0;
        EXPECT_EQ(deal_rate(1200000, c.rate, c.pass), 0);
        ASSERT_EQ(handle.bs_tp_count, c.stored < 0 ? 0 : 1);
        if (c.stored >= 0) {
            EXPECT_EQ(list[0], tp(1200000, static_cast<std::uint16_t>(c.stored), k_auto));
        }
    }
}

// A single-pass scan keeps the report order; an inverted spectrum sorts every candidate by frequency.
TEST_F(BsList, FirstPassAppendsUnlessTheSpectrumIsInverted)
{
    for (const std::uint32_t invert : {0u, 1u}) {
        SCOPED_TRACE(invert);
        scan_of(1);
        handle.spectrum_invert = invert;
        handle.bs_tp_count = 0;
        for (const std::uint32_t f : {1300000u, 1100000u, 1200000u})
            deal_rate(f, 10400, 0);
        const std::vector<std::uint32_t> order = invert ? std::vector<std::uint32_t>{1100000, 1200000, 1300000}
                                                        : std::vector<std::uint32_t>{1300000, 1100000, 1200000};
        ASSERT_EQ(handle.bs_tp_count, 3);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(list[i], tp(order[i], 10000, k_auto));
    }
}

// ---- the merge of a later pass ----

// One record at 1200000 kHz; a carrier d kHz above it with stored rate R. Against a record not
// verified (here failed): rates within the rate tolerance and centres within the frequency tolerance.
// Against a verified one: overlap (e.rate/2 + R/2 - d) at least R/q and d at most D.
TEST_F(BsList, MergeToleranceTable)
{
    const struct {
        std::uint32_t mode;
        std::uint16_t record_rate;
        std::uint32_t rate;  // R
        std::uint32_t distance;
        bool duplicate;
    } cases[] = {
        // up to 3000: 100 / 500
        {k_failed, 3100, 3000, 500, true},
        {k_failed, 3101, 3000, 0, false},
        {k_failed, 3000, 3000, 501, false},
        // 3001..5000: 200 / 500
        {k_failed, 3201, 3001, 500, true},
        {k_failed, 3202, 3001, 0, false},
        // 5001..6000 and 6001..10000: 200 / 500
        {k_failed, 5201, 5001, 500, true},
        {k_failed, 5001, 5001, 501, false},
        {k_failed, 6201, 6001, 0, true},
        {k_failed, 6202, 6001, 0, false},
        // 10001..25000: 250 / 800
        {k_failed, 10251, 10001, 800, true},
        {k_failed, 10252, 10001, 0, false},
        {k_failed, 10001, 10001, 801, false},
        // 25001 up: 400 / 1000
        {k_failed, 25401, 25001, 1000, true},
        {k_failed, 25402, 25001, 0, false},
        {k_failed, 25001, 25001, 1001, false},
        // verified, up to 3000: D 1000, q 3 (overlap at least 1000)
        {k_s2, 3000, 3000, 1000, true},
        {k_s2, 3000, 3000, 1001, false},
        {k_s2, 1000, 3000, 1000, true},  // overlap 500 + 1500 - 1000 = 1000
        {k_s2, 998, 3000, 1000, false},  // overlap 999
        // 3001..5000: D 2000; 5001..6000: D 3000 (q 3)
        {k_s, 5000, 5000, 2000, true},
        {k_s, 5000, 5000, 2001, false},
        {k_s, 6000, 6000, 3000, true},
        {k_s, 6000, 6000, 3001, false},
        // 6001..10000: D 3000, q 2 (overlap at least 5000 at R 10000)
        {k_s2, 10000, 10000, 3000, true},
        {k_s2, 10000, 10000, 3001, false},
        {k_s2, 6000, 10000, 3000, true},  // overlap 3000 + 5000 - 3000 = 5000
        {k_s2, 5998, 10000, 3000, false},
        // 10001..25000: D 4000, q 2: overlap 20000 - 3500 = 16500 >= 10000
        {k_s2, 20000, 20000, 3500, true},
        {k_s2, 20000, 20000, 4000, true},
        {k_s2, 20000, 20000, 4001, false},
        {k_s2, 20000, 20000, 4500, false},
        // 25001 up: D 7000, q 2
        {k_s2, 30000, 30000, 7000, true},
        {k_s2, 30000, 30000, 7001, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << c.mode << std::dec << ", record " << c.record_rate
                                        << ", R " << c.rate << ", " << c.distance << " kHz");
        scan_of(2);
        given({tp(1200000, c.record_rate, c.mode)});
        handle.bs_cursor = 0;
        handle.bs_cursor_end = 0;
        EXPECT_EQ(deal_rate(1200000 + c.distance, c.rate + 400, 1), 0);
        EXPECT_EQ(handle.bs_tp_count, c.duplicate ? 1 : 2);
        EXPECT_EQ(handle.bs_cursor_freq_khz, 1200000u);
    }
}

// In a later pass the list is in frequency order: a carrier goes below the first record wholly above
// it, the cursor walks up from where the previous carrier of the report went, over the candidates this
// pass has added, and is found again by frequency after an insertion.
TEST_F(BsList, InsertionAndCursor)
{
    scan_of(2);
    given({tp(1100000, 27500, k_s2), tp(1300000, 27500, k_s)});
    handle.bs_cursor = 0;
    handle.bs_cursor_end = 0;

    // Passes A (not above, not the same), moves to B (lower edge 1286250 >= 1205000): below B, after A.
    deal_rate(1200000, 10400, 1);
    EXPECT_EQ(in_use(), (std::vector<vx_fe_bs_tp>{tp(1100000, 27500, k_s2), tp(1200000, 10000, k_auto),
                                                  tp(1300000, 27500, k_s)}));
    EXPECT_EQ(handle.bs_cursor, 0);
    EXPECT_EQ(handle.bs_cursor_freq_khz, 1100000u);

    // From A the cursor skips the new candidate to B, goes below B, back on the candidate at 1200000.
    deal_rate(1250000, 10400, 1);
    EXPECT_EQ(in_use(), (std::vector<vx_fe_bs_tp>{tp(1100000, 27500, k_s2), tp(1200000, 10000, k_auto),
                                                  tp(1250000, 10000, k_auto), tp(1300000, 27500, k_s)}));
    EXPECT_EQ(handle.bs_cursor, 1);
    EXPECT_EQ(handle.bs_cursor_freq_khz, 1200000u);

    // Nothing above: the cursor runs off the end, stays on B, and the carrier is appended.
    deal_rate(1400000, 10400, 1);
    EXPECT_EQ(handle.bs_tp_count, 5);
    EXPECT_EQ(list[4], tp(1400000, 10000, k_auto));
    EXPECT_EQ(handle.bs_cursor, 3);
    EXPECT_EQ(handle.bs_cursor_end, 1u);
    EXPECT_EQ(handle.bs_cursor_freq_khz, 1300000u);
}

// Once the cursor has run off the end in a report, a later carrier of it is appended from the cursor
// instead of walking on.
TEST_F(BsList, AfterTheEndTheCursorStays)
{
    for (const std::uint32_t end_seen : {0u, 1u}) {
        SCOPED_TRACE(end_seen);
        scan_of(2);
        given({tp(1100000, 27500, k_s2), tp(1300000, 27500, k_s)});
        handle.bs_cursor = 0;
        handle.bs_cursor_end = end_seen;
        deal_rate(1350000, 10400, 1);
        EXPECT_EQ(handle.bs_tp_count, 3);
        EXPECT_EQ(list[2], tp(1350000, 10000, k_auto));
        EXPECT_EQ(handle.bs_cursor, end_seen ? 0 : 1);
        EXPECT_EQ(handle.bs_cursor_freq_khz, end_seen ? 1100000u : 1300000u);
    }
}

TEST_F(BsList, AnAbortDropsTheCarrierBeingMerged)
{
    scan_of(2);
    given({tp(1100000, 27500, k_s2), tp(1300000, 27500, k_s)});
    handle.bs_cursor = 1;
    abort_scan();
    EXPECT_EQ(deal_rate(1200000, 10400, 1), 0);
    EXPECT_EQ(handle.bs_tp_count, 2);
    EXPECT_EQ(handle.bs_cursor_freq_khz, 1300000u);
}

// ---- storing ----

// Through a single-cable router a sighting within 999 kHz and 999 kSym/s of a record refreshes it: a
// candidate takes the new frequency and the larger rate, a failed record revives only for a larger
// rate, a verified one stays.
TEST_F(BsList, SingleCableMerge)
{
    const struct {
        const char* what;
        vx_fe_bs_tp record;
        std::uint32_t freq;
        std::uint32_t rate;
        std::uint16_t count;
        vx_fe_bs_tp after;
    } cases[] = {
        {"candidate, wider", tp(1200000, 10000, k_auto), 1200999, 10999, 1, tp(1200999, 10999, k_auto)},
        {"candidate, narrower", tp(1200000, 10000, k_auto), 1199001, 9001, 1, tp(1199001, 10000, k_auto)},
        {"failed, wider: revived", tp(1200000, 10000, k_failed), 1200999, 10999, 1, tp(1200999, 10999, k_auto)},
        {"failed, narrower", tp(1200000, 10000, k_failed), 1200999, 9001, 1, tp(1200000, 10000, k_failed)},
        {"verified", tp(1200000, 10000, k_s2, 6), 1200999, 10999, 1, tp(1200000, 10000, k_s2, 6)},
        {"1000 kHz away", tp(1200000, 10000, k_auto), 1201000, 10000, 2, tp(1200000, 10000, k_auto)},
        {"1000 kSym/s apart: stored below", tp(1200000, 10000, k_auto), 1200000, 11000, 2, tp(1200000, 11000, k_auto)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scan_of(1);
        handle.unicable_enabled = 1;
        handle.spectrum_invert = 1;
        given({c.record});
        handle.bs_tp_count = 2;  // counting the new record
        EXPECT_EQ(_vx_fe_dmd_qz7k_bs_save_scanned_TP(&handle, &info, c.freq, c.rate, 0), 0);
        EXPECT_EQ(handle.bs_tp_count, c.count);
        EXPECT_EQ(list[0], c.after);
    }
}

// A full list drops the carrier with -10 and keeps its count, also when the count is the largest a
// 16-bit count holds; no record outside the caller's list is ever written.
TEST_F(BsList, AFullListDropsAndNeverWritesOutside)
{
    const struct {
        const char* what;
        std::uint16_t capacity;
        std::uint8_t pass, passes;
        std::uint32_t invert;
    } cases[] = {
        {"append", 3, 0, 1, 0},
        {"ordered store", 3, 0, 1, 1},
        {"merge", 3, 1, 2, 0},
        {"65535, append", 65535, 0, 1, 0},
        {"65535, ordered store", 65535, 0, 1, 1},
        {"65535, merge", 65535, 1, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const vx_fe_bs_tp guard = tp(0xdeadbeef, 0xbeef, 0xdead, 0xbeef);
        std::vector<vx_fe_bs_tp> memory(c.capacity + 2u, tp(1000000, 27500, k_s2));
        memory.front() = guard;
        memory.back() = guard;
        info.tp_list = memory.data() + 1;
        info.tp_capacity = c.capacity;
        handle.bs_tp_count = c.capacity;
        handle.bs_cursor = 0;
        handle.bs_cursor_end = 0;
        handle.spectrum_invert = c.invert;
        scan_of(c.passes);
        EXPECT_EQ(deal_rate(2000000, 10400, c.pass), -10);
        EXPECT_EQ(handle.bs_tp_count, c.capacity);
        EXPECT_EQ(memory.front(), guard);
        EXPECT_EQ(memory.back(), guard);
        EXPECT_EQ(memory[c.capacity], tp(1000000, 27500, k_s2));
    }
}

// A store with nothing counted for the new record has no room to write in.
TEST_F(BsList, StoringWithoutACountedRecordWritesNothing)
{
    scan_of(1);
    handle.bs_tp_count = 0;
    const vx_fe_bs_tp before = list[0];
    EXPECT_EQ(_vx_fe_dmd_qz7k_bs_save_scanned_TP(&handle, &info, 1200000, 27500, 0), -10);
    EXPECT_EQ(handle.bs_tp_count, 0);
    EXPECT_EQ(list[0], before);
}

// ---- compaction ----

TEST_F(BsList, FailedRecordsMoveBehind)
{
    given({tp(1000000, 1000, k_s2, 4), tp(1100000, 1100, k_failed), tp(1200000, 1200, k_failed),
           tp(1300000, 1300, k_s, 7), tp(1400000, 1400, k_auto), tp(1500000, 1500, k_failed),
           tp(1600000, 1600, k_s2, 9)});
    EXPECT_EQ(_vx_fe_dmd_qz7k_bs_remove_unlocked_TP(&handle, &info, 9999000), 0);
    EXPECT_EQ(handle.bs_tp_count, 7);
    // Each record that is not failed trades places with the first failed record of the run before it.
    EXPECT_EQ(in_use(), (std::vector<vx_fe_bs_tp>{tp(1000000, 1000, k_s2, 4), tp(1300000, 1300, k_s, 7),
                                                  tp(1400000, 1400, k_auto), tp(1600000, 1600, k_s2, 9),
                                                  tp(1200000, 1200, k_failed), tp(1500000, 1500, k_failed),
                                                  tp(1100000, 1100, k_failed)}));
}

// Only the leading records below the limit take part.
TEST_F(BsList, CompactionStopsAtTheLimit)
{
    const std::vector<vx_fe_bs_tp> records = {tp(1000000, 1000, k_s2), tp(1100000, 1100, k_failed),
                                              tp(1600000, 1600, k_s2), tp(1200000, 1200, k_s)};
    given(records);
    _vx_fe_dmd_qz7k_bs_remove_unlocked_TP(&handle, &info, 1500000);
    EXPECT_EQ(in_use(), records);
}

// ---- the report of one look ----

std::vector<Access> ready_then_report(std::uint8_t count)
{
    return {dr(0x0d, 0x01), sleep_ms(50), dw(0x9a, 0x80), dr(0x9a, count), sleep_ms(10), dr(0x9a, count)};
}

TEST_F(BsList, IntakeReadsEachCarrierOfAReadyReport)
{
    scan_of(1);
    handle.mclk_khz = 96000;
    handle.bs_cursor = 5;
    handle.bs_cursor_end = 1;
    bus.set(Dev::dmd, 0x0d, 0x01);
    bus.script(Dev::dmd, 0x9a, {0x82, 0x82, 0x02});  // busy twice, then two carriers
    report({{0, 0x100}, {0x10, 0x100}});
    EXPECT_EQ(_vx_fe_dmd_qz7k_bs_process_scanned_TP(&handle, &info, 1000000, 0), 0);
    const std::vector<Access> expected =
        rows({{dr(0x0d, 0x01), sleep_ms(50), dw(0x9a, 0x80), dr(0x9a, 0x82), sleep_ms(10), dr(0x9a, 0x82), sleep_ms(10),
               dr(0x9a, 0x02), sleep_ms(10), dr(0x9a, 0x02)},
              carrier_reads({0, 0x100}),
              carrier_reads({0x10, 0x100})});
    EXPECT_EQ(bus.log(), expected);
    EXPECT_EQ(in_use(), (std::vector<vx_fe_bs_tp>{tp(1000000, 47600, k_auto), tp(1002992, 47600, k_auto)}));
    EXPECT_EQ(handle.bs_cursor, 0);
    EXPECT_EQ(handle.bs_cursor_end, 0u);
}

// The ready bit is read ten times, 50 ms apart; seen only on the tenth read, or never, the request is
// skipped and the count read as it stands.
TEST_F(BsList, IntakeReadsTheCountWhenNeverReady)
{
    for (const std::uint8_t tenth : {std::uint8_t{0x00}, std::uint8_t{0x01}}) {
        SCOPED_TRACE(int(tenth));
        bus.clear();
        std::vector<std::uint8_t> status(9, 0x00);
        status.push_back(tenth);
        bus.script(Dev::dmd, 0x0d, status);
        bus.set(Dev::dmd, 0x9a, 0x00);
        _vx_fe_dmd_qz7k_bs_process_scanned_TP(&handle, &info, 1000000, 0);
        std::vector<Access> expected;
        for (int i = 0; i < 10; ++i)
            append(expected, {dr(0x0d, i == 9 ? tenth : 0x00), sleep_ms(50)});
        expected.push_back(dr(0x9a, 0x00));
        EXPECT_EQ(bus.log(), expected);
    }
}

// A report that stays busy for 50 reads is given up; the carrier offset is moved (0x5f = 0x00, 0x5e =
// 0x70) and the whole wait tried once more; then the count is read as it stands.
TEST_F(BsList, IntakeRetriesABusyReportOnce)
{
    bus.set(Dev::dmd, 0x0d, 0x01);
    bus.set(Dev::dmd, 0x9a, 0x80);
    _vx_fe_dmd_qz7k_bs_process_scanned_TP(&handle, &info, 1000000, 0);
    std::vector<Access> wait = {dr(0x0d, 0x01), sleep_ms(50), dw(0x9a, 0x80)};
    for (int i = 0; i < 50; ++i)
        append(wait, {dr(0x9a, 0x80), sleep_ms(10)});
    const std::vector<Access> expected = rows({wait, {dw(0x5f, 0x00), dw(0x5e, 0x70)}, wait, {dr(0x9a, 0x80)}});
    EXPECT_EQ(bus.log(), expected);
    EXPECT_EQ(handle.bs_tp_count, 0);
}

// The abort request cuts each wait short (the ready wait goes on to the request, the busy wait gives
// up, the retry still runs) and stops the intake before the next carrier.
TEST_F(BsList, IntakeAbortCheckPoints)
{
    scan_of(1);
    handle.mclk_khz = 96000;

    SCOPED_TRACE("ready wait");
    bus.set(Dev::dmd, 0x0d, 0x00);
    bus.set(Dev::dmd, 0x9a, 0x03);
    abort_scan();
    _vx_fe_dmd_qz7k_bs_process_scanned_TP(&handle, &info, 1000000, 0);
    EXPECT_EQ(bus.log(), (std::vector<Access>{dr(0x0d, 0x00), sleep_ms(50), dw(0x9a, 0x80), dr(0x9a, 0x03),
                                              sleep_ms(10), dr(0x9a, 0x03)}));
    EXPECT_EQ(handle.bs_tp_count, 0);

    SCOPED_TRACE("busy wait");
    bus.clear();
    bus.set(Dev::dmd, 0x0d, 0x01);
    bus.set(Dev::dmd, 0x9a, 0x83);
    _vx_fe_dmd_qz7k_bs_process_scanned_TP(&handle, &info, 1000000, 0);
    const std::vector<Access> wait = {dr(0x0d, 0x01), sleep_ms(50), dw(0x9a, 0x80), dr(0x9a, 0x83), sleep_ms(10)};
    EXPECT_EQ(bus.log(), rows({wait, {dw(0x5f, 0x00), dw(0x5e, 0x70)}, wait, {dr(0x9a, 0x83)}}));
    EXPECT_EQ(handle.bs_tp_count, 0);

    SCOPED_TRACE("between carriers");
    vx_fe_dmd_qz7k_blindscan_abort(&handle, 0);
    bus.clear();
    bus.set(Dev::dmd, 0x9a, 0x03);
    report({{0, 0x100}, {0x10, 0x100}, {0x20, 0x100}});
    bus.after(Op::read, Dev::dmd, 0x9b, 4, [this] { abort_scan(); });
    _vx_fe_dmd_qz7k_bs_process_scanned_TP(&handle, &info, 1000000, 0);
    EXPECT_EQ(bus.log(), rows({ready_then_report(0x03), carrier_reads({0, 0x100})}));
    EXPECT_EQ(handle.bs_tp_count, 1);
}

}  // namespace
