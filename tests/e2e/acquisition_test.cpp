// Acquisition end to end: the chip library's connect, lock supervision and quality reads against the
// simulated chip under a sky, through the real register callbacks. What the driver reads back must be
// the sky: the channel's parameters, its symbol rate and offset, its C/N as SNR, its level as gain.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>

#include "chip/regio.h"
#include "kernel/delay.h"
#include "sim/acquisition.h"
#include "sim/physics.h"
#include "tests/e2e/support/e2e_test.h"

namespace orv7::test {
namespace {

using sim::CodeRate;
using sim::DeliverySystem;
using sim::Modulation;
using sim::Rolloff;

// Polls the supervisor as the adapter does (first after 25 ms, then every 13 ms) until it reports a
// lock or `limit` of virtual time has passed; returns the last verdict.
vx_fe_lock_state poll(vx_fe_qz7k_handle* h, std::chrono::milliseconds limit = std::chrono::milliseconds(1500))
{
    const auto end = kernel::clock().now() + limit;
    vx_fe_lock_state state = VX_FE_LOCK_SEARCHING;
    msleep(25);
    while (true) {
        vx_fe_dmd_qz7k_get_lock_state(h, &state);
        if (state == VX_FE_LOCKED || kernel::clock().now() >= end)
            return state;
        msleep(13);
    }
}

struct Expected {
    sim::Transponder tp;
    vx_fe_modulation modulation;
    vx_fe_code_rate code_rate;
    vx_fe_rolloff rolloff;
};

// A sky of varied transponders, each well above its QEF point.
const std::vector<Expected>& catalogue()
{
    static const std::vector<Expected> list = {
        {transponder(1200000, DeliverySystem::dvbs2, 27500000, Modulation::psk8, CodeRate::r2_3, 11.0, -40, true,
                     Rolloff::r20),
         VX_FE_MOD_8PSK, VX_FE_CR_2_3, VX_FE_ROLLOFF_20},
        {transponder(1350000, DeliverySystem::dvbs, 27500000, Modulation::qpsk, CodeRate::r5_6, 9.0, -42),
         VX_FE_MOD_QPSK, VX_FE_CR_5_6, VX_FE_ROLLOFF_35},
        {transponder(1500000, DeliverySystem::dvbs2, 2000000, Modulation::qpsk, CodeRate::r3_4, 8.0, -45),
         VX_FE_MOD_QPSK, VX_FE_CR_3_4, VX_FE_ROLLOFF_35},
        {transponder(1700000, DeliverySystem::dvbs2, 30000000, Modulation::apsk16, CodeRate::r3_4, 14.0, -38, true,
                     Rolloff::r25, true),
         VX_FE_MOD_16APSK, VX_FE_CR_3_4, VX_FE_ROLLOFF_25},
        {transponder(1900000, DeliverySystem::dvbs2, 22000000, Modulation::apsk32, CodeRate::r4_5, 16.5, -36, true),
         VX_FE_MOD_32APSK, VX_FE_CR_4_5, VX_FE_ROLLOFF_35},
        {transponder(1050000, DeliverySystem::dvbs, 5000000, Modulation::qpsk, CodeRate::r7_8, 10.0, -44),
         VX_FE_MOD_QPSK, VX_FE_CR_7_8, VX_FE_ROLLOFF_35},
    };
    return list;
}

std::shared_ptr<sim::Sky> catalogue_sky()
{
    std::vector<sim::Transponder> tps;
    for (const Expected& e : catalogue())
        tps.push_back(e.tp);
    return direct_if_sky(tps);
}

class AcquisitionOnSim : public E2eTest {
protected:
    void SetUp() override { board_.init(); }
    vx_fe_qz7k_handle* h() { return board_.h(); }

    Rig board_ = rig(catalogue_sky());
};

using AutomaticOnSim = E2eTest;
using CoChannelOnSim = E2eTest;
using SpreadCheckOnSim = E2eTest;
using ThresholdOnSim = E2eTest;
using SkyOnSim = E2eTest;
using Determinism = E2eTest;
using Rigs = E2eTest;

TEST_F(AcquisitionOnSim, EachTransponderLocksAndReadsBackAsTheSkyHasIt)
{
    for (const Expected& e : catalogue()) {
        const sim::Transponder& tp = e.tp;
        SCOPED_TRACE(testing::Message() << tp.frequency_khz << " kHz " << name(tp.system));
        const std::uint32_t sr = tp.symbol_rate / 1000;
        ASSERT_EQ(vx_fe_dmd_qz7k_connect(h(), tp.frequency_khz / 1000, sr, mode_of(tp.system)), 0);
        ASSERT_EQ(poll(h()), VX_FE_LOCKED);

        vx_fe_qz7k_channel_info ci{};
        vx_fe_dmd_qz7k_get_channel_info(h(), &ci);
        EXPECT_EQ(ci.mode, mode_of(tp.system));
        EXPECT_EQ(ci.modulation, e.modulation);
        EXPECT_EQ(ci.code_rate, e.code_rate);
        EXPECT_EQ(ci.rolloff, e.rolloff);
        EXPECT_EQ(ci.pilot, tp.pilots ? VX_FE_PILOT_ON : VX_FE_PILOT_OFF);
        EXPECT_EQ(ci.spectrum, tp.inverted ? VX_FE_SPECTRUM_INVERTED : VX_FE_SPECTRUM_NORMAL);

        // The measured rate carries the timing loop's estimate and one register step (mclk / 65536).
        std::uint32_t measured = 0;
        _vx_fe_dmd_qz7k_get_sym_rate(h(), &measured);
        EXPECT_NEAR(measured, sr, sr * 5e-4 + 2);
        // LO minus carrier: the 3 MHz low-rate shift below 5 MSym/s, else nothing.
        std::int32_t total = 0;
        _vx_fe_dmd_qz7k_get_total_carrier_offset(h(), &total);
        EXPECT_NEAR(total, sr < 5000 ? 3000 : 0, 3);
        EXPECT_NEAR(snr_db(h()), tp.cn_db, 0.3);
    }
}

TEST_F(AcquisitionOnSim, TheAutomaticModeFindsEitherStandard)
{
    for (const std::size_t i : {0u, 1u}) {
        const sim::Transponder& tp = catalogue()[i].tp;
        SCOPED_TRACE(name(tp.system));
        vx_fe_dmd_qz7k_connect(h(), tp.frequency_khz / 1000, tp.symbol_rate / 1000, VX_FE_MODE_AUTO);
        ASSERT_EQ(poll(h()), VX_FE_LOCKED);
        EXPECT_EQ(h()->delivery_current, mode_of(tp.system));
    }
}

TEST_F(AcquisitionOnSim, AWrongStandardAndAnEmptyFrequencyAreFlaggedThroughReg0xb3)
{
    struct Case {
        const char* what;
        std::uint32_t freq_mhz, sr, mode;
        std::uint8_t flag;
    };
    const Case cases[] = {
        {"DVB-S2 asked of a DVB-S carrier", 1350, 27500, VX_FE_MODE_DVBS2, 0x40},
        {"DVB-S asked of a DVB-S2 carrier", 1200, 27500, VX_FE_MODE_DVBS, 0x40},
        {"nothing there", 1100, 27500, VX_FE_MODE_DVBS, 0x80},
        {"nothing there, low rate", 1100, 2000, VX_FE_MODE_DVBS2, 0x80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vx_fe_dmd_qz7k_connect(h(), c.freq_mhz, c.sr, c.mode);
        const auto start = kernel::clock().now();
        // The supervisor's verdict turns to "unlocked" with the flag, within a few of its polls.
        vx_fe_lock_state state = VX_FE_LOCK_SEARCHING;
        std::uint8_t b3 = 0;
        for (int polls = 0; polls < 30 && (b3 & 0xc0) == 0; ++polls) {
            msleep(13);
            vx_fe_dmd_qz7k_get_lock_state(h(), &state);
            b3 = chip::dmd_read(h(), 0xb3);
        }
        EXPECT_EQ(b3 & 0xc0, c.flag);
        EXPECT_EQ(state, VX_FE_UNLOCKED);
        const auto took = std::chrono::duration<double, std::milli>(kernel::clock().now() - start).count();
        EXPECT_GT(took, 10.0);
        EXPECT_LT(took, 250.0);
    }
}

// Requested as automatic, nothing there: each flag of no signal (reg 0xb3 bit 7) is a verdict of
// unlocked, and the supervisor's 2 ms hold of the microcontroller starts the search afresh, so the
// flag comes and goes; the standard is never switched.
TEST_F(AcquisitionOnSim, AutomaticOnAnEmptyFrequencyRestartsTheSearchAtEachFlag)
{
    board_.clear_trace();
    const Acquisition a = acquire(h(), 1100, 27500, VX_FE_MODE_AUTO, 60);
    EXPECT_EQ(a.polls, 60);
    int unlocked = 0, pulses = 0;
    vx_fe_lock_state verdict = VX_FE_LOCK_SEARCHING;
    for (int poll = 0; poll < 20; ++poll) {
        msleep(13);
        vx_fe_dmd_qz7k_get_lock_state(h(), &verdict);
        ASSERT_NE(verdict, VX_FE_LOCKED);
        unlocked += verdict == VX_FE_UNLOCKED;
    }
    for (const std::string& line : board_.trace())
        pulses += line.rfind("w2@0x69 0xb2 0x01", 0) == 0;
    // The empty search takes at least 20 ms and the co-channel check waits through it: a flag every
    // few polls, never at every one.
    EXPECT_GE(unlocked, 2);
    EXPECT_LT(unlocked, 20);
    EXPECT_GE(pulses, unlocked);
    EXPECT_EQ(h()->delivery_current, std::uint32_t{VX_FE_MODE_DVBS});
}

// Requested as automatic, a carrier more than 3 dB under its QEF point: neither standard synchronises,
// each search ends with reg 0xb3 bit 6, and the supervisor tries the other standard at each, for ever.
TEST_F(AutomaticOnSim, ACarrierTooWeakForEitherStandardAlternatesThemAndNeverLocks)
{
    for (const DeliverySystem system : {DeliverySystem::dvbs, DeliverySystem::dvbs2}) {
        SCOPED_TRACE(name(system));
        const double threshold = sim::qef_threshold_db(system, Modulation::qpsk, CodeRate::r3_4);
        Rig board = rig(direct_if_sky(
            {transponder(1400000, system, 10000000, Modulation::qpsk, CodeRate::r3_4, threshold - 4, -40)}));
        board.init();
        const Acquisition a = acquire(board.h(), 1400, 10000, VX_FE_MODE_AUTO, 80);
        EXPECT_NE(a.verdict, VX_FE_LOCKED);
        int switches = 0;
        std::uint32_t current = board.h()->delivery_current;
        for (int poll = 0; poll < 40; ++poll) {
            msleep(13);
            vx_fe_lock_state verdict = VX_FE_LOCK_SEARCHING;
            vx_fe_dmd_qz7k_get_lock_state(board.h(), &verdict);
            ASSERT_NE(verdict, VX_FE_LOCKED);
            switches += board.h()->delivery_current != current;
            current = board.h()->delivery_current;
        }
        // A search at 10 MSym/s ends within 2 ms (DVB-S) or 14 ms (DVB-S2) of the carrier's finding.
        EXPECT_GE(switches, 10);
    }
}

TEST_F(AcquisitionOnSim, ALockBeyondTheOffsetLimitIsFoundAndRejected)
{
    // The 27.5 MSym/s DVB-S2 carrier at 1200 MHz, tuned 5 and 7 MHz above it.
    vx_fe_dmd_qz7k_connect(h(), 1205, 27500, VX_FE_MODE_DVBS2);
    ASSERT_EQ(poll(h()), VX_FE_LOCKED);
    std::int32_t total = 0;
    _vx_fe_dmd_qz7k_get_total_carrier_offset(h(), &total);
    EXPECT_NEAR(total, 5000, 3);

    vx_fe_dmd_qz7k_connect(h(), 1207, 27500, VX_FE_MODE_DVBS2);
    EXPECT_EQ(poll(h(), std::chrono::milliseconds(200)), VX_FE_UNLOCKED);
    EXPECT_EQ(chip::dmd_read(h(), 0xb2), 0x01);  // held by the rejection
    EXPECT_TRUE(board_.chip().state().microcontroller_held);
    EXPECT_EQ(h()->locked_once, 1);
}

TEST_F(AcquisitionOnSim, SleepLosesTheLockAndWakeUpFindsItAgain)
{
    vx_fe_dmd_qz7k_connect(h(), 1200, 27500, VX_FE_MODE_DVBS2);
    ASSERT_EQ(poll(h()), VX_FE_LOCKED);
    vx_fe_dmd_qz7k_sleep(h());
    vx_fe_lock_state pure = VX_FE_LOCKED;
    vx_fe_dmd_qz7k_get_pure_lock(h(), &pure);
    EXPECT_EQ(pure, VX_FE_UNLOCKED);
    vx_fe_dmd_qz7k_wake_up(h());
    msleep(50);
    vx_fe_dmd_qz7k_get_pure_lock(h(), &pure);
    EXPECT_EQ(pure, VX_FE_LOCKED);
}

// The co-channel check keeps the canceller on while a neighbour's skirt lies under the carrier with
// more than -20 dB of interference, and switches it off on a clean channel or under weaker
// interference. The detector the check reads gives the interference over the carrier plus 26 dB.
TEST_F(CoChannelOnSim, TheCancellerStaysOnOnlyWhereThereIsInterference)
{
    const sim::Transponder wanted =
        transponder(1400000, DeliverySystem::dvbs2, 27500000, Modulation::qpsk, CodeRate::r3_4, 12, -40);
    // A neighbour 26 MHz away: the roll-off skirts of two 27.5 MSym/s carriers overlap. The interference
    // after the matched filter scales with its level; find what equal levels give.
    auto sky_with = [&](std::optional<double> neighbour_dbm) {
        std::vector<sim::Transponder> tps = {wanted};
        if (neighbour_dbm)
            tps.push_back(transponder(1426000, DeliverySystem::dvbs2, 27500000, Modulation::qpsk, CodeRate::r3_4, 12,
                                      *neighbour_dbm));
        return direct_if_sky(tps);
    };
    auto isr_db = [&](const sim::Sky& sky) {
        const sim::Cable cable = sky.signal(sky.cable);
        return sim::reception_of(cable.carriers.front(), cable, true).isr_db;
    };
    const double isr_at_equal_levels = isr_db(*sky_with(wanted.level_dbm));

    struct Case {
        const char* what;
        std::optional<double> isr_db;  // none: no neighbour
        bool cancelling;
    };
    const Case cases[] = {
        {"alone", std::nullopt, false},
        {"interference at -24 dB", -24.0, false},
        {"interference at -16 dB", -16.0, true},
        {"a neighbour 10 dB stronger", isr_at_equal_levels + 10.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<double> level;
        if (c.isr_db)
            level = wanted.level_dbm + (*c.isr_db - isr_at_equal_levels);
        const auto sky = sky_with(level);
        Rig board = rig(sky);
        board.init();
        vx_fe_dmd_qz7k_connect(board.h(), 1400, 27500, VX_FE_MODE_DVBS2);
        ASSERT_EQ(poll(board.h()), VX_FE_LOCKED);
        EXPECT_EQ(board.h()->cci_check_pending, 0u);
        EXPECT_EQ(chip::dmd_read(board.h(), 0x56) & 0x01, c.cancelling ? 0 : 1);
        if (c.isr_db) {
            ASSERT_NEAR(isr_db(*sky), *c.isr_db, 0.01);
            std::int32_t offset = 0, level_units = 0;
            _vx_fe_dmd_qz7k_get_CCI(board.h(), &offset, &level_units);
            // One reading of the detector: 0.8 dB of noise.
            EXPECT_NEAR(level_units, *c.isr_db + 26.0, 3.0);
        }
    }
}

// A DVB-S2 carrier without pilots tuned so far off that the baseband filter cuts its spectrum shows
// spread equaliser taps: the supervisor's spread check restarts the demodulator once, with the wide
// equaliser, and the lock follows. Less far off, the taps are clean and nothing restarts.
TEST_F(SpreadCheckOnSim, AFilterCutCarrierRestartsOnceWithTheWideEqualiser)
{
    for (const std::uint32_t off_khz : {4000u, 5500u}) {
        SCOPED_TRACE(off_khz);
        Rig board = rig(direct_if_sky({transponder(1400000 - off_khz, DeliverySystem::dvbs2, 27500000, Modulation::qpsk,
                                                   CodeRate::r3_4, 12, -40)}));
        board.init();
        vx_fe_dmd_qz7k_connect(board.h(), 1400, 27500, VX_FE_MODE_DVBS2);
        ASSERT_EQ(poll(board.h()), VX_FE_LOCKED);
        const bool cut = off_khz > 5000;
        EXPECT_EQ(board.h()->s2_restart_done, cut ? 1u : 0u);
        EXPECT_EQ(chip::dmd_read(board.h(), 0x76) & 0x40, cut ? 0x40 : 0x00);
    }
}

// Just under the QEF threshold nothing locks; one dB over it everything does.
TEST_F(ThresholdOnSim, HalfADecibelUnderDoesNotLockOneOverDoes)
{
    struct Case {
        DeliverySystem system;
        Modulation modulation;
        CodeRate rate;
    };
    const Case cases[] = {
        {DeliverySystem::dvbs2, Modulation::qpsk, CodeRate::r1_4},
        {DeliverySystem::dvbs2, Modulation::qpsk, CodeRate::r9_10},
        {DeliverySystem::dvbs2, Modulation::psk8, CodeRate::r3_5},
        {DeliverySystem::dvbs2, Modulation::apsk16, CodeRate::r2_3},
        {DeliverySystem::dvbs2, Modulation::apsk32, CodeRate::r9_10},
        {DeliverySystem::dvbs, Modulation::qpsk, CodeRate::r1_2},
        {DeliverySystem::dvbs, Modulation::qpsk, CodeRate::r7_8},
    };
    for (const Case& c : cases) {
        const double threshold = sim::qef_threshold_db(c.system, c.modulation, c.rate);
        for (const double delta : {-0.5, 1.0}) {
            SCOPED_TRACE(testing::Message() << name(c.system) << " " << name(c.modulation) << " " << name(c.rate)
                                            << " at threshold " << delta << " dB");
            Rig board = rig(direct_if_sky(
                {transponder(1400000, c.system, 20000000, c.modulation, c.rate, threshold + delta, -40)}));
            board.init();
            vx_fe_dmd_qz7k_connect(board.h(), 1400, 20000, mode_of(c.system));
            EXPECT_EQ(poll(board.h(), std::chrono::milliseconds(2000)),
                      delta > 0 ? VX_FE_LOCKED : VX_FE_LOCK_SEARCHING);
        }
    }
}

// A satellite scene: the LNB's 1.5 MHz oscillator error shows as the offset between the tuner's LO and
// the carrier, which is what the driver's total offset reports.
TEST_F(SkyOnSim, TheLnbErrorIsTheOffsetTheDriverReads)
{
    auto sky = std::make_shared<sim::Sky>();
    sky->noise_dbm_hz = -150;
    sky->lnb.lo_error_khz = 1500;
    sky->satellites = {
        {"Sat",
         {transponder(11362000, DeliverySystem::dvbs2, 22000000, Modulation::psk8, CodeRate::r2_3, 11, -45, true)}}};
    sky->satellites[0].transponders[0].polarisation = sim::Polarisation::horizontal;
    sky->switch_ports = {"Sat"};
    sky->cable = {true, sim::Polarisation::horizontal, sim::Band::low, 0};
    Rig board = rig(sky);
    board.init();
    vx_fe_dmd_qz7k_connect(board.h(), 11362 - 9750, 22000, VX_FE_MODE_DVBS2);
    ASSERT_EQ(poll(board.h()), VX_FE_LOCKED);
    std::int32_t total = 0, derotator = 0;
    _vx_fe_dmd_qz7k_get_total_carrier_offset(board.h(), &total);
    _vx_fe_dmd_qz7k_get_carrier_offset(board.h(), &derotator);
    EXPECT_NEAR(total, 1500, 3);
    EXPECT_NEAR(derotator, 1500, 20);  // with the carrier loop's remaining error
    // Switched to vertical, the carrier is gone.
    board.chip().set_cable_state({true, sim::Polarisation::vertical, sim::Band::low, 0});
    vx_fe_lock_state pure = VX_FE_LOCKED;
    vx_fe_dmd_qz7k_get_pure_lock(board.h(), &pure);
    EXPECT_EQ(pure, VX_FE_UNLOCKED);
}

// The same scene and seed give the same run, transfer for transfer and byte for byte.
TEST_F(Determinism, ARunRepeatsExactly)
{
    auto run = [this](std::uint64_t seed) {
        Rig board = rig(direct_if_sky({catalogue()[0].tp, catalogue()[2].tp}, seed));
        board.init();
        board.clear_trace();
        vx_fe_dmd_qz7k_connect(board.h(), 1200, 27500, VX_FE_MODE_AUTO);
        poll(board.h());
        std::uint32_t v = 0, w = 0;
        vx_fe_dmd_qz7k_get_snr(board.h(), &v);
        msleep(4000);
        vx_fe_dmd_qz7k_get_per(board.h(), &v, &w);
        vx_fe_dmd_qz7k_connect(board.h(), 1500, 2000, VX_FE_MODE_DVBS2);
        poll(board.h());
        vx_fe_dmd_qz7k_get_snr(board.h(), &v);
        return board.trace();
    };
    {
        // The tuner slots are process-wide: the process's first initialisation runs without them and
        // takes a different path. Fill them first.
        Rig warm_up = rig();
        warm_up.init();
    }
    const auto a = run(5);
    EXPECT_EQ(a, run(5));
    EXPECT_NE(a, run(6));
}

// Two rigs, each driven by its own thread in virtual time, do not disturb each other.
TEST_F(Rigs, TwoChipsOnTwoThreads)
{
    kernel::ScopedClock clock(std::make_shared<kernel::VirtualClock>());
    bool locked[2] = {false, false};
    auto drive = [&](int i) {
        Rig board = rig(catalogue_sky(), {.seed = static_cast<std::uint64_t>(i)}, Rig::Clock::shared);
        board.init();
        const sim::Transponder& tp = catalogue()[static_cast<std::size_t>(i)].tp;
        vx_fe_dmd_qz7k_connect(board.h(), tp.frequency_khz / 1000, tp.symbol_rate / 1000, VX_FE_MODE_AUTO);
        locked[i] = poll(board.h()) == VX_FE_LOCKED;
    };
    std::thread a = kernel::clock().spawn([&] { drive(0); });
    std::thread b = kernel::clock().spawn([&] { drive(1); });
    a.join();
    b.join();
    EXPECT_TRUE(locked[0] && locked[1]);
}

}  // namespace
}  // namespace orv7::test
