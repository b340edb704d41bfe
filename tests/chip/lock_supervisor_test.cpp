/*
 * Exercises vx_fe_dmd_qz7k_get_lock_state against TestChip, whose fake bus logs every register
 * access and answers with set, preset or scripted values, so each test pins the exact sequence of
 * reads, writes and sleeps. A poll first reads reg 0xb2 and stops there, unlocked, when the
 * demodulator is held. Otherwise it tests the standard's lock bits and the status in reg 0xb3. A
 * DVB-S lock then reads the total carrier offset and is rejected, by holding the demodulator, when
 * the offset reaches offset_limit_khz. The handle's locked_once, cci_check_pending,
 * clock_ratio_pending, s2_restart_done and delivery_current carry state from one poll to the next.
 */
#include <gtest/gtest.h>

#include <array>

#include "tests/support/chip_fixture.h"

namespace {

using namespace orv7::test;

constexpr std::uint32_t k_searching = VX_FE_LOCK_SEARCHING;
constexpr std::uint32_t k_unlocked = VX_FE_UNLOCKED;
constexpr std::uint32_t k_locked = VX_FE_LOCKED;

// Runs one poll, expects a return of 0 and gives back the reported state.
std::uint32_t poll(TestChip& chip)
{
    std::uint32_t state = 0;
    EXPECT_EQ(vx_fe_dmd_qz7k_get_lock_state(&chip.h, &state), 0);
    return state;
}

// Total carrier offset read-back: selector 0 then selector 6 of reg 0x5d, each through 0x5e/0x5f.
void set_total_offset(TestChip& chip, std::uint16_t programmed, std::uint16_t correction = 0)
{
    // Each register gets two scripted reads: the first answers selector 0 and the second selector
    // 6. The tests' figures follow kHz = (programmed - correction) x mclk_khz / 65536, so 0x1000
    // at 96000 is 4096 x 96000 / 65536 = 6000.
    chip.bus.script(Dev::dmd, 0x5e, {lo(programmed), lo(correction)});
    chip.bus.script(Dev::dmd, 0x5f, {hi(programmed), hi(correction)});
}

std::vector<Access> total_offset_rows(std::uint16_t programmed, std::uint16_t correction = 0)
{
    // Reg 0x5d is read once and then written twice, with selector 0 before the first pair and 6
    // before the second.
    return {dr(0x5d, 0x00), dw(0x5d, 0x00),           dr(0x5e, lo(programmed)), dr(0x5f, hi(programmed)),
            dw(0x5d, 0x06), dr(0x5e, lo(correction)), dr(0x5f, hi(correction))};
}

void lock_dvbs(TestChip& chip)
{
    // Reg 0xd1 at 0x07 counts as complete, and reg 0x0d at 0x07 then as locked; a DVB-S lock needs
    // both.
    chip.bus.set(Dev::dmd, 0xd1, 0x07);
    chip.bus.set(Dev::dmd, 0x0d, 0x07);
}

TEST(GetLockState, NullArguments)
{
    TestChip chip;
    // Both null checks come before any bus access: a null state gives -3 and a null handle -2.
    EXPECT_EQ(vx_fe_dmd_qz7k_get_lock_state(&chip.h, nullptr), -3);
    std::uint32_t state = 0;
    EXPECT_EQ(vx_fe_dmd_qz7k_get_lock_state(nullptr, &state), -2);
    EXPECT_TRUE(chip.bus.log().empty());
}

TEST(GetLockState, AHeldDemodulatorIsUnlockedAfterOneRead)
{
    TestChip chip;
    // Reg 0xb2 at 0x01 is the hold, so the lock registers behind it are never read.
    chip.bus.preset(Dev::dmd, 0xb2, 0x01);
    lock_dvbs(chip);
    EXPECT_EQ(poll(chip), k_unlocked);
    EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dr(0xb2, 0x01)}));
}

// Without the offset window there is neither the hold test nor the offset check.
TEST(GetLockState, WithoutTheOffsetWindowNoHoldTestAndNoOffsetCheck)
{
    TestChip chip;
    // With the window off, reg 0xb2 is not read at all, so even a held demodulator reports the
    // lock.
    chip.h.offset_limit_enabled = 0;
    chip.bus.preset(Dev::dmd, 0xb2, 0x01);
    lock_dvbs(chip);
    EXPECT_EQ(poll(chip), k_locked);
    EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dr(0xd1, 0x07), dr(0x0d, 0x07)}));
}

TEST(GetLockState, DvbsTestsReg0x0dOnlyWhenReg0xd1IsComplete)
{
    TestChip chip;
    // 0x03 is not the complete value, so reg 0x0d is skipped and reg 0xb3 (0 here) gives
    // searching.
    chip.bus.set(Dev::dmd, 0xd1, 0x03);
    chip.bus.set(Dev::dmd, 0x0d, 0x07);
    EXPECT_EQ(poll(chip), k_searching);
    EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dr(0xb2, 0x00), dr(0xd1, 0x03), dr(0xb3, 0x00)}));
}

TEST(GetLockState, ALockedDvbsChannelInsideTheWindow)
{
    TestChip chip;
    lock_dvbs(chip);
    set_total_offset(chip, 0x0800, 0x0400);  // (2048 - 1024) x 96000 / 65536 = 1500 kHz
    EXPECT_EQ(poll(chip), k_locked);
    EXPECT_EQ(chip.bus.log(),
              rows({{dr(0xb2, 0x00), dr(0xd1, 0x07), dr(0x0d, 0x07)}, total_offset_rows(0x0800, 0x0400)}));
    // An accepted lock sets locked_once, which later stops the automatic switching between
    // standards.
    EXPECT_EQ(chip.h.locked_once, 1);
}

// ---- co-channel check ----

TEST(GetLockState, AnUnsettledCoChannelCheckIsRetriedAtTheNextPoll)
{
    TestChip chip;
    // With 0x38 in reg 0xb3 the check stays unsettled: ten more reads 10 ms apart, then unlocked,
    // and the flag stays set.
    chip.h.cci_check_pending = 1;
    chip.bus.set(Dev::dmd, 0xb3, 0x38);
    EXPECT_EQ(poll(chip), k_unlocked);
    std::vector<Access> expected{dr(0xb2, 0x00), dr(0xb3, 0x38)};
    for (int i = 0; i < 10; ++i) {
        expected.push_back(sleep_ms(10));
        expected.push_back(dr(0xb3, 0x38));
    }
    EXPECT_EQ(chip.bus.log(), expected);
    EXPECT_EQ(chip.h.cci_check_pending, 1u);

    // Settled now, with interference present: the check is done for this tuning.
    chip.bus.clear();
    // With 0x20 the check settles at once: 15 reads of reg 0x59, a 1 ms sleep, then the ordinary
    // lock test.
    chip.bus.set(Dev::dmd, 0xb3, 0x20);
    chip.bus.set(Dev::dmd, 0x59, 0x05);
    EXPECT_EQ(poll(chip), k_searching);
    std::vector<Access> settled{dr(0xb2, 0x00), dr(0xb3, 0x20)};
    for (int i = 0; i < 15; ++i)
        settled.push_back(dr(0x59, 0x05));
    settled.insert(settled.end(), {sleep_ms(1), dr(0xd1, 0x00), dr(0xb3, 0x20)});
    EXPECT_EQ(chip.bus.log(), settled);
    EXPECT_EQ(chip.h.cci_check_pending, 0u);

    chip.bus.clear();
    // Once the flag is cleared, a poll goes straight to the lock test.
    poll(chip);
    EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dr(0xb2, 0x00), dr(0xd1, 0x00), dr(0xb3, 0x20)}));
}

// ---- offset window ----

// At the fast master clock one register unit is 1.68 kHz: 3567 units read as 6000 kHz and 3566 as
// 5999 kHz, either sign (truncated toward zero). The window of 6000 kHz excludes its edges.
TEST(GetLockState, TheOffsetWindowExcludesItsEdges)
{
    const struct {
        std::int16_t units;
        bool accepted;
    } cases[] = {{3567, false}, {-3567, false}, {3566, true}, {-3566, true}, {0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.units);
        TestChip chip;
        // At 110250 kHz, 3567 x 110250 / 65536 = 6000.7, which truncates to 6000 and is rejected;
        // 3566 gives 5999.02 and passes.
        chip.h.mclk_khz = 110250;
        lock_dvbs(chip);
        const auto raw = static_cast<std::uint16_t>(c.units);
        set_total_offset(chip, raw);
        EXPECT_EQ(poll(chip), c.accepted ? k_locked : k_unlocked);
        // A rejection holds the demodulator by setting reg 0xb2 and then reg 0x00 to 1.
        const std::vector<Access> hold = {dw(0xb2, 0x01), dw(0x00, 0x01)};
        EXPECT_EQ(chip.bus.log(), rows({{dr(0xb2, 0x00), dr(0xd1, 0x07), dr(0x0d, 0x07)},
                                        total_offset_rows(raw),
                                        c.accepted ? std::vector<Access>{} : hold}));
        // locked_once is 1 for a rejected lock as well as for an accepted one.
        EXPECT_EQ(chip.h.locked_once, 1);
    }
}

// A rejected lock leaves the demodulator held, and every poll until the next connect says so.
TEST(GetLockState, ARejectedLockStaysRejected)
{
    TestChip chip;
    lock_dvbs(chip);
    set_total_offset(chip, 0x1000);  // 6000 kHz at 96000
    EXPECT_EQ(poll(chip), k_unlocked);
    chip.bus.clear();
    // The hold written at the rejection makes the next poll stop at its first read of reg 0xb2.
    EXPECT_EQ(poll(chip), k_unlocked);
    EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dr(0xb2, 0x01)}));
}

// ---- TS clock re-plan ----

// The re-plan is seen as set_clock_ratio's read of the measured symbol rate (0 here, so it stops).
const std::vector<Access> k_replan = {dr(0x6d, 0x00), dr(0x6e, 0x00)};

TEST(GetLockState, ReplansTheTsClockOncePerLock)
{
    TestChip chip;
    // Mode 3 under the default flags adapts its clock, so a pending re-plan runs at the accepted
    // lock and clears the flag.
    chip.h.ts_out_mode = 3;
    chip.h.clock_ratio_pending = 1;
    lock_dvbs(chip);
    set_total_offset(chip, 0x0000);
    EXPECT_EQ(poll(chip), k_locked);
    EXPECT_EQ(chip.bus.log(), rows({{dr(0xb2, 0x00), dr(0xd1, 0x07), dr(0x0d, 0x07)}, total_offset_rows(0), k_replan}));
    EXPECT_EQ(chip.h.clock_ratio_pending, 0u);

    chip.bus.clear();
    set_total_offset(chip, 0x0000);
    EXPECT_EQ(poll(chip), k_locked);
    // The flag is now clear, so while the lock holds there is no read of reg 0x6d and no second
    // re-plan.
    EXPECT_FALSE(read(chip.bus, Dev::dmd, 0x6d));

    // Losing the lock on an adapting output asks for the re-plan at the next lock.
    chip.bus.set(Dev::dmd, 0xd1, 0x00);
    poll(chip);
    // Reg 0xd1 at 0 drops the lock, which raises the flag again for the next lock.
    EXPECT_EQ(chip.h.clock_ratio_pending, 1u);
}

TEST(GetLockState, ReplansAlsoAfterARejectedLock)
{
    TestChip chip;
    // In mode 1 the re-plan follows the hold writes of a rejected lock, so it depends on the lock
    // bits and not on the offset verdict.
    chip.h.ts_out_mode = 1;
    chip.h.clock_ratio_pending = 1;
    lock_dvbs(chip);
    set_total_offset(chip, 0x1000);
    EXPECT_EQ(poll(chip), k_unlocked);
    EXPECT_EQ(chip.bus.log(), rows({{dr(0xb2, 0x00), dr(0xd1, 0x07), dr(0x0d, 0x07)},
                                    total_offset_rows(0x1000),
                                    {dw(0xb2, 0x01), dw(0x00, 0x01)},
                                    k_replan}));
}

TEST(GetLockState, AFixedClockOutputIsNotReplanned)
{
    const struct {
        std::uint32_t ts_out_mode;
        bool auto_clock;
    } cases[] = {{2, false}, {5, true}};  // a flag of 0, or a mode without a flag
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ts_out_mode);
        TestChip chip;
        chip.h.ts_out_mode = c.ts_out_mode;
        // Mode 2 with the parallel flag cleared, and mode 5 whatever the flag, keep the TS clock
        // fixed.
        chip.h.ts_auto_clock_parallel = c.auto_clock;
        chip.h.clock_ratio_pending = 1;
        lock_dvbs(chip);
        set_total_offset(chip, 0x0000);
        EXPECT_EQ(poll(chip), k_locked);
        EXPECT_FALSE(read(chip.bus, Dev::dmd, 0x6d));
        // For a fixed clock the pending flag is neither acted on nor cleared.
        EXPECT_EQ(chip.h.clock_ratio_pending, 1u);

        chip.h.clock_ratio_pending = 0;
        chip.bus.set(Dev::dmd, 0xd1, 0x00);
        poll(chip);
        // Losing the lock does not raise the flag either.
        EXPECT_EQ(chip.h.clock_ratio_pending, 0u);
    }
}

// ---- standard verdicts ----

TEST(GetLockState, AFixedStandardFailsOnEitherStatusBit)
{
    // The default delivery_request is a fixed standard: bit 7 or bit 6 of reg 0xb3 gives unlocked,
    // a value without either gives searching, and nothing is written.
    const struct {
        std::uint8_t rb3;
        std::uint32_t state;
    } cases[] = {{0x80, k_unlocked}, {0x40, k_unlocked}, {0xc0, k_unlocked}, {0x3f, k_searching}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.rb3));
        TestChip chip;
        chip.bus.set(Dev::dmd, 0xb3, c.rb3);
        EXPECT_EQ(poll(chip), c.state);
        EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dr(0xb2, 0x00), dr(0xd1, 0x00), dr(0xb3, c.rb3)}));
    }
}

TEST(GetLockState, AutomaticModeWithNoSignalPulsesTheHold)
{
    TestChip chip;
    // In automatic mode bit 7 still gives unlocked, but the poll also pulses the hold for 2 ms and
    // leaves the standard unchanged.
    chip.h.delivery_request = VX_FE_MODE_AUTO;
    chip.bus.set(Dev::dmd, 0xb3, 0xc0);  // bit 7 wins over bit 6
    EXPECT_EQ(poll(chip), k_unlocked);
    EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dr(0xb2, 0x00), dr(0xd1, 0x00), dr(0xb3, 0xc0), dw(0xb2, 0x01),
                                                   sleep_ms(2), dw(0xb2, 0x00)}));
    EXPECT_EQ(chip.h.delivery_current, 0x40u);
}

TEST(GetLockState, AutomaticModeKeepsSearchingWithoutAVerdict)
{
    TestChip chip;
    chip.h.delivery_request = VX_FE_MODE_AUTO;
    // 0x3f carries neither bit, so there is no verdict and no write.
    chip.bus.set(Dev::dmd, 0xb3, 0x3f);
    EXPECT_EQ(poll(chip), k_searching);
    EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dr(0xb2, 0x00), dr(0xd1, 0x00), dr(0xb3, 0x3f)}));
}

// The other standard: global reset, the last carrier offset again (3000 kHz: 0x0800), the hold, the
// other standard's programming, the release.
TEST(GetLockState, AutomaticModeAlternatesTheStandardUntilTheFirstLock)
{
    TestChip chip;
    chip.h.delivery_request = VX_FE_MODE_AUTO;
    // These are the last tuning's values that the switch programs again; 3000 kHz is written back
    // as 0x0800 through regs 0x5f and 0x5e.
    chip.h.sym_rate_ksps = 27500;
    chip.h.carrier_offset_khz = 3000;
    chip.bus.preset(Dev::dmd, 0x08, 0x01);
    // Bit 6 alone in automatic mode, before any lock, switches delivery_current from 0x40 to 0x41.
    chip.bus.set(Dev::dmd, 0xb3, 0x40);
    EXPECT_EQ(poll(chip), k_searching);
    EXPECT_EQ(chip.h.delivery_current, 0x41u);
    const auto& log = chip.bus.log();
    const std::vector<Access> start = {
        dr(0xb2, 0x00), dr(0xd1, 0x00), dr(0xb3, 0x40), dr(0x08, 0x01), dw(0x08, 0x00),
        dw(0x07, 0x80), dw(0x07, 0x00), dw(0xb2, 0x00), dw(0x08, 0x01),  // reset
        dw(0x5f, 0x08), dw(0x5e, 0x00),                                  // the carrier offset again
        dw(0xb2, 0x01), dw(0x00, 0x01),                                  // hold
        dr(0x08, 0x01), dw(0x08, 0x05),                                  // DVB-S2 bank
        dr(0xfd, 0x00), dw(0x23, 0x07), dw(0x08, 0x07), dw(0x0c, 0x02),  // the DVB-S2 program begins
    };
    // Guards the iterator arithmetic below against a log that is too short.
    ASSERT_GT(log.size(), start.size());
    EXPECT_EQ(std::vector<Access>(log.begin(), log.begin() + start.size()), start);
    // The switch ends with the release, writing 0 to reg 0x00 and then to reg 0xb2.
    EXPECT_EQ(std::vector<Access>(log.end() - 2, log.end()), (std::vector<Access>{dw(0x00, 0x00), dw(0xb2, 0x00)}));

    // Still the other standard: back to DVB-S (the DVB-S2 lock test reads reg 0x76, then 0x0d).
    chip.bus.clear();
    EXPECT_EQ(poll(chip), k_searching);
    EXPECT_EQ(chip.h.delivery_current, 0x40u);
    EXPECT_TRUE(find_run(chip.bus.log(), {dw(0x23, 0x07), dw(0x08, 0x03)}));  // the DVB-S program
}

TEST(GetLockState, AutomaticModeKeepsTheStandardOnceLocked)
{
    TestChip chip;
    chip.h.delivery_request = VX_FE_MODE_AUTO;
    // After a first lock the standard is kept, and bit 6 only means searching.
    chip.h.locked_once = 1;
    chip.bus.set(Dev::dmd, 0xb3, 0x40);
    EXPECT_EQ(poll(chip), k_searching);
    EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dr(0xb2, 0x00), dr(0xd1, 0x00), dr(0xb3, 0x40)}));
    EXPECT_EQ(chip.h.delivery_current, 0x40u);
}

TEST(GetLockState, AutomaticModeFromAnUnknownStandardSwitchesToDvbs)
{
    TestChip chip;
    chip.h.delivery_request = VX_FE_MODE_AUTO;
    // An unrecognised delivery_current is replaced by 0x40, and the DVB-S program is written.
    chip.h.delivery_current = 0x55;
    chip.bus.set(Dev::dmd, 0xb3, 0x40);
    poll(chip);
    EXPECT_EQ(chip.h.delivery_current, 0x40u);
    EXPECT_TRUE(find_run(chip.bus.log(), {dw(0x23, 0x07), dw(0x08, 0x03)}));
}

// ---- DVB-S2 spread check ----

// One profile entry as the chip gives it: A at index 4k, B at 4k + 0x54, each a 10-bit two's
// complement value whose low two bits come back in reg 0x7a and high eight in reg 0x7b.
struct Entry {
    // Raw 10-bit samples, so each value lies in -512..511.
    std::int16_t a = 0, b = 0;
};
using Profile = std::array<Entry, 21>;

// Keeps the low ten two's-complement bits: -20 becomes 0x3ec, so reg 0x7a carries 0 in its low
// bits and reg 0x7b reads 0xfb.
std::uint16_t ten_bits(std::int16_t v) { return static_cast<std::uint16_t>(v) & 0x3ff; }

void script_profile(TestChip& chip, const Profile& p)
{
    std::vector<std::uint8_t> r7a, r7b;
    // Gives 42 reads per register. For entry k, A comes at index 4k and then B at 4k + 0x54; each
    // index is a multiple of 4, so ORing the value's low two bits into it loses nothing.
    for (int k = 0; k < 21; ++k) {
        for (const auto& [index, v] : {std::pair{4 * k, p[k].a}, std::pair{4 * k + 0x54, p[k].b}}) {
            r7a.push_back(static_cast<std::uint8_t>(index | (ten_bits(v) & 0x03)));
            r7b.push_back(static_cast<std::uint8_t>(ten_bits(v) >> 2));
        }
    }
    chip.bus.script(Dev::dmd, 0x7a, r7a);
    chip.bus.script(Dev::dmd, 0x7b, r7b);
}

std::vector<Access> profile_rows(const Profile& p)
{
    // Each value costs three rows (the index write and the two reads), so one profile is 126 rows.
    std::vector<Access> out;
    for (int k = 0; k < 21; ++k) {
        for (const auto& [index, v] : {std::pair{4 * k, p[k].a}, std::pair{4 * k + 0x54, p[k].b}}) {
            const auto i = static_cast<std::uint8_t>(index);
            out.push_back(dw(0x7a, i));
            out.push_back(dr(0x7a, static_cast<std::uint8_t>(i | (ten_bits(v) & 0x03))));
            out.push_back(dr(0x7b, static_cast<std::uint8_t>(ten_bits(v) >> 2)));
        }
    }
    return out;
}

// Centre energy 100^2 = 10000. Side 500 is exactly 5 %: (-20)^2 + (-10)^2 in entry 0.
Profile five_percent()
{
    Profile p;
    // Index 10 is the centre of the 21 entries, and every other entry is zero from the default
    // initialisers.
    p[10].a = 100;
    p[0] = {-20, -10};
    return p;
}

void s2_searching(TestChip& chip, std::uint8_t rb3)
{
    // Reg 0x0d at 0 keeps the channel unlocked, and rb3 is the status that the spread check reads.
    chip.h.delivery_current = VX_FE_MODE_DVBS2;
    chip.bus.set(Dev::dmd, 0xb3, rb3);
    chip.bus.set(Dev::dmd, 0x0d, 0x00);
}

// A restart writes 3 to reg 0xbd, holds through regs 0xb2 and 0x00 for 1 ms, then releases them in
// reverse order.
const std::vector<Access> k_restart = {dw(0xbd, 0x03), dw(0xb2, 0x01), dw(0x00, 0x01),
                                       sleep_ms(1),    dw(0x00, 0x00), dw(0xb2, 0x00)};

TEST(SpreadCheck, ExactlyFivePercentDoesNotRestart)
{
    TestChip chip;
    // 0x21 is the lowest progress value that lets the check run.
    s2_searching(chip, 0x21);
    script_profile(chip, five_percent());
    EXPECT_EQ(poll(chip), k_searching);
    EXPECT_EQ(chip.bus.log(), rows({{dr(0xb2, 0x00), dr(0x76, 0x00), dr(0xb3, 0x21), dr(0x7e, 0x00)},
                                    profile_rows(five_percent()),
                                    {dr(0x0d, 0x00), dr(0xb3, 0x21)}}));
    // The limit is strict: 500 out of 10000 is not above 5 %.
    EXPECT_EQ(chip.h.s2_restart_done, 0u);
}

TEST(SpreadCheck, AboveFivePercentRestartsOnce)
{
    TestChip chip;
    s2_searching(chip, 0x21);
    Profile p = five_percent();
    p[1].b = -1;  // side 501
    script_profile(chip, p);
    EXPECT_EQ(poll(chip), k_searching);
    EXPECT_EQ(chip.bus.log(), rows({{dr(0xb2, 0x00), dr(0x76, 0x00), dr(0xb3, 0x21), dr(0x7e, 0x00)},
                                    profile_rows(p),
                                    k_restart,
                                    {dr(0x0d, 0x00), dr(0xb3, 0x21)}}));
    EXPECT_EQ(chip.h.s2_restart_done, 1u);

    // Once per connect: the next poll only tests the lock bits.
    chip.bus.clear();
    poll(chip);
    // With s2_restart_done set, neither reg 0x7e nor the profile is read any more.
    EXPECT_EQ(chip.bus.log(), (std::vector<Access>{dr(0xb2, 0x00), dr(0x76, 0x00), dr(0x0d, 0x00), dr(0xb3, 0x21)}));
}

TEST(SpreadCheck, ACentreOfZeroGivesNoVerdictAndIsTriedAgain)
{
    TestChip chip;
    s2_searching(chip, 0x21);
    Profile p;
    // With energy only away from the centre, the centre stays 0, so no ratio can be formed.
    p[0].a = 50;
    script_profile(chip, p);
    poll(chip);
    EXPECT_FALSE(find_run(chip.bus.log(), {dw(0xbd, 0x03)}));
    EXPECT_EQ(chip.h.s2_restart_done, 0u);

    chip.bus.clear();
    script_profile(chip, p);
    poll(chip);
    // Four status rows, 126 profile rows and two lock-test rows show the full profile is read
    // again.
    EXPECT_EQ(chip.bus.log().size(), 4u + 126u + 2u);  // the profile is read again
}

TEST(SpreadCheck, IsSkippedWhenItsConditionsDoNotHold)
{
    // Each case stops the check at a different step, and the log shows how far it got. Bit 6 of
    // reg 0x76 stops it before reg 0xb3 is read. Reg 0xb3 at 0x20 or 0xe0 stops it before reg
    // 0x7e. Bit 5 of reg 0x7e stops it before the profile.
    const struct {
        const char* what;
        std::uint8_t r76, rb3, r7e;
        std::vector<Access> lock_test;
    } cases[] = {
        {"reg 0x76 bit 6", 0x40, 0x21, 0x00, {dr(0x76, 0x40), dr(0x0d, 0x00)}},
        {"progress below 0x21", 0x00, 0x20, 0x00, {dr(0x76, 0x00), dr(0xb3, 0x20), dr(0x0d, 0x00)}},
        {"progress bits only", 0x00, 0xe0, 0x00, {dr(0x76, 0x00), dr(0xb3, 0xe0), dr(0x0d, 0x00)}},
        {"pilots on", 0x00, 0x21, 0x20, {dr(0x76, 0x00), dr(0xb3, 0x21), dr(0x7e, 0x20), dr(0x0d, 0x00)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestChip chip;
        s2_searching(chip, c.rb3);
        chip.bus.set(Dev::dmd, 0x76, c.r76);
        chip.bus.set(Dev::dmd, 0x7e, c.r7e);
        Profile p = five_percent();
        // This profile would cause a restart if the check ran, so s2_restart_done staying 0 shows
        // the check was skipped.
        p[1].b = -1;
        script_profile(chip, p);
        poll(chip);
        EXPECT_EQ(chip.bus.log(), rows({{dr(0xb2, 0x00)}, c.lock_test, {dr(0xb3, c.rb3)}}));
        EXPECT_EQ(chip.h.s2_restart_done, 0u);
    }
}

TEST(GetLockState, Dvbs2LockNeedsBit7AndTheLowFourBits)
{
    // 0x8f and 0xff have bit 7 and bits 3:0 all set, while 0x0f lacks bit 7 and 0x8e lacks bit 0.
    const struct {
        std::uint8_t r0d;
        std::uint32_t state;
    } cases[] = {{0x8f, k_locked}, {0xff, k_locked}, {0x0f, k_searching}, {0x8e, k_searching}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.r0d));
        TestChip chip;
        // With the window off and the restart marked done, only the DVB-S2 lock bits in reg 0x0d
        // decide the state.
        chip.h.offset_limit_enabled = 0;
        chip.h.delivery_current = VX_FE_MODE_DVBS2;
        chip.h.s2_restart_done = 1;
        chip.bus.set(Dev::dmd, 0x0d, c.r0d);
        EXPECT_EQ(poll(chip), c.state);
    }
}

}  // namespace
