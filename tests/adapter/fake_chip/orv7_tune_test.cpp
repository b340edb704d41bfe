/*
 * Drives the tuning state machine through the fixture's tune(), which takes whether a new request
 * is pending and returns the delay before the next call and the status to report. Each test sets
 * the request and the fake chip's lock state and results, then checks the tune state and the
 * library calls recorded. The delay tells the states apart: 750 while idle, 25 right after a
 * connect, 13 while waiting for lock and 250 once locked. The status and channel reads are checked
 * the same way: when they query the chip, and what they leave untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/adapter/fake_chip/fixture.h"

namespace {

using namespace orv7::test;
using Calls = std::vector<std::string>;
using Tune = FakeChipFrontend;

// The full status these tests treat as locked; k_none is the empty one.
constexpr fe_status k_locked = static_cast<fe_status>(0x1f);
constexpr fe_status k_none = static_cast<fe_status>(0);

// 999999 symbols per second is one short of the lowest accepted rate, so the request is dropped:
// no connect, the idle delay, and the idle state.
TEST_F(Tune, BelowOneMegasymbolNothingIsTuned)
{
    set_request(1234567, 999999, SYS_DVBS2);
    const TuneResult r = tune(true);
    EXPECT_EQ(r.delay, 750u);
    EXPECT_EQ(r.status, k_none);
    EXPECT_EQ(state->tune_state, static_cast<std::uint32_t>(ORV7_TUNE_IDLE));
    EXPECT_TRUE(fake_chip().calls.empty());
}

// Connect gets MHz and kSym/s by truncation, and the delivery system as the library's mode.
TEST_F(Tune, ConnectArgumentsAndDeliveryMapping)
{
    struct Case {
        fe_delivery_system system;
        const char* call;
    };
    // Frequency arrives in kHz and symbol rate in symbols per second, and both are divided by 1000
    // with truncation: 1234567 gives 1234 and 27499999 gives 27499. DVB-S maps to 0x40 and DVB-S2
    // to 0x41, and the other systems here, DSS and undefined, go out as 0xfe.
    const Case cases[] = {{SYS_DVBS, "connect 1234 27499 0x40"},
                          {SYS_DVBS2, "connect 1234 27499 0x41"},
                          {SYS_DSS, "connect 1234 27499 0xfe"},
                          {SYS_UNDEFINED, "connect 1234 27499 0xfe"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        set_request(1234567, 27499999, c.system);
        const TuneResult r = tune(true);
        EXPECT_EQ(fake_chip().take_calls(), (Calls{c.call}));
        EXPECT_EQ(r.delay, 25u);
        EXPECT_EQ(r.status, k_none);
        EXPECT_EQ(state->tune_state, static_cast<std::uint32_t>(ORV7_TUNE_WAIT_LOCK));
    }
    // Exactly one megasymbol is accepted and goes out as 1000.
    set_request(1234567, 1000000, SYS_DVBS);
    tune(true);
    EXPECT_EQ(fake_chip().take_calls(), (Calls{"connect 1234 1000 0x40"}));
}

// The whole cycle: idle, connect, wait for lock, locked, a lost lock reported through the status only,
// and a failed connect back to idle, where the machine waits for the next request.
TEST_F(Tune, StateMachine)
{
    struct Step {
        const char* name;
        bool re_tune;
        int connect_result;
        vx_fe_lock_state lock;
        unsigned delay;
        fe_status status;
        std::uint32_t state_after;
        Calls calls;
    };
    // Only a step with re_tune set connects: the request set below is already there on the first
    // step, which stays idle because re_tune is false.
    const Step steps[] = {
        {"idle before any request", false, 0, VX_FE_LOCK_SEARCHING, 750, k_none, ORV7_TUNE_IDLE, {}},
        {"request connects",
         true,
         0,
         VX_FE_LOCK_SEARCHING,
         25,
         k_none,
         ORV7_TUNE_WAIT_LOCK,
         {"connect 1550 27500 0x41"}},
        {"searching", false, 0, VX_FE_LOCK_SEARCHING, 13, k_none, ORV7_TUNE_WAIT_LOCK, {"get_lock_state"}},
        {"failed verdict keeps waiting", false, 0, VX_FE_UNLOCKED, 13, k_none, ORV7_TUNE_WAIT_LOCK, {"get_lock_state"}},
        {"lock", false, 0, VX_FE_LOCKED, 250, k_locked, ORV7_TUNE_LOCKED, {"get_lock_state"}},
        {"tracking", false, 0, VX_FE_LOCKED, 250, k_locked, ORV7_TUNE_LOCKED, {"get_lock_state"}},
        {"lost lock shows in the status only",
         false,
         0,
         VX_FE_UNLOCKED,
         250,
         k_none,
         ORV7_TUNE_LOCKED,
         {"get_lock_state"}},
        {"failed connect", true, -11, VX_FE_UNLOCKED, 750, k_none, ORV7_TUNE_IDLE, {"connect 1550 27500 0x41"}},
        {"no reconnect by itself", false, 0, VX_FE_LOCKED, 750, k_none, ORV7_TUNE_IDLE, {}},
    };
    // Set once, so each step with re_tune set connects with these same values.
    set_request(1550000, 27500000, SYS_DVBS2);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        fake_chip().connect_result = s.connect_result;
        fake_chip().lock_state = s.lock;
        const TuneResult r = tune(s.re_tune);
        EXPECT_EQ(r.delay, s.delay);
        EXPECT_EQ(r.status, s.status);
        // After lock, a chip that reports unlocked only clears the status and the state stays
        // locked; after a failed connect the idle state no longer queries the chip, even when it
        // would report lock.
        EXPECT_EQ(state->tune_state, s.state_after);
        EXPECT_EQ(fake_chip().take_calls(), s.calls);
    }
}

// While idle the chip is not asked at all, and the status is cleared even though the chip would
// report lock.
TEST_F(Tune, ReadStatusOnlyWhileTuned)
{
    fe_status status = k_locked;
    fake_chip().lock_state = VX_FE_LOCKED;
    EXPECT_EQ(orv7_read_status(fe, &status), 0);
    EXPECT_EQ(status, k_none);
    EXPECT_TRUE(fake_chip().take_calls().empty());

    // Waiting for lock is enough for read_status to query the chip and report its lock.
    state->tune_state = ORV7_TUNE_WAIT_LOCK;
    EXPECT_EQ(orv7_read_status(fe, &status), 0);
    EXPECT_EQ(status, k_locked);
    fake_chip().lock_state_result = -3;  // a failing query reports no lock
    EXPECT_EQ(orv7_read_status(fe, &status), 0);
    EXPECT_EQ(status, k_none);
}

TEST_F(Tune, GetFrontendMapsTheChannel)
{
    struct Case {
        vx_fe_qz7k_channel_info info;
        fe_spectral_inversion inversion;
        fe_code_rate fec;
        fe_modulation modulation;
        fe_rolloff rolloff;
        fe_pilot pilot;
    };
    // Among these cases inversion is on only for VX_FE_SPECTRUM_INVERTED, since raw 0 and 1 give
    // off. A raw pilot of 1 or 7 gives PILOT_ON and 0 gives PILOT_OFF. An undefined rolloff, or an
    // out-of-range 9, gives ROLLOFF_AUTO. Code rates 1/4, 1/3 and undefined give FEC_AUTO.
    const Case cases[] = {
        {{0x40, VX_FE_MOD_QPSK, VX_FE_ROLLOFF_35, VX_FE_CR_7_8, VX_FE_PILOT_OFF, VX_FE_SPECTRUM_NORMAL},
         INVERSION_OFF,
         FEC_7_8,
         QPSK,
         ROLLOFF_35,
         PILOT_OFF},
        {{0x41, VX_FE_MOD_QPSK, VX_FE_ROLLOFF_20, VX_FE_CR_1_4, VX_FE_PILOT_ON, VX_FE_SPECTRUM_INVERTED},
         INVERSION_ON,
         FEC_AUTO,
         QPSK,
         ROLLOFF_20,
         PILOT_ON},
        {{0x41, VX_FE_MOD_8PSK, VX_FE_ROLLOFF_25, VX_FE_CR_3_5, 1, 1},
         INVERSION_OFF,
         FEC_3_5,
         PSK_8,
         ROLLOFF_25,
         PILOT_ON},
        {{0x41, VX_FE_MOD_16APSK, VX_FE_ROLLOFF_UNDEF, VX_FE_CR_2_5, 0, 1},
         INVERSION_OFF,
         FEC_2_5,
         APSK_16,
         ROLLOFF_AUTO,
         PILOT_OFF},
        {{0x41, VX_FE_MOD_32APSK, 9, VX_FE_CR_9_10, 7, 0}, INVERSION_OFF, FEC_9_10, APSK_32, ROLLOFF_AUTO, PILOT_ON},
        {{0x41, VX_FE_MOD_8PSK, 1, VX_FE_CR_UNDEF, 0, 1}, INVERSION_OFF, FEC_AUTO, PSK_8, ROLLOFF_35, PILOT_OFF},
        {{0x41, VX_FE_MOD_8PSK, 1, VX_FE_CR_1_3, 0, 1}, INVERSION_OFF, FEC_AUTO, PSK_8, ROLLOFF_35, PILOT_OFF},
    };
    // The remaining six rates map one to one, each checked on top of the last case's other fields.
    const fe_code_rate fecs[] = {FEC_1_2, FEC_2_3, FEC_3_4, FEC_4_5, FEC_5_6, FEC_8_9};
    const vx_fe_code_rate rates[] = {VX_FE_CR_1_2, VX_FE_CR_2_3, VX_FE_CR_3_4,
                                     VX_FE_CR_4_5, VX_FE_CR_5_6, VX_FE_CR_8_9};
    // The channel is read only while the chip reports lock.
    fake_chip().lock_state = VX_FE_LOCKED;
    for (const Case& c : cases) {
        fake_chip().info = c.info;
        dtv_frontend_properties p{};
        EXPECT_EQ(orv7_get_frontend(fe, &p), 0);
        EXPECT_EQ(p.inversion, c.inversion);
        EXPECT_EQ(p.fec_inner, c.fec);
        EXPECT_EQ(p.modulation, c.modulation);
        EXPECT_EQ(p.rolloff, c.rolloff);
        EXPECT_EQ(p.pilot, c.pilot);
    }
    for (std::size_t i = 0; i < std::size(rates); ++i) {
        fake_chip().info.code_rate = rates[i];
        dtv_frontend_properties p{};
        orv7_get_frontend(fe, &p);
        EXPECT_EQ(p.fec_inner, fecs[i]);
    }
}

// Each field is set to a value the mapping never produces, and a byte-for-byte compare shows none
// is written while unlocked. Only the lock query reaches the chip.
TEST_F(Tune, GetFrontendLeavesThePropertiesUnlessLocked)
{
    dtv_frontend_properties p{};
    p.frequency = 1;
    p.fec_inner = FEC_6_7;
    p.modulation = QAM_64;
    p.inversion = INVERSION_AUTO;
    p.rolloff = ROLLOFF_AUTO;
    p.pilot = PILOT_AUTO;
    p.delivery_system = SYS_DVBC_ANNEX_A;
    const dtv_frontend_properties before = p;
    fake_chip().lock_state = VX_FE_UNLOCKED;
    EXPECT_EQ(orv7_get_frontend(fe, &p), 0);
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
    EXPECT_EQ(fake_chip().take_calls(), (Calls{"get_lock_state"}));

    fake_chip().lock_state = VX_FE_LOCKED;
    // A failing lock query here returns -16 with nothing written, unlike read_status, which
    // reports no lock and returns 0.
    fake_chip().lock_state_result = -3;
    EXPECT_EQ(orv7_get_frontend(fe, &p), -16);
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
}

}  // namespace
