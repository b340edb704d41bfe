#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/support/scan_fixture.h"

namespace {

using namespace orv7::test;

constexpr std::uint32_t k_locked_evt = VX_FE_BS_EVT_TP_LOCKED;
constexpr std::uint32_t k_failed_evt = VX_FE_BS_EVT_TP_FAILED;

// Candidates sit at 1200 MHz, where the clock planning runs the master clock at 96000 kHz. The chip
// has settled (reg 0xb3 = 0x21: no verdict) and locks in neither standard unless a test says so.
class BsVerify : public ScanTest {
protected:
    BsVerify()
    {
        handle.unicable_enabled = 0;
        info.pass_count = 2;
        info.first_of_pass = 1;
        bus.set(Dev::dmd, 0xb3, 0x21);
        bus.set(Dev::dmd, 0xd1, 0x00);
        bus.set(Dev::dmd, 0x0d, 0x00);
        bus.set(Dev::dmd, 0x76, 0x40);  // DVB-S2 lock test without the spread check
    }
    void locks_as_dvbs()
    {
        bus.set(Dev::dmd, 0xd1, 0x07);
        bus.set(Dev::dmd, 0x0d, 0x07);
    }
    // Reg 0xb3 bit 6 turns the DVB-S attempt to DVB-S2, which locks.
    void locks_as_dvbs2()
    {
        bus.set(Dev::dmd, 0xb3, 0x61);
        bus.set(Dev::dmd, 0x0d, 0x8f);
    }
    // The measured rate registers 0x6d/0x6e: rate = raw x 96000 / 65536.
    void measured(std::uint16_t raw)
    {
        bus.set(Dev::dmd, 0x6d, lo(raw));
        bus.set(Dev::dmd, 0x6e, hi(raw));
    }
    // What the derotator (regs 0x5e/0x5f, selector 0) holds once locked: the local oscillator's distance
    // from the carrier, in the register word that reads back as exactly that many kHz at 96000 kHz.
    void derotator(std::int32_t offset_khz)
    {
        const std::int32_t magnitude = (std::abs(offset_khz) * 65536 + 95999) / 96000;
        const auto word = static_cast<std::uint16_t>(offset_khz < 0 ? -magnitude : magnitude);
        bus.set(Dev::dmd, 0x5e, lo(word));
        bus.set(Dev::dmd, 0x5f, hi(word));
    }
    int verify_all() { return _vx_fe_dmd_qz7k_bs_connect(&handle, &info, 0, handle.bs_tp_count); }
    std::size_t reads_of(std::uint8_t reg) const
    {
        const auto& log = bus.log();
        return static_cast<std::size_t>(
            std::count_if(log.begin(), log.end(), [&](const Access& a) { return a.op == Op::read && a.reg == reg; }));
    }
};

// DVB-S locks at once. The carrier offset reads back as 0x02ab (683 x 96000 / 65536 = 1000 kHz, both
// selectors alike, so the total offset is 0); the tuner reports 250 kHz: the transponder lies at
// 1200000 - 1000 + 250. Rate 0x494f: 18767 x 96000 / 65536 = 27490. Code rate: reg 0xe6 bits 7..5 = 2, 3/4.
TEST_F(BsVerify, ALockRewritesTheRecord)
{
    given({tp(1200000, 27500, k_auto)});
    tuner_offset_khz = 250;
    locks_as_dvbs();
    measured(0x494f);
    bus.set(Dev::dmd, 0x5e, 0xab);
    bus.set(Dev::dmd, 0x5f, 0x02);
    bus.set(Dev::dmd, 0xe6, 0x40);
    gains = {1234};
    EXPECT_EQ(verify_all(), 0);
    const vx_fe_bs_tp found = tp(1199250, 27490, k_s, VX_FE_CR_3_4);
    EXPECT_EQ(list[0], found);
    EXPECT_EQ(info.tp_found, 1);
    EXPECT_EQ(handle.bs_verified_count, 1);
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{k_locked_evt}));
    EXPECT_EQ(notices[0].record, found);
    EXPECT_EQ(notices[0].data, &list[0]);
    EXPECT_EQ(tunes, (std::vector<TuneCall>{{1200000, 27500, 0}}));
    // The lock of a candidate from 3000 kSym/s up sets the pass's gain references.
    EXPECT_EQ(info.first_of_pass, 0u);
    EXPECT_EQ(info.last_gain, 1234);
    EXPECT_EQ(info.lock_gain, 1234);
    EXPECT_EQ(handle.delivery_current, k_s);
}

// The order of one attempt: clocks, tuning, the program under the hold with the tuner's offset,
// 20 ms, the gain, the signal-presence check, the polls, the lock's offset check.
TEST_F(BsVerify, OneAttemptInOrder)
{
    given({tp(1200000, 27500, k_auto)});
    locks_as_dvbs();
    verify_all();
    const auto& log = bus.log();
    const std::vector<std::vector<Access>> runs = {
        {dr(0xfd, 0x00)},
        {dw(0x07, 0x80), dw(0x07, 0x00), dw(0xb2, 0x00)},  // global reset
        {dw(0x06, 0xe0), dw(0xa0, 0x44)},                  // 96000 kHz for 1200 MHz
        {dw(0x06, 0x00), sleep_ms(10), dw(0xb2, 0x01), dw(0x23, 0x07), dw(0x08, 0x03)},
        {dr(0x76, 0x40), dw(0x76, 0x40), dw(0x5f, 0x00), dw(0x5e, 0x00), dw(0xb2, 0x00), sleep_ms(20), dr(0xb3, 0x21)},
        {dr(0xd1, 0x07), dr(0x0d, 0x07), dr(0x0c, 0x02), dr(0x5d, 0xc8)},  // reg 0x5d as the program left it
    };
    std::size_t at = 0;
    for (const auto& run : runs) {
        const auto found = find_run(std::vector<Access>(log.begin() + static_cast<std::ptrdiff_t>(at), log.end()), run);
        ASSERT_TRUE(found) << run.front();
        at += *found + run.size();
    }
    EXPECT_EQ(handle.tuner_freq_khz, 1200000u);
    EXPECT_EQ(handle.sym_rate_ksps, 27500u);
}

// A candidate is tuned to its estimate to whole MHz (T; below 5000 kSym/s the estimate moved 3 MHz
// up first), and once locked the derotator holds how far the carrier lies from there: the carrier is T
// less that, wherever in its MHz the estimate fell. The tuner's offset slot adds nothing here.
TEST_F(BsVerify, ALockIsRecordedWhereTheCarrierLies)
{
    constexpr std::uint32_t carrier = 1200000;
    const struct {
        const char* what;
        std::uint32_t candidate;
        std::uint16_t rate, raw_rate;
        std::uint32_t tuned;
    } cases[] = {
        {"0.4 MHz below", carrier - 400, 27500, 0x494f, 1200000},
        {"0.499 MHz above", carrier + 499, 27500, 0x494f, 1200000},
        {"0.501 MHz above", carrier + 501, 27500, 0x494f, 1201000},
        {"0.7 MHz above", carrier + 700, 27500, 0x494f, 1201000},
        {"0.2 MHz above at 2000 kSym/s, tuned 3 MHz up", carrier + 200, 2000, 1366, 1203000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        notices.clear();
        given({tp(c.candidate, c.rate, k_auto)});
        locks_as_dvbs();
        measured(c.raw_rate);
        derotator(static_cast<std::int32_t>(c.tuned - carrier));
        verify_all();
        EXPECT_EQ(handle.tuner_freq_khz, c.tuned);
        EXPECT_EQ(list[0].mode, k_s);
        EXPECT_EQ(list[0].freq_khz, carrier);
        ASSERT_EQ(events(), (std::vector<std::uint32_t>{k_locked_evt}));
        EXPECT_EQ(notices[0].record.freq_khz, carrier);
    }
}

// Two candidates 0.8 MHz apart of one 1500 kSym/s carrier, both tuned to 1203 MHz: the second lock is
// the first one seen again (within half the rate, 750 kHz), not a second transponder.
TEST_F(BsVerify, TwoCandidatesOfOneNarrowCarrier)
{
    given({tp(1199600, 1500, k_auto), tp(1200400, 1500, k_auto)});
    locks_as_dvbs();
    measured(1024);  // 1500 kSym/s
    derotator(3000);
    verify_all();
    EXPECT_EQ(list[0].freq_khz, 1200000u);
    EXPECT_EQ(list[0].mode, k_s);
    EXPECT_EQ(list[1].mode, k_failed);
    EXPECT_EQ(info.tp_found, 1);
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{k_locked_evt}));
}

// Below 5000 kSym/s the tuner goes 3 MHz above the candidate and the carrier offset takes the shift
// back; tuner_freq_khz is the shifted frequency to whole MHz. Through a router there is no shift.
TEST_F(BsVerify, LowRateShift)
{
    const struct {
        std::uint32_t freq;
        std::uint16_t rate;
        TuneCall tune;
        std::uint32_t tuner_freq;
        std::int32_t offset;
    } cases[] = {
        {1200000, 4000, {1203000, 4000, 3000}, 1203000, 3250},
        {1200400, 4999, {1203400, 4999, 3000}, 1203000, 3250},
        {1200000, 5000, {1200000, 5000, 0}, 1200000, 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        tunes.clear();
        given({tp(c.freq, c.rate, k_auto)});
        tuner_offset_khz = 250;
        gains = {9451};  // fails quietly once programmed
        verify_all();
        EXPECT_EQ(tunes, (std::vector<TuneCall>{c.tune}));
        EXPECT_EQ(handle.tuner_freq_khz, c.tuner_freq);
        EXPECT_EQ(handle.carrier_offset_khz, c.offset);
    }
}

// DVB-S2 at 5000 kSym/s and below narrows the carrier loop after the acquisition program.
TEST_F(BsVerify, LowRateDvbs2NarrowsTheCarrierLoop)
{
    for (const std::uint16_t rate : {std::uint16_t{5000}, std::uint16_t{5001}}) {
        SCOPED_TRACE(rate);
        bus.clear();
        given({tp(1200000, rate, k_auto)});
        locks_as_dvbs2();
        verify_all();
        const bool narrow = rate == 5000;
        EXPECT_EQ(find_run(bus.log(), {dr(0x76, 0x40), dw(0x76, 0x40), dw(0xc0, 0x04), dw(0x8a, 0x09), dw(0x8b, 0x22),
                                       dw(0x8c, 0x88), dw(0x5f, 0x00)})
                      .has_value(),
                  narrow);
        EXPECT_EQ(find_run(bus.log(), {dw(0x8a, 0x09)}).has_value(), narrow);
    }
}

// A tried candidate here meets an unsettled chip (reg 0xb3 = 0x38) and fails with a notification; a
// screened one fails without.
TEST_F(BsVerify, GainScreen)
{
    const struct {
        const char* what;
        std::uint16_t rate;
        std::int32_t gain;
        std::uint32_t first_of_pass;
        std::uint8_t pass_count;
        std::int32_t lock_gain;
        bool screened;
    } cases[] = {
        {"94.51 dB at 2500", 2500, 9451, 1, 2, 0, true},
        {"94.51 dB at 2499", 2499, 9451, 1, 2, 0, false},
        {"94.50 dB at 2500", 2500, 9450, 1, 2, 0, false},
        {"14.01 dB over the last lock", 3000, 6401, 0, 1, 5000, true},
        {"14.00 dB over the last lock", 3000, 6400, 0, 1, 5000, false},
        {"below 3000 kSym/s", 2999, 6401, 0, 1, 5000, false},
        {"in a two-pass scan", 3000, 6401, 0, 2, 5000, false},
        {"before the pass's first lock", 3000, 6401, 1, 1, 5000, false},
        {"a negative lock gain never passes", 3000, 6401, 0, 1, -100, false},
    };
    bus.set(Dev::dmd, 0xb3, 0x38);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        notices.clear();
        given({tp(1200000, c.rate, k_auto)});
        gains = {c.gain};
        info.first_of_pass = c.first_of_pass;
        info.pass_count = c.pass_count;
        info.lock_gain = c.lock_gain;
        info.last_gain = 0;
        verify_all();
        EXPECT_EQ(list[0].mode, k_failed);
        EXPECT_EQ(events(), c.screened ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{k_failed_evt});
        EXPECT_EQ(info.last_gain, c.rate >= 3000 ? c.gain : 0);
    }
}

// An unsettled chip fails the candidate after its DVB-S attempt, notifying it while it is still a
// candidate.
TEST_F(BsVerify, SignalPresenceFailure)
{
    given({tp(1200000, 27500, k_auto)});
    bus.set(Dev::dmd, 0xb3, 0x38);
    verify_all();
    EXPECT_EQ(list[0].mode, k_failed);
    ASSERT_EQ(events(), (std::vector<std::uint32_t>{k_failed_evt}));
    EXPECT_EQ(notices[0].record.mode, k_auto);
    EXPECT_EQ(tunes.size(), 1u);
    EXPECT_EQ(reads_of(0xd1), 0u);
}

// Polls 50 ms apart, as many as the rate allows; a DVB-S attempt that runs out ends the candidate.
TEST_F(BsVerify, PollBudgets)
{
    const struct {
        std::uint16_t rate;
        std::size_t polls;
    } cases[] = {{1999, 40}, {2000, 35}, {3999, 35}, {4000, 28}, {9999, 28}, {10000, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        bus.clear();
        tunes.clear();
        notices.clear();
        given({tp(1200000, c.rate, k_auto)});
        verify_all();
        EXPECT_EQ(reads_of(0xd1), c.polls);
        EXPECT_EQ(bus.log().back(), sleep_ms(50));
        EXPECT_EQ(tunes.size(), 1u);
        EXPECT_EQ(events(), (std::vector<std::uint32_t>{k_failed_evt}));
        EXPECT_EQ(list[0].mode, k_failed);
    }
}

// Reg 0xb3 bit 7: no signal, the candidate fails. Bit 6: in the DVB-S attempt, DVB-S2 is tried
// without a notification; in the DVB-S2 attempt, the candidate fails.
TEST_F(BsVerify, AcquisitionFlags)
{
    const struct {
        const char* what;
        std::uint8_t rb3;
        bool s2_locks;
        std::size_t attempts;
        std::vector<std::uint32_t> events;
        std::uint32_t mode;
    } cases[] = {
        {"no signal", 0x80, false, 1, {k_failed_evt}, k_failed},
        {"no signal, other standard", 0xc0, false, 1, {k_failed_evt}, k_failed},
        {"other standard twice", 0x40, false, 2, {k_failed_evt}, k_failed},
        {"other standard, DVB-S2 locks", 0x40, true, 2, {k_locked_evt}, k_s2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tunes.clear();
        notices.clear();
        given({tp(1200000, 27500, k_auto)});
        bus.set(Dev::dmd, 0xb3, c.rb3);
        bus.set(Dev::dmd, 0x0d, c.s2_locks ? 0x8f : 0x00);
        verify_all();
        EXPECT_EQ(tunes.size(), c.attempts);
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(list[0].mode, c.mode);
    }
}

// A lock 6000 kHz off a 5000 kSym/s candidate (programmed 0x1000 = 4096 x 96000 / 65536 = 6000 kHz, no
// correction) is taken once more: the tuner again, the program under the hold, reg 0x0c bit 2, the
// offset, 50 ms. The next lock is the carrier, whatever reg 0x0c then says and whatever the offset:
// a chip that clears the bit, or a write of it that fails, does not bring another re-acquisition.
TEST_F(BsVerify, OneReacquisition)
{
    const struct {
        const char* what;
        bool chip_clears;
        bool write_fails;
    } cases[] = {
        {"bit 2 kept", false, false}, {"write fails", false, true}, {"bit 2 cleared by the chip", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bus.clear();
        tunes.clear();
        notices.clear();
        given({tp(1200000, 5000, k_auto)});
        locks_as_dvbs();
        // Every total-offset read sees 6000 kHz: selector 0 reads 0x1000, selector 6 reads 0.
        bus.script(Dev::dmd, 0x5e, {0x00, 0x00});
        bus.script(Dev::dmd, 0x5f, {0x10, 0x00, 0x10, 0x00, 0x10, 0x00, 0x10, 0x00});
        bus.preset(Dev::dmd, 0x0c, 0x00);
        if (c.chip_clears)
            bus.set(Dev::dmd, 0x0c, 0x00);
        if (c.write_fails)
            bus.fail(Op::write, Dev::dmd, 0x0c, 3);  // both programs' 0x0c = 0x02 and the mark
        verify_all();
        EXPECT_EQ(tunes, (std::vector<TuneCall>{{1200000, 5000, 0}, {1200000, 5000, 0}}));
        EXPECT_EQ(events(), (std::vector<std::uint32_t>{k_locked_evt}));
        EXPECT_EQ(list[0].mode, k_s);
        EXPECT_TRUE(find_run(bus.log(), {dw(0x0c, 0x06), dw(0x5f, 0x00)}) || c.chip_clears || c.write_fails);
        EXPECT_TRUE(find_run(bus.log(), {dw(0xb2, 0x00), sleep_ms(50), dr(0xd1, 0x07)}));
    }
}

// A lock at nearly the rate (under 50 kSym/s apart) and within half the rate of a transponder already
// found in the same standard is a second sighting: failed, not counted, not notified.
TEST_F(BsVerify, SecondSighting)
{
    // Measured rates: 18807 x 96000 / 65536 = 27549, 18808 -> 27550.
    const struct {
        const char* what;
        std::uint32_t found_mode;
        std::uint32_t distance;
        std::uint16_t raw_rate;
        bool second;
    } cases[] = {
        {"27549 kSym/s, 13749 kHz away", k_s2, 13749, 18807, true},
        {"27550 kSym/s", k_s2, 13749, 18808, false},
        {"13750 kHz away", k_s2, 13750, 18807, false},
        {"found as DVB-S", k_s, 0, 18807, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        notices.clear();
        handle.bs_verified_count = 1;
        info.tp_found = 1;
        given({tp(1200000 - c.distance, 27500, c.found_mode), tp(1200000, 27500, k_auto)});
        locks_as_dvbs2();
        measured(c.raw_rate);
        verify_all();
        EXPECT_EQ(list[1].mode, c.second ? k_failed : k_s2);
        EXPECT_EQ(info.tp_found, c.second ? 1 : 2);
        EXPECT_EQ(events(), c.second ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{k_locked_evt});
    }
}

// Only records awaiting verification are tried, and none beyond the records in use or the caller's list.
TEST_F(BsVerify, RecordsTried)
{
    gains = {9451};
    given({tp(1100000, 27500, k_s2), tp(1200000, 27500, k_auto), tp(1300000, 27500, k_failed),
           tp(1400000, 27500, k_auto), tp(1500000, 27500, k_auto)});
    handle.bs_tp_count = 4;
    EXPECT_EQ(_vx_fe_dmd_qz7k_bs_connect(&handle, &info, 0, 100), 0);
    EXPECT_EQ(tunes, (std::vector<TuneCall>{{1200000, 27500, 0}, {1400000, 27500, 0}}));
    EXPECT_EQ(list[4].mode, k_auto);

    tunes.clear();
    given({tp(1200000, 27500, k_auto), tp(1300000, 27500, k_auto), tp(1400000, 27500, k_auto)});
    info.tp_capacity = 2;
    EXPECT_EQ(verify_all(), 0);
    EXPECT_EQ(tunes, (std::vector<TuneCall>{{1200000, 27500, 0}, {1300000, 27500, 0}}));
    EXPECT_EQ(list[2].mode, k_auto);
}

// Without any of the three slots verification does nothing.
TEST_F(BsVerify, EmptyTunerSlots)
{
    given({tp(1200000, 27500, k_auto)});
    for (const int missing : {0, 1, 2}) {
        SCOPED_TRACE(missing);
        const auto set_tuner = vx_fe_tn_set_tuner;
        const auto get_offset = vx_fe_tn_get_offset;
        const auto get_gain = vx_fe_tn_get_gain;
        if (missing == 0)
            vx_fe_tn_set_tuner = nullptr;
        else if (missing == 1)
            vx_fe_tn_get_offset = nullptr;
        else
            vx_fe_tn_get_gain = nullptr;
        EXPECT_EQ(verify_all(), -11);
        EXPECT_TRUE(bus.log().empty());
        EXPECT_EQ(list[0].mode, k_auto);
        vx_fe_tn_set_tuner = set_tuner;
        vx_fe_tn_get_offset = get_offset;
        vx_fe_tn_get_gain = get_gain;
    }
}

// A tuning call that fails leaves the record a candidate, quietly; the next record is tried.
TEST_F(BsVerify, ATuningFailureIsNoVerdict)
{
    given({tp(1200000, 27500, k_auto), tp(1300000, 27500, k_auto)});
    tune_status = -8;
    EXPECT_EQ(verify_all(), 0);
    EXPECT_EQ(tunes, (std::vector<TuneCall>{{1200000, 27500, 0}, {1300000, 27500, 0}}));
    EXPECT_EQ(list[0].mode, k_auto);
    EXPECT_EQ(list[1].mode, k_auto);
    EXPECT_TRUE(notices.empty());
}

// Through a router, tuning goes on as tuned whatever the router's command returned: here the DiSEqC
// function never ends (reg 0xa1 bit 6 stays set), a time-out. The tuner sits on the user band.
TEST_F(BsVerify, ThroughARouterTheCandidateIsTriedAnyway)
{
    handle.unicable_enabled = 1;
    handle.unicable_ub_freq_mhz = 1400;
    bus.set(Dev::dmd, 0xa1, 0x40);
    std::uint32_t reached = 0;
    ASSERT_EQ(vx_fe_unicable_set_tuner(&handle, 1200000, 27500, &reached, 0, 0, 1400), -12);
    tunes.clear();
    given({tp(1200000, 27500, k_auto)});
    gains = {9451};
    verify_all();
    EXPECT_EQ(tunes, (std::vector<TuneCall>{{1400000, 27500, 0}}));
    EXPECT_EQ(list[0].mode, k_failed);
}

// Where verification looks at the abort request, and what a request there leaves behind.
TEST_F(BsVerify, AbortCheckPoints)
{
    SCOPED_TRACE("before the first record");
    given({tp(1200000, 27500, k_auto)});
    abort_scan();
    EXPECT_EQ(verify_all(), 0);
    EXPECT_EQ(bus.log(), (std::vector<Access>{dr(0xfd, 0x00)}));
    vx_fe_dmd_qz7k_blindscan_abort(&handle, 0);

    SCOPED_TRACE("after a record");
    given({tp(1200000, 27500, k_auto), tp(1300000, 27500, k_auto)});
    bus.set(Dev::dmd, 0xb3, 0x38);
    on_notice = [this](std::uint32_t, void*) { abort_scan(); };
    verify_all();
    EXPECT_EQ(tunes.size(), 1u);
    EXPECT_EQ(list[1].mode, k_auto);
    on_notice = nullptr;
    bus.set(Dev::dmd, 0xb3, 0x21);
    vx_fe_dmd_qz7k_blindscan_abort(&handle, 0);

    SCOPED_TRACE("before the DVB-S2 attempt");
    tunes.clear();
    notices.clear();
    given({tp(1200000, 27500, k_auto)});
    bus.set(Dev::dmd, 0xb3, 0x61);
    bus.after(Op::read, Dev::dmd, 0xd1, 1, [this] { abort_scan(); });
    verify_all();
    EXPECT_EQ(tunes.size(), 1u);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(list[0].mode, k_auto);
    vx_fe_dmd_qz7k_blindscan_abort(&handle, 0);

    SCOPED_TRACE("in a DVB-S poll round: notified, still a candidate");
    bus.clear();
    tunes.clear();
    given({tp(1200000, 27500, k_auto)});
    bus.set(Dev::dmd, 0xb3, 0x21);
    bus.after(Op::read, Dev::dmd, 0xd1, 1, [this] { abort_scan(); });
    verify_all();
    EXPECT_EQ(reads_of(0xd1), 1u);
    EXPECT_EQ(tunes.size(), 1u);
    ASSERT_EQ(events(), (std::vector<std::uint32_t>{k_failed_evt}));
    EXPECT_EQ(notices[0].record.mode, k_auto);
    EXPECT_EQ(list[0].mode, k_auto);
    vx_fe_dmd_qz7k_blindscan_abort(&handle, 0);

    SCOPED_TRACE("in a DVB-S2 poll round: failed, then notified");
    bus.clear();
    notices.clear();
    given({tp(1200000, 27500, k_auto)});
    // Other standard for the DVB-S attempt (its check and its poll), then no verdict.
    bus.script(Dev::dmd, 0xb3, {0x61, 0x61, 0x21});
    bus.after(Op::read, Dev::dmd, 0x76, 3, [this] { abort_scan(); });  // after each program's, the first poll's
    verify_all();
    ASSERT_EQ(events(), (std::vector<std::uint32_t>{k_failed_evt}));
    EXPECT_EQ(notices[0].record.mode, k_failed);
    EXPECT_EQ(list[0].mode, k_failed);
    vx_fe_dmd_qz7k_blindscan_abort(&handle, 0);

    SCOPED_TRACE("after a re-acquisition");
    notices.clear();
    given({tp(1200000, 5000, k_auto)});
    bus.set(Dev::dmd, 0xb3, 0x21);
    locks_as_dvbs();
    bus.script(Dev::dmd, 0x5e, {0x00, 0x00});
    bus.script(Dev::dmd, 0x5f, {0x10, 0x00});
    bus.clear();
    bus.after(Op::write, Dev::dmd, 0x0c, 3, [this] { abort_scan(); });  // the mark of the re-acquisition
    verify_all();
    EXPECT_TRUE(find_run(bus.log(), {dw(0xb2, 0x00), sleep_ms(50)}));
    EXPECT_EQ(reads_of(0xd1), 1u);
    ASSERT_EQ(events(), (std::vector<std::uint32_t>{k_failed_evt}));
    EXPECT_EQ(list[0].mode, k_auto);
    vx_fe_dmd_qz7k_blindscan_abort(&handle, 0);

    SCOPED_TRACE("before the second-sighting test: counted");
    notices.clear();
    bus.set(Dev::dmd, 0x5e, 0x00);
    bus.set(Dev::dmd, 0x5f, 0x00);
    bus.set(Dev::dmd, 0xd1, 0x00);
    handle.bs_verified_count = 1;
    given({tp(1200000, 27500, k_s2), tp(1200000, 27500, k_auto)});
    locks_as_dvbs2();
    measured(0x4956);  // 27500
    bus.after(Op::read, Dev::dmd, 0x6e, 1, [this] { abort_scan(); });
    verify_all();
    EXPECT_EQ(list[1].mode, k_s2);
    EXPECT_EQ(handle.bs_verified_count, 2);
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{k_locked_evt}));
}

}  // namespace
