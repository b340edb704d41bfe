// The spectrum search: which carriers a look reports and how well, the step to the next look, the
// search's time, and the report protocol of regs 0x0d, 0x95/0x96, 0x9a and 0x9b.
#include "sim/search_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

namespace orv7::sim {
namespace {

using namespace std::chrono_literals;

// One bin, the unit of every word, at a 96 MHz master clock.
constexpr double k_unit = 96000.0 / 512.0;

Carrier carrier(std::string label, double f_khz, double sr_ksps, double cn_db = 10.0)
{
    return {std::move(label),
            f_khz,
            sr_ksps,
            DeliverySystem::dvbs2,
            Modulation::qpsk,
            CodeRate::r3_4,
            Rolloff::r35,
            false,
            false,
            cn_db,
            -40.0};
}

Cable cable_of(std::vector<Carrier> carriers)
{
    Cable c;
    c.carriers = std::move(carriers);
    c.noise_dbm_hz = -136;
    return c;
}

// The tuner as a sweep step for 40000 kSym/s leaves it: a 27 MHz baseband filter.
SearchInputs at(double lo_khz)
{
    SearchInputs in;
    in.lo_khz = lo_khz;
    in.filter_khz = 27000;
    in.master_clock_khz = 96000;
    return in;
}

SearchPlan look(const SearchInputs& in, const Cable& cable, SearchSettings settings = {}, std::uint64_t seed = 7)
{
    Rng rng(seed);
    return plan_search(kernel::TimePoint{0}, in, settings, cable, rng);
}

// What a report says, decoded: centre (kHz from the LO) and rate with the chip's 400 kSym/s taken off.
struct Decoded {
    double offset_khz, rate_ksps;
};
Decoded decode(const SearchReport& r) { return {r.offset_word * k_unit, r.rate_word * k_unit - 400.0}; }

double step_khz(const SearchPlan& p) { return std::floor(p.step_word * 96000.0 / 512.0); }

// The bounds the header states: 2.5 sigma of the estimate and half a word of rounding.
double centre_bound(double sr, double cn_db)
{
    return 2.5 * (20.0 + 0.004 * sr) * std::sqrt(1.0 + std::pow(10.0, -cn_db / 10.0)) + k_unit / 2;
}
double rate_bound(double sr, double cn_db)
{
    return 2.5 * (20.0 + 0.002 * sr) * std::sqrt(1.0 + std::pow(10.0, -cn_db / 10.0)) + k_unit / 2;
}

TEST(SearchPlan, WhatALookReports)
{
    struct Case {
        const char* what;
        std::vector<Carrier> carriers;
        SearchSettings settings;
        std::vector<std::vector<std::string>> reported;  // labels of each report, in offset order
    };
    const SearchSettings first_pass{3.5, false};  // reg 0x95 = 0x78, reg 0x94 bit 2 clear
    const Case cases[] = {
        {"one carrier", {carrier("a", 1210000, 27500)}, {}, {{"a"}}},
        {"0 dB C/N stands 3 dB out: found", {carrier("a", 1200000, 5000, 0.0)}, {}, {{"a"}}},
        {"-3 dB stands 1.8 dB out: lost in the noise", {carrier("a", 1200000, 5000, -3.0)}, {}, {}},
        {"0 dB is under the first pass's 3.5 dB", {carrier("a", 1200000, 5000, 0.0)}, first_pass, {}},
        {"1 MSym/s is five bins: found", {carrier("a", 1200000, 1000)}, {}, {{"a"}}},
        {"400 kSym/s is two bins: a spur", {carrier("a", 1200000, 400)}, {}, {}},
        // Spacing 1.15 x the rate: the skirts overlap but the spectrum dips between them.
        {"neighbours 23 MHz apart", {carrier("a", 1188500, 20000), carrier("b", 1211500, 20000)}, {}, {{"a"}, {"b"}}},
        {"neighbours 18 MHz apart: one hump",
         {carrier("a", 1191000, 20000), carrier("b", 1209000, 20000)},
         {},
         {{"a", "b"}}},
        {"cut by the upper edge", {carrier("a", 1222000, 10000)}, {}, {}},
        {"cut by the lower edge", {carrier("a", 1178000, 10000)}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SearchPlan p = look(at(1200000), cable_of(c.carriers), c.settings);
        std::vector<std::vector<std::string>> labels;
        for (const SearchReport& r : p.reports)
            labels.push_back(r.labels);
        EXPECT_EQ(labels, c.reported);
    }
}

TEST(SearchPlan, EstimatesCarryTheirStatedErrorsAndTheRateRunsHigh)
{
    const Cable cable = cable_of(
        {carrier("a", 1180000, 2000, 3.0), carrier("b", 1192000, 12000, 8.0), carrier("c", 1212000, 22000, 15.0)});
    std::map<std::string, std::pair<double, double>> worst;
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        const SearchPlan p = look(at(1200000), cable, {}, seed);
        ASSERT_EQ(p.reports.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const Carrier& c = cable.carriers[i];
            const Decoded d = decode(p.reports[i]);
            const double df = std::abs(d.offset_khz - (c.frequency_khz - 1200000));
            const double dr = std::abs(d.rate_ksps - c.symbol_rate_ksps);
            EXPECT_LE(df, centre_bound(c.symbol_rate_ksps, c.cn_db)) << c.label << " seed " << seed;
            EXPECT_LE(dr, rate_bound(c.symbol_rate_ksps, c.cn_db)) << c.label << " seed " << seed;
            worst[c.label].first = std::max(worst[c.label].first, df);
            worst[c.label].second = std::max(worst[c.label].second, dr);
        }
    }
    // The errors are real, not just the rounding.
    EXPECT_GE(worst["c"].first, k_unit);
    EXPECT_GT(worst["c"].second, k_unit / 2);
    // The same seed, the same words.
    EXPECT_EQ(look(at(1200000), cable, {}, 3).reports[1].rate_word,
              look(at(1200000), cable, {}, 3).reports[1].rate_word);
}

// The chip reports what its baseband shows: a band that arrives inverted (against reg 0x4d bit 1) turns
// the offsets round.
TEST(SearchPlan, AnInvertedBandTurnsTheOffsetsRound)
{
    Cable cable = cable_of({carrier("a", 1210000, 27500)});
    SearchInputs swapped = at(1200000);
    swapped.iq_swap = true;
    EXPECT_NEAR(decode(look(at(1200000), cable).reports.at(0)).offset_khz, 10000, 300);
    EXPECT_NEAR(decode(look(swapped, cable).reports.at(0)).offset_khz, -10000, 300);
    cable.mirrored = true;
    EXPECT_NEAR(decode(look(swapped, cable).reports.at(0)).offset_khz, 10000, 300);
}

TEST(SearchPlan, TheStepLeavesNoCarrierBehind)
{
    // Nothing cut: the next window begins 1 MHz below this one's top, 26 + 26 - 1 MHz on: w = 272.
    EXPECT_EQ(look(at(1200000), cable_of({})).step_word, 272);
    // A carrier cut by the upper edge is seen whole from the next position.
    const Cable cable = cable_of({carrier("a", 1222000, 10000)});
    const SearchPlan first = look(at(1200000), cable);
    ASSERT_TRUE(first.reports.empty());
    const double next_lo = std::round((1200000 + step_khz(first)) / 1000) * 1000;  // the sweep tunes whole MHz
    EXPECT_LT(step_khz(first), 51000);
    const SearchPlan second = look(at(next_lo), cable);
    ASSERT_EQ(second.reports.size(), 1u);
    EXPECT_NEAR(next_lo + decode(second.reports[0]).offset_khz, 1222000, centre_bound(10000, 10));
    // A carrier too wide for any window does not hold the sweep up.
    EXPECT_EQ(look(at(1200000), cable_of({carrier("wide", 1224000, 48000)})).step_word, 272);
}

TEST(SearchPlan, AFullReportEndsTheStepBeforeTheCarrierItLeavesOut)
{
    std::vector<Carrier> many;
    for (int i = 0; i < 33; ++i)
        many.push_back(carrier("c" + std::to_string(i), 1176000 + i * 1500, 1000));
    const SearchPlan p = look(at(1200000), cable_of(many));
    ASSERT_EQ(p.reports.size(), 31u);
    EXPECT_EQ(p.reports.back().labels, std::vector<std::string>{"c30"});
    // c31 (at 1222.5 MHz) lies wholly above the next window's lower edge.
    EXPECT_LE(1200000 + step_khz(p) - 26000, 1222500 - 500 - 3 * k_unit);
}

// Behind a single-cable router the cable carries only the user band: the window ends at its edges
// (40 MHz: a step of 39 MHz), and a tuner outside every user band sees nothing at all (step 0).
TEST(SearchPlan, ASingleCableUserBandIsTheWindow)
{
    Cable cable = cable_of({carrier("a", 1405000, 20000)});
    cable.passbands = {{1380000, 1420000}};
    const SearchPlan inside = look(at(1400000), cable);
    EXPECT_EQ(inside.step_word, static_cast<std::uint16_t>(39000 / k_unit));
    EXPECT_EQ(inside.reports.size(), 1u);
    const SearchPlan outside = look(at(1500000), cable);
    EXPECT_EQ(outside.step_word, 0);
    EXPECT_TRUE(outside.reports.empty());
}

// The search's time: 1 ms of AGC, 5.5 ms of averaging, 0.1 ms for each of the window's 277 bins, 2 ms
// for each carrier measured finely; +-10 %.
TEST(SearchPlan, TheSearchTakesTheTimeOfItsWork)
{
    const auto ms = [](const SearchPlan& p) {
        return std::chrono::duration<double, std::milli>(p.ready_after).count();
    };
    const Cable three =
        cable_of({carrier("a", 1181000, 5000), carrier("b", 1196000, 5000), carrier("c", 1214000, 5000)});
    EXPECT_NEAR(ms(look(at(1200000), cable_of({}))), 34.2, 3.5);
    EXPECT_NEAR(ms(look(at(1200000), three)), 40.2, 4.1);
    EXPECT_NEAR(ms(look(at(1200000), three, {2.25, false})), 34.2, 3.5);
    SearchInputs asleep = at(1200000);
    asleep.tuner_awake = false;
    EXPECT_NEAR(ms(look(asleep, three)), 6.5, 0.7);
}

// A whole band swept the way the driver sweeps it (position f, the tuner at f rounded to whole MHz,
// the next f from the step word) reports every carrier that stands out, with its estimates in bounds,
// and nothing that is not there.
TEST(SearchPlan, ASweepOfTheBandFindsEveryCarrier)
{
    const Cable cable = cable_of({
        carrier("at 950", 951000, 22000),
        carrier("low rate", 990000, 1500, 8.0),
        carrier("27.5", 1010000, 27500),
        carrier("adjacent 1", 1047000, 27500),
        carrier("adjacent 2", 1078500, 27500),
        carrier("weak", 1120000, 4000, 0.5),
        carrier("30", 1300000, 30000),
        carrier("2 MSym/s", 1333000, 2000, 6.0),
        carrier("45", 1500000, 45000),
        carrier("near 2150", 2146000, 27500),
    });
    std::map<std::string, int> seen;
    Rng rng(11);
    double f = 950000;
    for (bool last = false;;) {
        const double lo = std::round(f / 1000) * 1000;
        const SearchPlan p = plan_search(kernel::TimePoint{0}, at(lo), {}, cable, rng);
        for (const SearchReport& r : p.reports) {
            ASSERT_EQ(r.labels.size(), 1u);
            const auto c = std::find_if(cable.carriers.begin(), cable.carriers.end(),
                                        [&](const Carrier& x) { return x.label == r.labels[0]; });
            SCOPED_TRACE(c->label);
            const Decoded d = decode(r);
            EXPECT_LE(std::abs(lo + d.offset_khz - c->frequency_khz), centre_bound(c->symbol_rate_ksps, c->cn_db));
            EXPECT_LE(std::abs(d.rate_ksps - c->symbol_rate_ksps), rate_bound(c->symbol_rate_ksps, c->cn_db));
            ++seen[c->label];
        }
        if (last)
            break;
        const double step = step_khz(p);
        f += step == 0 ? 36000 : step;
        if (f >= 2149000) {
            f = 2149000;
            last = true;
        }
    }
    for (const Carrier& c : cable.carriers) {
        SCOPED_TRACE(c.label);
        EXPECT_GE(seen[c.label], 1);
    }
}

// The register face, read off the plan at the access's time, through the block's own rows as the device
// routes them.
class SearchRegisters : public ::testing::Test {
protected:
    ModelLog log;
    Rng rng{5};
    SearchBlock block{log, rng};
    kernel::TimePoint t0{};

    void start(const Cable& cable) { block.start(t0, at(1200000), cable, rng); }
    kernel::TimePoint ready_at() const { return t0 + block.plan()->ready_after; }

    static const RegDesc& row(std::uint8_t reg)
    {
        for (const RegDesc& d : SearchBlock::demod_rows())
            if (d.reg == reg)
                return d;
        throw std::out_of_range("no search register " + std::to_string(reg));
    }
    void write(std::uint8_t reg, std::uint8_t value, kernel::TimePoint t) { block.write(row(reg), 0, value, t); }
    std::uint8_t read(std::uint8_t reg, kernel::TimePoint t) { return block.read(row(reg), t); }
};

TEST_F(SearchRegisters, TheReportProtocol)
{
    write(0x95, 0x64, t0);  // the later passes' settings: threshold 0x24
    write(0x94, 0x15, t0);
    start(cable_of({carrier("a", 1190000, 10000), carrier("b", 1210000, 20000)}));
    ASSERT_EQ(block.plan()->reports.size(), 2u);

    EXPECT_EQ(read(0x0d, ready_at() - 1us), 0x00);
    EXPECT_EQ(read(0x0d, ready_at()), 0x01);
    const kernel::TimePoint t = ready_at() + 10ms;
    write(0x9a, 0x80, t);
    EXPECT_EQ(read(0x9a, t), 0x80);           // packing: 1 ms + 0.1 ms a carrier
    EXPECT_EQ(read(0x9a, t + 1200us), 0x02);  // two carriers
    for (const SearchReport& r : block.plan()->reports) {
        write(0x9a, 0x20, t + 2ms);
        const std::uint16_t offset = static_cast<std::uint16_t>(r.offset_word) & 0x3ff;
        EXPECT_EQ(read(0x9b, t + 2ms), offset & 0xff);
        EXPECT_EQ(read(0x9b, t + 2ms), offset >> 8);
        EXPECT_EQ(read(0x9b, t + 2ms), r.rate_word & 0xff);
        EXPECT_EQ(read(0x9b, t + 2ms), r.rate_word >> 8);
    }
    // Carrier a lies below the LO: its offset word is negative, bits 9:8 both set.
    EXPECT_LT(block.plan()->reports[0].offset_word, 0);
    EXPECT_TRUE(log.empty()) << log.to_string();
}

// Reg 0x95 bits 7:6 carry step-word bits 9:8 beside the settings the driver writes in bits 5:0.
TEST_F(SearchRegisters, TheStepWordSharesReg0x95WithTheThreshold)
{
    write(0x95, 0x78, t0);
    EXPECT_EQ(read(0x95, t0), 0x38);  // no search yet: no step
    start(cable_of({}));
    EXPECT_EQ(block.settings().threshold_db, 3.5);
    // w = 272 = 0x110.
    EXPECT_EQ(read(0x95, t0), 0x78);
    EXPECT_EQ(read(0x96, t0), 0x10);
    write(0x94, 0x11, t0);
    write(0x94, static_cast<std::uint8_t>(read(0x94, t0) | 0x15), t0);
    EXPECT_TRUE(block.settings().fine);
    EXPECT_TRUE(log.empty()) << log.to_string();
}

// A count request before the search is done is answered when it is done: the driver does that when an
// abort cuts its wait short.
TEST_F(SearchRegisters, ACountRequestedEarlyComesWhenTheSearchIsDone)
{
    start(cable_of({carrier("a", 1190000, 10000)}));
    write(0x9a, 0x80, t0 + 5ms);
    EXPECT_EQ(read(0x9a, ready_at()), 0x80);
    EXPECT_EQ(read(0x9a, ready_at() + 1100us), 0x01);
    EXPECT_TRUE(log.empty()) << log.to_string();
}

TEST_F(SearchRegisters, MisuseIsLoggedNotFatal)
{
    constexpr int k_read = -1;
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint8_t, int>> accesses;  // (reg, value to write or k_read), 10 ms apart
        int last_read;                                       // what the last access reads, if it reads
        bool back_to_back = false;                           // all at one instant instead
    };
    const Case cases[] = {
        {"a carrier before the count", {{0x9a, 0x20}}, -1},
        {"reg 0x9b read without a carrier", {{0x9b, k_read}}, 0x00},
        {"a request while packing", {{0x9a, 0x80}, {0x9a, 0x80}}, -1, true},
        {"a second carrier of a report of one",
         {{0x9a, 0x80}, {0x9a, 0x20}, {0x9b, k_read}, {0x9b, k_read}, {0x9b, k_read}, {0x9b, k_read}, {0x9a, 0x20}},
         -1},
        {"a fifth byte",
         {{0x9a, 0x80}, {0x9a, 0x20}, {0x9b, k_read}, {0x9b, k_read}, {0x9b, k_read}, {0x9b, k_read}, {0x9b, k_read}},
         0x00},
        {"an unknown request", {{0x9a, 0x40}}, -1},
        {"a write of the step word", {{0x96, 0x12}, {0x96, k_read}}, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        start(cable_of({carrier("a", 1190000, 10000)}));
        kernel::TimePoint t = ready_at();
        int last = -1;
        for (const auto& [reg, value] : c.accesses) {
            last = -1;
            if (value == k_read)
                last = read(reg, t);
            else
                write(reg, static_cast<std::uint8_t>(value), t);
            if (!c.back_to_back)
                t += 10ms;
        }
        EXPECT_EQ(log.entries().size(), 1u) << log.to_string();
        EXPECT_EQ(last, c.last_read);
    }
    // No search at all.
    log.clear();
    block.stop();
    write(0x9a, 0x80, t0);
    EXPECT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(read(0x0d, t0 + 1s), 0x00);
}

}  // namespace
}  // namespace orv7::sim
