// A band of a real satellite, end to end: the transponders dtv-scan-tables lists for it, each tuned as
// the DVB core tunes (connect, then status polls at its pace) through the chip library and the real
// register callbacks to the simulated chip behind a universal LNB. Every transponder the sky lets
// through locks in its own standard and as automatic, decoding the channel the sky sends; none locks
// when asked for in the other standard; and an LNB whose oscillator is off by more than the driver's
// offset window gives a lock the driver rejects and holds until the next tuning.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "chip/vx_fe_qz7000_internal.h"
#include "sim/acquisition.h"
#include "sim/physics.h"
#include "sim/scan_table.h"
#include "tests/e2e/support/e2e_test.h"

namespace orv7::test {
namespace {

using sim::Band;
using sim::DeliverySystem;
using sim::Polarisation;

// A PLL LNB's oscillator error: small next to the 2 MHz spacing of the narrow carriers some bands
// carry, so that the carrier nearest the tuned frequency is still the wanted one.
constexpr double k_lnb_error_khz = 400;

struct BandCase {
    const char* satellite;  // a dtv-scan-tables list
    Polarisation polarisation;
    Band band;
};

std::string band_name(const BandCase& b)
{
    std::string n = b.satellite;
    std::replace_if(
        n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return n + (b.polarisation == Polarisation::horizontal ? "_H_" : "_V_") + (b.band == Band::high ? "high" : "low");
}

std::shared_ptr<sim::Sky> band_sky(const BandCase& b, double lnb_error_khz = k_lnb_error_khz)
{
    auto sky = std::make_shared<sim::Sky>(sim::sky_from_scan_table(sim::scan_table_path(b.satellite), 7, b.satellite));
    // Until the satellite-equipment block selects them, the scene says what the cable carries.
    sky->cable = {true, b.polarisation, b.band, 0};
    sky->lnb.lo_error_khz = lnb_error_khz;
    return sky;
}

// The transponders of the band: the selected polarisation, on the band's side of the universal LNB's
// switching frequency, each once.
std::vector<sim::Transponder> band_transponders(const sim::Sky& sky, const BandCase& b)
{
    std::vector<sim::Transponder> out;
    std::set<std::uint32_t> seen;
    for (const sim::Transponder& tp : sky.satellites.front().transponders) {
        const bool high = tp.frequency_khz >= sky.lnb.switch_mhz * 1000;
        if (tp.polarisation == b.polarisation && high == (b.band == Band::high) && seen.insert(tp.frequency_khz).second)
            out.push_back(tp);
    }
    return out;
}

// The frequency connect is given: RF minus the LNB's nominal oscillator, in MHz.
std::uint32_t if_mhz(const sim::Sky& sky, Band band, const sim::Transponder& tp)
{
    return static_cast<std::uint32_t>((tp.frequency_khz - (sky.lnb.lo_khz(band) - sky.lnb.lo_error_khz)) / 1000);
}

// What the sky lets through: the transponder's C/N with the tuner's noise and its neighbours'
// interference added, over its QEF point, with the co-channel canceller as the driver's check leaves
// it: on under interference from -20 dB up (where the detector reads 3), off below; within 2 dB of
// that edge the detector's noise decides, so both count. The demodulator locks down to 0.3 dB under
// the QEF point.
struct Receivability {
    double worst_db, best_db;
};
constexpr double k_canceller_edge_db = -20;

Receivability receivability(const sim::Sky& sky, const sim::Transponder& tp)
{
    const sim::Cable cable = sky.signal(sky.cable);
    const double f_if = tp.frequency_khz - sky.lnb.lo_khz(sky.cable.band);
    for (const sim::Carrier& c : cable.carriers) {
        if (std::abs(c.frequency_khz - f_if) > 1)
            continue;
        const double qef = sim::qef_threshold_db(c.system, c.modulation, c.code_rate);
        const sim::Reception on = sim::reception_of(c, cable, true);
        const sim::Reception off = sim::reception_of(c, cable, false);
        if (on.isr_db >= k_canceller_edge_db + 2)
            return {on.cn_db - qef, on.cn_db - qef};
        if (on.isr_db < k_canceller_edge_db - 2)
            return {off.cn_db - qef, off.cn_db - qef};
        return {std::min(on.cn_db, off.cn_db) - qef, std::max(on.cn_db, off.cn_db) - qef};
    }
    ADD_FAILURE() << tp.frequency_khz << " kHz is not on the cable";
    return {-99, -99};
}

void expect_channel(vx_fe_qz7k_handle* h, const sim::Transponder& tp)
{
    vx_fe_qz7k_channel_info ci{};
    vx_fe_dmd_qz7k_get_channel_info(h, &ci);
    const vx_fe_qz7k_channel_info want = channel_info_of(tp);
    EXPECT_EQ(ci.mode, want.mode);
    EXPECT_EQ(ci.modulation, want.modulation);
    EXPECT_EQ(ci.code_rate, want.code_rate);
    EXPECT_EQ(ci.rolloff, want.rolloff);
    EXPECT_EQ(ci.pilot, want.pilot);
    EXPECT_EQ(ci.spectrum, want.spectrum);
}

using BandOnSim = E2eTestWithParam<BandCase>;

using LnbErrorOnSim = E2eTest;

// Zapping through the band on one board. A transponder at or above its QEF point locks in its own
// standard and as automatic, and reads back as the sky sends it: the channel, its symbol rate, and as
// total carrier offset the LNB's error plus the 3 MHz the tuning shifts rates below 5 MSym/s by. One
// more than 0.3 dB under it never locks. Asked for in the other standard, none locks, and the verdict
// turns to unlocked once the demodulator has given that standard up.
TEST_P(BandOnSim, EveryTransponderLocksInItsStandardAndAsAutomatic)
{
    const BandCase& b = GetParam();
    const auto sky = band_sky(b);
    const auto tps = band_transponders(*sky, b);
    ASSERT_GE(tps.size(), 20u);
    Rig board = rig(sky);
    board.init();
    vx_fe_qz7k_handle* h = board.h();

    std::size_t receivable = 0;
    for (const sim::Transponder& tp : tps) {
        const Receivability r = receivability(*sky, tp);
        const std::uint32_t f = if_mhz(*sky, b.band, tp);
        const std::uint32_t sr = tp.symbol_rate / 1000;
        SCOPED_TRACE(testing::Message() << tp.frequency_khz / 1000 << " MHz (IF " << f << ") " << name(tp.system) << " "
                                        << name(tp.modulation) << " " << name(tp.code_rate) << " " << sr << " kSym/s, "
                                        << r.worst_db << " dB over its QEF point");
        const std::uint32_t own = mode_of(tp.system);
        const std::uint32_t other = own == VX_FE_MODE_DVBS2 ? VX_FE_MODE_DVBS : VX_FE_MODE_DVBS2;

        for (const std::uint32_t mode : {own, std::uint32_t{VX_FE_MODE_AUTO}}) {
            SCOPED_TRACE(mode == VX_FE_MODE_AUTO ? "automatic" : "its own standard");
            // 100 polls: 1.3 s, longer than the slowest acquisition of the band.
            const Acquisition a = acquire(h, f, sr, mode);
            if (r.worst_db >= 0) {
                ASSERT_EQ(a.verdict, VX_FE_LOCKED) << "after " << a.polls << " polls";
                EXPECT_EQ(h->delivery_current, own);
                expect_channel(h, tp);
                std::uint32_t measured = 0;
                _vx_fe_dmd_qz7k_get_sym_rate(h, &measured);
                // The timing loop's estimate, one register step (mclk / 65536) and the truncation.
                EXPECT_NEAR(measured, sr, sr * 5e-4 + 2);
                std::int32_t offset = 0;
                _vx_fe_dmd_qz7k_get_total_carrier_offset(h, &offset);
                // Two register readings, each within half a step (1.5 kHz at the highest master clock).
                EXPECT_NEAR(offset, (sr < 5000 ? 3000 : 0) + k_lnb_error_khz, 3);
            } else if (r.best_db < sim::k_lock_margin_db) {
                EXPECT_NE(a.verdict, VX_FE_LOCKED);
            }
        }
        receivable += r.worst_db >= 0;

        SCOPED_TRACE("the other standard");
        // 40 polls: half a second, several times the longest search for a standard.
        const Acquisition wrong = acquire(h, f, sr, other, 40);
        EXPECT_EQ(wrong.verdict, VX_FE_UNLOCKED) << "after " << wrong.polls << " polls";
        EXPECT_EQ(h->delivery_current, other);
    }
    // Clear-sky margins: most of a band is receivable (the sky draws one transponder in ten weak).
    EXPECT_GE(receivable * 4, tps.size() * 3);
}

// The same sky and seed give the same zapping: the same verdicts after the same polls, transfer for
// transfer on the bus.
TEST_P(BandOnSim, ASecondRunRepeatsTheFirst)
{
    {
        // The tuner slots are process-wide: the process's first initialisation runs without them and
        // takes a different path. Fill them first.
        Rig warm_up = rig();
        warm_up.init();
    }
    const BandCase& b = GetParam();
    auto run = [this, &b] {
        const auto sky = band_sky(b);
        Rig board = rig(sky);
        board.init();
        std::vector<int> polls;
        for (const sim::Transponder& tp : band_transponders(*sky, b)) {
            const Acquisition a = acquire(board.h(), if_mhz(*sky, b.band, tp), tp.symbol_rate / 1000, VX_FE_MODE_AUTO);
            polls.push_back(a.verdict == VX_FE_LOCKED ? a.polls : -a.polls);
        }
        return std::make_pair(polls, board.trace());
    };
    const auto first = run();
    const auto second = run();
    EXPECT_EQ(first.first, second.first);
    EXPECT_TRUE(first.second == second.second);
}

INSTANTIATE_TEST_SUITE_P(RealSatellites, BandOnSim,
                         ::testing::Values(
                             // 27.5 MSym/s DVB-S and DVB-S2 transponders 38 MHz apart.
                             BandCase{"Hotbird-13.0E", Polarisation::horizontal, Band::high},
                             // Narrow DVB-S and DVB-S2 carriers of 0.25 to 9.5 MSym/s, some 2 MHz apart, and
                             // a 33.7 MSym/s one.
                             BandCase{"Eutelsat-21B-21.5E", Polarisation::horizontal, Band::low}),
                         [](const auto& param_info) { return band_name(param_info.param); });

// An LNB oscillator off by more than the driver's 6 MHz window: the demodulator's search reaches the
// carrier and locks, the supervisor rejects the lock and holds the demodulator, and the hold stands -
// one register read a poll, whatever the LNB does meanwhile - until the next connect, which tries
// afresh. Inside the window the same transponder locks and the offset reads as the LNB's error.
TEST_F(LnbErrorOnSim, BeyondTheOffsetWindowALockIsRejectedAndHeldUntilTheNextConnect)
{
    const BandCase b{"Hotbird-13.0E", Polarisation::horizontal, Band::high};
    struct Case {
        double lnb_error_khz;
        bool accepted;
    };
    const Case cases[] = {{-7000, false}, {-5000, true}, {5000, true}, {7000, false}, {9000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "LNB off by " << c.lnb_error_khz << " kHz");
        auto sky = band_sky(b, c.lnb_error_khz);
        // A transponder the sky lets through with a good margin.
        const auto tps = band_transponders(*sky, b);
        const auto tp = std::find_if(tps.begin(), tps.end(), [&](const sim::Transponder& t) {
            return t.symbol_rate == 27500000 && receivability(*sky, t).worst_db > 2;
        });
        ASSERT_NE(tp, tps.end());
        const std::uint32_t f = if_mhz(*sky, b.band, *tp);
        Rig board = rig(sky);
        board.init();
        vx_fe_qz7k_handle* h = board.h();

        const Acquisition a = acquire(h, f, 27500, mode_of(tp->system));
        std::int32_t offset = 0;
        if (c.accepted) {
            EXPECT_EQ(a.verdict, VX_FE_LOCKED);
            EXPECT_TRUE(board.chip().state().locked);
            _vx_fe_dmd_qz7k_get_total_carrier_offset(h, &offset);
            EXPECT_NEAR(offset, c.lnb_error_khz, 3);
        } else {
            // Rejected at the first locked poll: the lock was seen, and the demodulator is held.
            EXPECT_EQ(a.verdict, VX_FE_UNLOCKED);
            EXPECT_EQ(h->locked_once, 1);
            EXPECT_TRUE(board.chip().state().microcontroller_held);
            EXPECT_FALSE(board.chip().state().locked);

            // The LNB warms up and its error falls inside the window: the hold stands, and each poll
            // costs one read of reg 0xb2.
            sky->lnb.lo_error_khz = 4000;
            board.chip().set_sky(sky);
            for (int poll = 0; poll < 40; ++poll) {
                msleep(13);
                board.clear_trace();
                vx_fe_lock_state verdict = VX_FE_LOCK_SEARCHING;
                vx_fe_dmd_qz7k_get_lock_state(h, &verdict);
                ASSERT_EQ(verdict, VX_FE_UNLOCKED);
                ASSERT_EQ(board.trace().size(), 1u);
                EXPECT_EQ(board.trace()[0].rfind("w1@0x69 0xb2 r1@0x69", 0), 0u) << board.trace()[0];
            }
            EXPECT_FALSE(board.chip().state().locked);

            // The next connect releases the hold and tries afresh.
            const Acquisition again = acquire(h, f, 27500, mode_of(tp->system));
            EXPECT_EQ(again.verdict, VX_FE_LOCKED);
            _vx_fe_dmd_qz7k_get_total_carrier_offset(h, &offset);
            EXPECT_NEAR(offset, 4000, 3);
        }
    }
}

}  // namespace
}  // namespace orv7::test
