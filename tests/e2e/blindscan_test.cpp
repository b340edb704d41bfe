// The blind scan end to end: vx_fe_dmd_qz7k_blindscan through the real register callbacks on the
// simulated chip, whose spectrum search and blind-scan acquisition answer the library's sweep and
// verification. On a cable fixed to one band of a real satellite behind a universal LNB, both sweep
// strategies in a two-pass scan find every transponder the sky lets through with a margin, with what
// the cable carries (the LNB's oscillator error included), and report nothing that is not there; the
// notifications come in the order of the scan; an abort from another thread ends it at its next check
// point; the same seed gives the same list. A table of small scenes covers the sky's hard cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kernel/clock.h"
#include "kernel/delay.h"
#include "sim/acquisition.h"
#include "sim/physics.h"
#include "sim/scan_table.h"
#include "tests/e2e/support/e2e_test.h"

namespace orv7::test {
namespace {

using sim::Band;
using sim::DeliverySystem;
using sim::Polarisation;

constexpr std::uint32_t k_band_begin_mhz = 950;
constexpr std::uint32_t k_band_end_mhz = 2150;
constexpr std::uint16_t k_capacity = 1000;  // the adapter's list

// ---- a scan and what it said ----

struct Event {
    std::uint32_t event;
    vx_fe_bs_tp tp{};       // TP_LOCKED, TP_FAILED: the record as notified
    std::uint32_t khz = 0;  // PROGRESS: the sweep's position
    double ms = 0;          // virtual time
};

struct Scan {
    std::vector<vx_fe_bs_tp> records;  // the records in use, after the compaction
    std::uint16_t tp_found = 0;
    std::vector<Event> events;
    int status = 0;
};

// The notification callback is process-wide: a scan registers its own and puts the previous one back.
std::vector<Event>* g_events = nullptr;

void record_event(std::uint32_t event, void* data)
{
    Event e{event};
    if (event == VX_FE_BS_EVT_TP_LOCKED || event == VX_FE_BS_EVT_TP_FAILED)
        e.tp = *static_cast<const vx_fe_bs_tp*>(data);
    if (event == VX_FE_BS_EVT_PROGRESS)
        e.khz = *static_cast<const std::uint32_t*>(data);
    e.ms = std::chrono::duration<double, std::milli>(kernel::clock().now()).count();
    g_events->push_back(e);
}

Scan blind_scan(vx_fe_qz7k_handle* h, std::uint8_t sweep_mode, std::uint32_t begin_mhz = k_band_begin_mhz,
                std::uint32_t end_mhz = k_band_end_mhz)
{
    Scan s;
    std::vector<vx_fe_bs_tp> list(k_capacity);
    vx_fe_bs_info info{};
    info.pass_count = 2;  // as the adapter scans
    info.sweep_mode = sweep_mode;
    info.tp_capacity = k_capacity;
    info.tp_list = list.data();
    const vx_fe_bs_notify_fn previous = vx_fe_bs_notify;
    g_events = &s.events;
    vx_fe_dmd_qz7k_register_notify(record_event);
    s.status = vx_fe_dmd_qz7k_blindscan(h, begin_mhz, end_mhz, &info);
    vx_fe_dmd_qz7k_register_notify(previous);
    g_events = nullptr;
    s.records.assign(list.begin(), list.begin() + h->bs_tp_count);
    s.tp_found = info.tp_found;
    return s;
}

bool verified(const vx_fe_bs_tp& r) { return r.mode == VX_FE_MODE_DVBS || r.mode == VX_FE_MODE_DVBS2; }

std::string describe(const sim::Carrier& c)
{
    return testing::PrintToString(c.frequency_khz) + " kHz " + std::string(name(c.system)) + " " +
           std::string(name(c.code_rate)) + " " + testing::PrintToString(c.symbol_rate_ksps) + " kSym/s";
}

// A verified record is the carrier when it has its standard and code rate, its symbol rate within
// 0.2 % and its frequency within the carrier loop's remaining error that the derotator read-back holds
// (up to about 6e-4 of the rate: 15 kHz at 27.5 MSym/s) and a step of the read-back (up to 2 kHz). The
// library reckons from the whole MHz the tuner's LO went to, so nothing else is left.
bool is_carrier(const vx_fe_bs_tp& r, const sim::Carrier& c)
{
    const double freq_tolerance = 1e-3 * c.symbol_rate_ksps + 2.0;
    return verified(r) && r.mode == mode_of(c.system) &&
           r.code_rate == VX_FE_CR_1_4 + static_cast<std::uint32_t>(c.code_rate) &&
           std::abs(r.sym_rate_ksps - c.symbol_rate_ksps) <= 2e-3 * c.symbol_rate_ksps &&
           std::abs(r.freq_khz - c.frequency_khz) <= freq_tolerance;
}

// What the sky lets through: the carrier's C/N with the tuner's noise and its neighbours' interference,
// over its QEF point, the worse of the co-channel canceller on and off (the driver's check decides).
double margin_db(const sim::Carrier& c, const sim::Cable& cable)
{
    const double qef = sim::qef_threshold_db(c.system, c.modulation, c.code_rate);
    return std::min(sim::reception_of(c, cable, true).cn_db, sim::reception_of(c, cable, false).cn_db) - qef;
}

// The carriers a scan must find: centred in the range, from 2 MSym/s, 1 dB or more over their QEF point.
std::vector<sim::Carrier> wanted(const sim::Cable& cable, std::uint32_t begin_mhz = k_band_begin_mhz,
                                 std::uint32_t end_mhz = k_band_end_mhz)
{
    std::vector<sim::Carrier> out;
    for (const sim::Carrier& c : cable.carriers)
        if (c.frequency_khz >= begin_mhz * 1000.0 && c.frequency_khz <= end_mhz * 1000.0 &&
            c.symbol_rate_ksps >= 2000 && margin_db(c, cable) >= 1.0)
            out.push_back(c);
    return out;
}

// Every wanted carrier found once; every record verified is a carrier of the cable.
void expect_finds(const Scan& s, const sim::Cable& cable, const std::vector<sim::Carrier>& want)
{
    for (const sim::Carrier& c : want)
        EXPECT_EQ(std::count_if(s.records.begin(), s.records.end(), [&](const auto& r) { return is_carrier(r, c); }), 1)
            << "wanted " << describe(c);
    for (const vx_fe_bs_tp& r : s.records) {
        if (!verified(r))
            continue;
        EXPECT_TRUE(std::any_of(cable.carriers.begin(), cable.carriers.end(),
                                [&](const sim::Carrier& c) { return is_carrier(r, c); }))
            << "reported " << r.freq_khz << " kHz, " << r.sym_rate_ksps << " kSym/s, mode 0x" << std::hex << r.mode
            << ", code rate " << std::dec << r.code_rate << ": not on the cable";
    }
}

// The transponders found first, in list order, then the failed candidates; tp_found counts the first.
// After an abort, candidates that were never verified stay among the first.
void expect_compacted(const Scan& s, bool aborted = false)
{
    const auto first_failed = std::find_if(s.records.begin(), s.records.end(),
                                           [](const vx_fe_bs_tp& r) { return r.mode == VX_FE_BS_TP_FAILED; });
    EXPECT_TRUE(std::all_of(first_failed, s.records.end(), [](const auto& r) { return r.mode == VX_FE_BS_TP_FAILED; }));
    EXPECT_EQ(std::count_if(s.records.begin(), s.records.end(), verified), s.tp_found);
    if (!aborted) {
        EXPECT_EQ(first_failed - s.records.begin(), s.tp_found);
    }
}

// START first and FINISH last, once each; between them the progress of two passes, each climbing the
// band, and the verdicts: TP_LOCKED for each transponder found, with the record as it stands in the
// list. Strategy A verifies after each look that found candidates, before its progress; strategy B
// after its pass's sweep, so no progress comes between a pass's first verdict and its end.
void expect_notifications(const Scan& s, std::uint8_t sweep_mode)
{
    ASSERT_GE(s.events.size(), 2u);
    EXPECT_EQ(s.events.front().event, VX_FE_BS_EVT_START);
    EXPECT_EQ(s.events.back().event, VX_FE_BS_EVT_FINISH);
    int passes = 0, locked = 0;
    std::uint32_t last_khz = 0;
    bool verdict_in_pass = false;
    for (std::size_t i = 1; i + 1 < s.events.size(); ++i) {
        const Event& e = s.events[i];
        switch (e.event) {
        case VX_FE_BS_EVT_PROGRESS:
            if (passes == 0 || e.khz <= last_khz) {
                ++passes;
                verdict_in_pass = false;
            }
            EXPECT_FALSE(sweep_mode == VX_FE_BS_SWEEP_B && verdict_in_pass) << "progress at " << e.khz << " kHz";
            last_khz = e.khz;
            break;
        case VX_FE_BS_EVT_TP_LOCKED:
            ++locked;
            EXPECT_TRUE(std::any_of(s.records.begin(), s.records.end(),
                                    [&](const vx_fe_bs_tp& r) {
                                        return r.freq_khz == e.tp.freq_khz && r.sym_rate_ksps == e.tp.sym_rate_ksps &&
                                               r.mode == e.tp.mode && r.code_rate == e.tp.code_rate;
                                    }))
                << "locked at " << e.tp.freq_khz << " kHz";
            [[fallthrough]];
        case VX_FE_BS_EVT_TP_FAILED:
            verdict_in_pass = true;
            break;
        default:
            ADD_FAILURE() << "event " << e.event << " inside the scan";
        }
    }
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(locked, s.tp_found);
}

// ---- a band of a real satellite ----

struct SweepBand {
    const char* satellite;  // a dtv-scan-tables list
    Polarisation polarisation;
    Band band;
    std::uint8_t sweep_mode;
};

std::string sweep_band_name(const SweepBand& b)
{
    std::string n = b.satellite;
    std::replace_if(
        n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return n + (b.polarisation == Polarisation::horizontal ? "_H_" : "_V_") + (b.band == Band::high ? "high" : "low") +
           (b.sweep_mode == VX_FE_BS_SWEEP_A ? "_A" : "_B");
}

// The cable as the scene states it, behind an LNB whose oscillator is 1.3 MHz off.
std::shared_ptr<sim::Sky> sweep_band_sky(const SweepBand& b, std::uint64_t seed = 7)
{
    auto sky =
        std::make_shared<sim::Sky>(sim::sky_from_scan_table(sim::scan_table_path(b.satellite), seed, b.satellite));
    sky->cable = {true, b.polarisation, b.band, 0};
    sky->lnb.lo_error_khz = -1300;
    return sky;
}

using BlindScanOfABand = E2eTestWithParam<SweepBand>;
using BlindScanOnSim = E2eTest;

TEST_P(BlindScanOfABand, FindsEveryTransponderTheSkyLetsThroughAndNothingElse)
{
    const SweepBand& b = GetParam();
    const auto sky = sweep_band_sky(b);
    const sim::Cable cable = sky->signal(sky->cable);
    const auto want = wanted(cable);
    ASSERT_GE(want.size(), 15u);
    Rig board = rig(sky);
    board.init();

    const Scan s = blind_scan(board.h(), b.sweep_mode);
    EXPECT_EQ(s.status, 0);
    expect_finds(s, cable, want);
    expect_compacted(s);
    expect_notifications(s, b.sweep_mode);
}

INSTANTIATE_TEST_SUITE_P(
    RealSatellites, BlindScanOfABand,
    ::testing::Values(SweepBand{"Astra-28.2E", Polarisation::horizontal, Band::low, VX_FE_BS_SWEEP_A},
                      SweepBand{"Astra-28.2E", Polarisation::vertical, Band::high, VX_FE_BS_SWEEP_B},
                      SweepBand{"Astra-28.2E", Polarisation::horizontal, Band::high, VX_FE_BS_SWEEP_A},
                      SweepBand{"Astra-28.2E", Polarisation::horizontal, Band::high, VX_FE_BS_SWEEP_B},
                      SweepBand{"Astra-28.2E", Polarisation::vertical, Band::low, VX_FE_BS_SWEEP_A},
                      SweepBand{"Astra-28.2E", Polarisation::vertical, Band::low, VX_FE_BS_SWEEP_B},
                      // 27.5 MSym/s transponders 38 MHz apart, DVB-S beside DVB-S2.
                      SweepBand{"Hotbird-13.0E", Polarisation::vertical, Band::low, VX_FE_BS_SWEEP_A},
                      SweepBand{"Hotbird-13.0E", Polarisation::vertical, Band::low, VX_FE_BS_SWEEP_B}),
    [](const auto& param_info) { return sweep_band_name(param_info.param); });

// The same sky and seed give the same list, record for record.
TEST_F(BlindScanOnSim, TheSameSeedGivesTheSameList)
{
    {
        // The tuner slots are process-wide: the process's first initialisation runs without them and
        // takes a different path. Fill them first.
        Rig warm_up = rig();
        warm_up.init();
    }
    const SweepBand b{"Astra-28.2E", Polarisation::horizontal, Band::high, VX_FE_BS_SWEEP_A};
    auto run = [this, &b] {
        Rig board = rig(sweep_band_sky(b, 11));
        board.init();
        std::vector<std::tuple<std::uint32_t, std::uint16_t, std::uint32_t, std::uint32_t>> list;
        for (const vx_fe_bs_tp& r : blind_scan(board.h(), b.sweep_mode).records)
            list.emplace_back(r.freq_khz, r.sym_rate_ksps, r.mode, r.code_rate);
        return std::make_pair(list, board.trace().size());
    };
    const auto first = run();
    EXPECT_GE(first.first.size(), 15u);
    EXPECT_EQ(first, run());
}

// An abort from another thread ends the scan at its next check point - a look's ready wait (50 ms), a
// verification's poll (50 ms), or the start of its next attempt, which is at most the set-up and the
// co-channel check (about 150 ms) away - then the scan settles for a second, moves the failed records
// back and notifies FINISH; the request is cleared, and nothing is looked at or verified after it.
TEST_F(BlindScanOnSim, AnAbortFromAnotherThreadEndsTheScanAtItsNextCheckPoint)
{
    constexpr double k_check_point_ms = 200;
    constexpr double k_settle_ms = 1000;
    struct Case {
        std::uint8_t sweep_mode;
        double abort_ms;  // from the scan's start
    };
    // A whole two-pass scan of the band takes about 13 s: aborts in the first pass's sweep and
    // verification, and in the second pass.
    const Case cases[] = {{VX_FE_BS_SWEEP_A, 1500},
                          {VX_FE_BS_SWEEP_A, 9000},
                          {VX_FE_BS_SWEEP_B, 1500},
                          {VX_FE_BS_SWEEP_B, 5200},
                          {VX_FE_BS_SWEEP_B, 9000}};
    const SweepBand b{"Astra-28.2E", Polarisation::horizontal, Band::high, VX_FE_BS_SWEEP_A};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "strategy " << int{c.sweep_mode} << ", abort at " << c.abort_ms << " ms");
        Rig board = rig(sweep_band_sky(b));
        board.init();
        vx_fe_qz7k_handle* h = board.h();
        // The scanning thread takes part in virtual time for the whole scan, so that time moves only when
        // both threads wait; it leaves before it joins the other.
        std::optional<kernel::Clock::Participant> scanning(std::in_place, kernel::clock());
        const double abort_at = kernel::now_ms() + c.abort_ms;
        std::thread aborter = kernel::clock().spawn([h, &c] {
            msleep(static_cast<unsigned>(c.abort_ms));
            vx_fe_dmd_qz7k_blindscan_abort(h, 1);
        });
        const Scan s = blind_scan(h, c.sweep_mode);
        scanning.reset();
        aborter.join();

        EXPECT_EQ(s.status, 0);
        ASSERT_GE(s.events.size(), 2u);
        EXPECT_EQ(s.events.front().event, VX_FE_BS_EVT_START);
        EXPECT_EQ(s.events.back().event, VX_FE_BS_EVT_FINISH);
        EXPECT_LE(s.events.back().ms, abort_at + k_check_point_ms + k_settle_ms);
        EXPECT_GE(s.events.back().ms, abort_at + k_settle_ms);
        for (const Event& e : s.events) {
            if (e.event == VX_FE_BS_EVT_PROGRESS || e.event == VX_FE_BS_EVT_TP_LOCKED) {
                EXPECT_LE(e.ms, abort_at + k_check_point_ms) << "event " << e.event;
            }
        }
        EXPECT_EQ(h->bs_abort, 0u);
        expect_compacted(s, true);
    }
}

// ---- the sky's hard cases, each on a cable of its own ----

enum class Expect { found, failed, unseen };

struct HardCarrier {
    sim::Transponder tp;
    Expect expect;
};

struct HardCase {
    const char* name;
    std::vector<HardCarrier> carriers;
};

sim::Transponder s2(std::uint32_t khz, std::uint32_t sr, double cn_db, bool pilots = true, bool inverted = false,
                    sim::Modulation m = sim::Modulation::qpsk, sim::CodeRate r = sim::CodeRate::r3_4)
{
    return transponder(khz, DeliverySystem::dvbs2, sr, m, r, cn_db, -40.0, pilots, sim::Rolloff::r35, inverted);
}

sim::Transponder s1(std::uint32_t khz, std::uint32_t sr, double cn_db, bool inverted = false)
{
    return transponder(khz, DeliverySystem::dvbs, sr, sim::Modulation::qpsk, sim::CodeRate::r3_4, cn_db, -40.0, false,
                       sim::Rolloff::r35, inverted);
}

std::vector<HardCase> hard_cases()
{
    using sim::CodeRate;
    using sim::Modulation;
    return {
        // Closer than their bandwidths (1.35 symbol rates) but with a dip between them the search sees.
        {"adjacent",
         {{s2(1000000, 10000000, 10), Expect::found},
          {s2(1011000, 10000000, 10), Expect::found},
          {s1(1030000, 6000000, 9), Expect::found},
          {s1(1037500, 6000000, 9), Expect::found}}},
        // 8PSK 3/4 at 4 dB stands out of the noise but lies under its QEF point: reported, not locked.
        {"weak",
         {{s2(1200000, 27500000, 10), Expect::found},
          {s2(1240000, 22000000, 4, true, false, Modulation::psk8, CodeRate::r3_4), Expect::failed},
          {s1(1280000, 27500000, 9), Expect::found}}},
        // Under 2 MSym/s the chip's estimate falls below what the list keeps; from 2 MSym/s it is kept.
        {"narrow",
         {{s1(1400000, 1500000, 10), Expect::unseen},
          {s2(1404000, 1000000, 10), Expect::unseen},
          {s1(1410000, 2000000, 10), Expect::found},
          {s2(1415000, 2200000, 10), Expect::found},
          {s2(1420000, 3000000, 10), Expect::found}}},
        {"dvb-s2 without pilots",
         {{s2(1500000, 22000000, 9, false), Expect::found},
          {s2(1540000, 27500000, 10, false, false, Modulation::psk8, CodeRate::r3_5), Expect::found},
          {s2(1580000, 4000000, 8, false), Expect::found}}},
        {"inverted spectrum",
         {{s1(1700000, 27500000, 9, true), Expect::found},
          {s2(1740000, 22000000, 9, true, true), Expect::found},
          {s2(1770000, 3000000, 9, true, true), Expect::found}}},
        // Half below the range's lower edge, above its upper edge but within the last look, and cut by
        // the last look's window.
        {"band edges",
         {{s2(947000, 10000000, 10), Expect::found},
          {s2(2158000, 15000000, 10), Expect::found},
          {s1(2185000, 27500000, 10), Expect::unseen}}},
    };
}

TEST_F(BlindScanOnSim, TheSkysHardCases)
{
    for (const HardCase& hc : hard_cases()) {
        std::vector<sim::Transponder> tps;
        for (const HardCarrier& c : hc.carriers)
            tps.push_back(c.tp);
        const auto sky = direct_if_sky(tps, 3);
        const sim::Cable cable = sky->signal(sky->cable);
        for (const std::uint8_t mode : {std::uint8_t{VX_FE_BS_SWEEP_A}, std::uint8_t{VX_FE_BS_SWEEP_B}}) {
            SCOPED_TRACE(testing::Message() << hc.name << ", strategy " << int{mode});
            Rig board = rig(sky);
            board.init();
            const Scan s = blind_scan(board.h(), mode);
            std::vector<sim::Carrier> want;
            for (std::size_t i = 0; i < hc.carriers.size(); ++i) {
                const sim::Carrier& c = cable.carriers[i];
                const auto near = [&](const vx_fe_bs_tp& r) {
                    return std::abs(r.freq_khz - c.frequency_khz) < 0.675 * c.symbol_rate_ksps;
                };
                switch (hc.carriers[i].expect) {
                case Expect::found:
                    want.push_back(c);
                    break;
                case Expect::failed:
                    EXPECT_TRUE(std::none_of(s.records.begin(), s.records.end(), [&](const auto& r) {
                        return verified(r) && near(r);
                    })) << describe(c);
                    EXPECT_TRUE(std::any_of(s.events.begin(), s.events.end(), [&](const Event& e) {
                        return e.event == VX_FE_BS_EVT_TP_FAILED && near(e.tp);
                    })) << describe(c);
                    break;
                case Expect::unseen:
                    EXPECT_TRUE(std::none_of(s.records.begin(), s.records.end(), near)) << describe(c);
                    break;
                }
            }
            expect_finds(s, cable, want);
            expect_compacted(s);
            expect_notifications(s, mode);
        }
    }
}

}  // namespace
}  // namespace orv7::test
