// Planning an acquisition: which carrier the demodulator finds, whether and when it locks, and the
// flags it raises when it cannot.
#include "sim/acquisition.h"

#include <gtest/gtest.h>

#include "sim/physics.h"

namespace orv7::sim {
namespace {

using namespace std::chrono_literals;

Carrier carrier(double f_khz, double sr_ksps, DeliverySystem sys = DeliverySystem::dvbs2, double cn_db = 12.0,
                Modulation mod = Modulation::qpsk, CodeRate rate = CodeRate::r3_4)
{
    return {"tp", f_khz, sr_ksps, sys, mod, rate, Rolloff::r35, false, false, cn_db, -40.0};
}

AcquisitionSetup tuned(double f_khz, double sr_ksps, bool dvbs2 = true, double offset_khz = 0)
{
    AcquisitionSetup s;
    s.dvbs2 = dvbs2;
    s.symbol_rate_ksps = sr_ksps;
    s.offset_khz = offset_khz;
    s.lo_khz = f_khz + offset_khz;
    s.filter_khz = std::max(6000.0, std::floor((sr_ksps * 9 / 2 / 7 + 2000) / 1000) * 1000);
    return s;
}

Plan plan(const AcquisitionSetup& s, std::vector<Carrier> carriers, bool mirrored = false)
{
    Cable cable;
    cable.carriers = std::move(carriers);
    cable.noise_dbm_hz = -150;
    cable.mirrored = mirrored;
    Rng rng(7);
    return plan_acquisition(kernel::TimePoint{0}, s, cable, rng);
}

double lock_ms(const Plan& p) { return std::chrono::duration<double, std::milli>(p.lock_end).count(); }

TEST(Acquisition, LocksWhereItSearchesAndTheRateSetsTheTime)
{
    const Plan fast = plan(tuned(1200000, 27500), {carrier(1200000, 27500)});
    const Plan slow = plan(tuned(1200000, 1000, true, 3000), {carrier(1200000, 1000)});
    ASSERT_EQ(fast.outcome, Outcome::locked);
    ASSERT_EQ(slow.outcome, Outcome::locked);
    // Two PLFRAMEs to find the header and two to decode: 4 x 33282 symbols at 27.5 MSym/s is 4.8 ms.
    EXPECT_GT(lock_ms(fast), 4.0);
    EXPECT_LT(lock_ms(fast), 15.0);
    EXPECT_GT(lock_ms(slow), 120.0);
    EXPECT_LT(lock_ms(slow), 250.0);
    // The derotator holds LO - carrier: the 3000 kHz low-rate shift of the tuning.
    EXPECT_NEAR(slow.derotator_khz - slow.residual_khz, 3000.0, 1e-6);
}

TEST(Acquisition, CaptureRangeFilterAndSymbolRateTolerance)
{
    struct Case {
        const char* what;
        double carrier_khz, carrier_sr;
        Outcome outcome;
    };
    const Case cases[] = {
        {"9 MHz off, inside the filter", 1209000, 27500, Outcome::locked},
        {"-9.9 MHz off", 1190100, 27500, Outcome::locked},
        {"10.5 MHz off: beyond the sweep", 1210500, 27500, Outcome::no_signal},
        {"rate 1.9 % high", 1200000, 27500 * 1.019, Outcome::locked},
        {"rate 2.5 % low", 1200000, 27500 * 0.975, Outcome::no_signal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(plan(tuned(1200000, 27500), {carrier(c.carrier_khz, c.carrier_sr)}).outcome, c.outcome);
    }
    // A 5 MSym/s carrier 8 MHz away is within the sweep but outside a 6 MHz baseband filter.
    EXPECT_EQ(plan(tuned(1200000, 5000), {carrier(1208000, 5000)}).outcome, Outcome::no_signal);
}

TEST(Acquisition, TheNearestMatchingCarrierIsTheOneFound)
{
    const Plan p = plan(tuned(1200000, 27500), {carrier(1193000, 27500, DeliverySystem::dvbs2, 10),
                                                carrier(1204000, 27500, DeliverySystem::dvbs2, 11),
                                                carrier(1201000, 22000, DeliverySystem::dvbs2, 12)});
    ASSERT_TRUE(p.carrier);
    EXPECT_EQ(p.carrier->frequency_khz, 1204000);  // the 22 MSym/s one is nearer but its rate misses
}

TEST(Acquisition, ThresholdsOfBothStandards)
{
    struct Case {
        DeliverySystem sys;
        Modulation mod;
        CodeRate rate;
    };
    const Case cases[] = {{DeliverySystem::dvbs2, Modulation::qpsk, CodeRate::r1_4},
                          {DeliverySystem::dvbs2, Modulation::psk8, CodeRate::r2_3},
                          {DeliverySystem::dvbs2, Modulation::apsk32, CodeRate::r9_10},
                          {DeliverySystem::dvbs, Modulation::qpsk, CodeRate::r7_8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(name(c.sys)) + " " + std::string(name(c.mod)) + " " + std::string(name(c.rate)));
        const double t = qef_threshold_db(c.sys, c.mod, c.rate);
        const bool s2 = c.sys == DeliverySystem::dvbs2;
        EXPECT_EQ(plan(tuned(1200000, 27500, s2), {carrier(1200000, 27500, c.sys, t - 0.5, c.mod, c.rate)}).outcome,
                  Outcome::no_lock);
        EXPECT_EQ(plan(tuned(1200000, 27500, s2), {carrier(1200000, 27500, c.sys, t + 1.0, c.mod, c.rate)}).outcome,
                  Outcome::locked);
    }
    // Too weak even to be seen.
    EXPECT_EQ(plan(tuned(1200000, 27500), {carrier(1200000, 27500, DeliverySystem::dvbs2, -7)}).outcome,
              Outcome::no_signal);
}

// A blind-scan candidate: the spectrum search's rate, a few hundred kSym/s off. The blind timing loop
// searches the span reg 0xc7 gives; a tune's loop pulls in only 2 %.
AcquisitionSetup blind(double f_khz, double sr_ksps, bool dvbs2, std::uint8_t c7)
{
    AcquisitionSetup s = tuned(f_khz, sr_ksps, dvbs2);
    s.blind = true;
    s.sr_search = (c7 & 0x1f) / 128.0;
    return s;
}

TEST(Acquisition, ABlindAcquisitionSearchesTheSpanItsProgramGives)
{
    struct Case {
        const char* what;
        double programmed, truth;
        std::uint8_t c7;
        Outcome outcome;
    };
    // 0x1b: 27/128 = 21.1 %; 0x0b: 8.6 %; 0x16: 17.2 %.
    const Case cases[] = {
        {"2100 for 1800: 14 % off, span 21 %", 2100, 1800, 0x1b, Outcome::locked},
        {"2100 for 1600: 24 % off, beyond the span", 2100, 1600, 0x1b, Outcome::no_signal},
        {"2600 for 2800: 7.7 % off, span 8.6 %", 2600, 2800, 0x0b, Outcome::locked},
        {"2600 for 2900: 11.5 % off, beyond the span", 2600, 2900, 0x0b, Outcome::no_signal},
        {"27000 for 30000: 11 % off, span 17 %", 27000, 30000, 0x16, Outcome::locked},
        {"no span written: the loop's own 2 %", 27000, 27700, 0x00, Outcome::no_signal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Plan p = plan(blind(1200000, c.programmed, true, c.c7), {carrier(1200300, c.truth)});
        EXPECT_EQ(p.outcome, c.outcome);
        if (p.outcome != Outcome::locked)
            continue;
        // The read-backs show the carrier, not the candidate: the measured rate to 1e-4 (4 sigma here),
        // and LO - carrier once the loop's residual is taken off.
        EXPECT_NEAR(p.measured_sr_ksps, c.truth, 4e-4 * c.truth);
        EXPECT_NEAR(p.derotator_khz - p.residual_khz, -300.0, 1e-6);
    }
    // The same 14 % error on a tune with a known rate finds nothing.
    AcquisitionSetup tune = blind(1200000, 2100, true, 0x1b);
    tune.blind = false;
    EXPECT_EQ(plan(tune, {carrier(1200300, 1800)}).outcome, Outcome::no_signal);
}

// The rate search costs time: a hop of 10000 symbols for every 4 % the rate lies out, on each side.
TEST(Acquisition, TheBlindRateSearchTakesItsHops)
{
    const Plan exact = plan(blind(1200000, 2000, true, 0x1b), {carrier(1200000, 2000)});
    const Plan off = plan(blind(1200000, 2000, true, 0x1b), {carrier(1200000, 2000 * 1.15)});
    ASSERT_EQ(exact.outcome, Outcome::locked);
    ASSERT_EQ(off.outcome, Outcome::locked);
    // 15 % out: ceil(13 / 4) = 4 hops each side, 9 in all, 45 ms at 2 MSym/s against 5 ms.
    const auto timing = [](const Plan& p) {
        return std::chrono::duration<double, std::milli>(p.timing_end - p.agc_end).count();
    };
    EXPECT_NEAR(timing(exact), 5.0, 0.6);
    EXPECT_NEAR(timing(off), 45.0, 4.6);
}

// The driver goes on to DVB-S2 only when reg 0xb3 bit 6 comes within its DVB-S polls: the blind
// program's short code-rate search raises it after 5 x 1024 symbols of Viterbi search.
TEST(Acquisition, ABlindDvbsAttemptFlagsADvbs2CarrierEarly)
{
    const Plan blind_s = plan(blind(1200000, 2000, false, 0x1b), {carrier(1200000, 2000)});
    AcquisitionSetup tune = blind(1200000, 2000, false, 0x1b);
    tune.blind = false;
    const Plan tune_s = plan(tune, {carrier(1200000, 2000)});
    ASSERT_EQ(blind_s.outcome, Outcome::wrong_standard);
    ASSERT_EQ(tune_s.outcome, Outcome::wrong_standard);
    const auto search_ms = [](const Plan& p) {
        return std::chrono::duration<double, std::milli>(p.flag_at - p.carrier_end).count();
    };
    EXPECT_NEAR(search_ms(blind_s), 2.56, 0.3);  // 5120 symbols at 2 MSym/s
    EXPECT_NEAR(search_ms(tune_s), 10.24, 1.1);  // 20480 symbols
    EXPECT_TRUE(progress_at(blind_s, blind_s.start + 20ms).wrong_standard);
    // A DVB-S carrier locks the blind DVB-S attempt sooner too: the third rate, 3 x 1024 symbols.
    const Plan s_on_s = plan(blind(1200000, 2000, false, 0x1b), {carrier(1200000, 2000, DeliverySystem::dvbs)});
    EXPECT_EQ(s_on_s.outcome, Outcome::locked);
    const double viterbi_ms = std::chrono::duration<double, std::milli>(s_on_s.sync_end - s_on_s.carrier_end).count();
    EXPECT_NEAR(viterbi_ms, 1.54, 0.2);
}

TEST(Acquisition, WrongStandardAndNoSignalAreFlaggedAfterAPlausibleTime)
{
    const Plan s_on_s2 = plan(tuned(1200000, 27500, false), {carrier(1200000, 27500)});
    const Plan s2_on_s = plan(tuned(1200000, 27500, true), {carrier(1200000, 27500, DeliverySystem::dvbs)});
    const Plan empty = plan(tuned(1200000, 27500), {});
    EXPECT_EQ(s_on_s2.outcome, Outcome::wrong_standard);
    EXPECT_EQ(s2_on_s.outcome, Outcome::wrong_standard);
    EXPECT_EQ(empty.outcome, Outcome::no_signal);

    for (const Plan* p : {&s_on_s2, &s2_on_s, &empty}) {
        const Progress before = progress_at(*p, p->flag_at - 1us);
        const Progress after = progress_at(*p, p->flag_at);
        EXPECT_FALSE(before.no_signal || before.wrong_standard);
        EXPECT_TRUE(after.no_signal || after.wrong_standard);
        EXPECT_FALSE(after.locked);
    }
    EXPECT_GE(empty.flag_at, 18ms);
    EXPECT_EQ(progress_at(empty, empty.flag_at).state, state::search_restart);
    EXPECT_EQ(progress_at(s2_on_s, s2_on_s.flag_at).state, state::s2_header);
}

// The co-channel check waits while reg 0xb3 reads 0x38 or a state below 4: an empty frequency shows the
// sweep (3) during the first full sweep, 0x38 during the second, and 0x38 with the no-signal bit after.
TEST(Acquisition, AnEmptyFrequencyRestartsItsSweepBeforeItIsFlagged)
{
    const Plan empty = plan(tuned(1200000, 27500), {});
    ASSERT_GT(empty.restart_at, empty.agc_end);
    ASSERT_LT(empty.restart_at, empty.flag_at);
    EXPECT_EQ(progress_at(empty, empty.restart_at - 1us).state, state::sweep);
    const Progress second = progress_at(empty, empty.restart_at);
    EXPECT_EQ(second.state, state::search_restart);
    EXPECT_FALSE(second.no_signal);
    EXPECT_TRUE(progress_at(empty, empty.flag_at).no_signal);
}

// A carrier of the programmed standard too weak to synchronise (more than 3 dB under its QEF point)
// ends its search as a carrier of the other standard does: the demodulator cannot tell them apart. One
// that synchronises but does not lock raises nothing.
TEST(Acquisition, ACarrierTooWeakToSynchroniseFailsItsSearch)
{
    for (const bool s2 : {false, true}) {
        SCOPED_TRACE(s2 ? "DVB-S2" : "DVB-S");
        const DeliverySystem system = s2 ? DeliverySystem::dvbs2 : DeliverySystem::dvbs;
        const double threshold = qef_threshold_db(system, Modulation::qpsk, CodeRate::r3_4);
        const Plan weak = plan(tuned(1200000, 27500, s2), {carrier(1200000, 27500, system, threshold - 4)});
        const Plan marginal = plan(tuned(1200000, 27500, s2), {carrier(1200000, 27500, system, threshold - 1)});
        EXPECT_EQ(weak.outcome, Outcome::no_lock);
        EXPECT_FALSE(progress_at(weak, weak.flag_at - 1us).wrong_standard);
        EXPECT_TRUE(progress_at(weak, weak.flag_at).wrong_standard);
        EXPECT_FALSE(progress_at(weak, weak.flag_at).sync);
        EXPECT_LT(weak.flag_at, 50ms);
        EXPECT_EQ(marginal.outcome, Outcome::no_lock);
        EXPECT_TRUE(progress_at(marginal, 1s).sync);
        EXPECT_FALSE(progress_at(marginal, 1s).wrong_standard);
    }
}

TEST(Acquisition, ProgressWalksThroughTheStates)
{
    const Plan p = plan(tuned(1200000, 27500), {carrier(1200000, 27500)});
    EXPECT_EQ(progress_at(p, 0ms).state, state::agc);
    EXPECT_EQ(progress_at(p, p.timing_end - 1us).state, state::timing);
    EXPECT_EQ(progress_at(p, p.carrier_end - 1us).state, state::sweep);
    EXPECT_EQ(progress_at(p, p.sync_end - 1us).state, state::s2_header);
    EXPECT_EQ(progress_at(p, p.lock_end - 1us).state, state::s2_decoding);
    const Progress locked = progress_at(p, p.lock_end);
    EXPECT_EQ(locked.state, state::s2_locked);
    EXPECT_TRUE(locked.agc && locked.timing && locked.carrier && locked.sync && locked.locked);
}

TEST(Acquisition, AMirroredCableTurnsTheOffsetAroundUnlessIAndQAreSwapped)
{
    // The LO 2 MHz below the carrier; the programmed offset 0.
    AcquisitionSetup s = tuned(1200000, 27500);
    s.lo_khz = 1198000;
    const Plan normal = plan(s, {carrier(1200000, 27500)});
    const Plan mirrored = plan(s, {carrier(1200000, 27500)}, true);
    s.iq_swap = true;
    const Plan swapped = plan(s, {carrier(1200000, 27500)}, true);
    EXPECT_NEAR(normal.derotator_khz - normal.residual_khz, -2000.0, 1e-6);
    EXPECT_NEAR(mirrored.derotator_khz - mirrored.residual_khz, 2000.0, 1e-6);
    EXPECT_NEAR(swapped.derotator_khz - swapped.residual_khz, -2000.0, 1e-6);
}

TEST(Acquisition, EqualiserTapsShowTheSpreadOfACarrierTheFilterCuts)
{
    auto side_over_centre = [](const Plan& p) {
        double side = 0;
        for (int k = 0; k < 21; ++k)
            if (k != 10)
                side += p.taps[k] * p.taps[k] + p.taps[21 + k] * p.taps[21 + k];
        return side / (p.taps[10] * p.taps[10] + p.taps[31] * p.taps[31]);
    };
    // The carrier 5.5 MHz below the LO: a 19 MHz filter cuts its lower skirt.
    AcquisitionSetup s = tuned(1200000, 27500);
    s.lo_khz = 1205500;
    const Plan cut = plan(s, {carrier(1200000, 27500)});
    EXPECT_EQ(cut.taps[10], 256);
    EXPECT_GT(side_over_centre(cut), 0.06);
    EXPECT_NEAR(side_over_centre(cut), cut.spread, 0.005);
    s.wide_equaliser = true;
    EXPECT_LT(side_over_centre(plan(s, {carrier(1200000, 27500)})), 0.01);
    EXPECT_LT(side_over_centre(plan(tuned(1200000, 27500), {carrier(1200000, 27500)})), 0.01);
}

TEST(Acquisition, AnOverlappingNeighbourCostsCarrierToNoise)
{
    const Carrier wanted = carrier(1200000, 27500, DeliverySystem::dvbs2, 12);
    Cable cable;
    cable.carriers = {wanted, carrier(1226000, 27500)};  // 26 MHz spacing: the roll-off skirts overlap
    cable.carriers[1].level_dbm = -30;                   // and the neighbour is 10 dB stronger
    const Reception with_cancel = reception_of(cable.carriers[0], cable, true);
    const Reception without = reception_of(cable.carriers[0], cable, false);
    EXPECT_LT(without.cn_db, 11.0);
    EXPECT_GT(with_cancel.cn_db, without.cn_db);
    EXPECT_GT(with_cancel.isr_db, -20.0);
    Cable clean;
    clean.carriers = {wanted};
    EXPECT_NEAR(reception_of(clean.carriers[0], clean, true).cn_db, 12.0, 0.01);
}

}  // namespace
}  // namespace orv7::sim
