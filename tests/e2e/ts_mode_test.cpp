// Changing the transport-stream output mode on a locked channel, end to end: the chip library's mode
// change against the simulated chip through the real register callbacks. The demodulator keeps its
// lock through every change - not even one poll sees it drop - and the clock on the new interface is
// what the mode asks for: with the automatic clocks, enough for the channel's stream.
#include <gtest/gtest.h>

#include "chip/vx_fe_qz7000_internal.h"
#include "sim/physics.h"
#include "tests/e2e/support/e2e_test.h"

namespace orv7::test {
namespace {

using sim::CodeRate;
using sim::DeliverySystem;
using sim::Modulation;

const char* mode_name(std::uint32_t mode)
{
    switch (mode) {
    case VX_FE_TS_SERIAL:
        return "serial";
    case VX_FE_TS_PARALLEL:
        return "parallel";
    default:
        return "slow parallel";
    }
}

struct TsChannel {
    const char* what;
    sim::Transponder tp;
};

// Transport-stream rates (EN 300 421: SR x 2 x rate x 188/204; EN 302 307: K_bch - 80 bits a PLFRAME).
const TsChannel k_channels[] = {
    {"DVB-S 3/4 at 27.5 MSym/s, 38.0 Mbit/s",
     transponder(1400000, DeliverySystem::dvbs, 27500000, Modulation::qpsk, CodeRate::r3_4, 12, -40)},
    {"DVB-S2 8PSK 2/3 at 27.5 MSym/s, 53.2 Mbit/s",
     transponder(1400000, DeliverySystem::dvbs2, 27500000, Modulation::psk8, CodeRate::r2_3, 12, -40, true)},
    {"DVB-S2 QPSK 3/4 at 10 MSym/s, 14.9 Mbit/s",
     transponder(1400000, DeliverySystem::dvbs2, 10000000, Modulation::qpsk, CodeRate::r3_4, 9, -40)},
    {"DVB-S2 32APSK 4/5 at 22 MSym/s, 85.1 Mbit/s",
     transponder(1400000, DeliverySystem::dvbs2, 22000000, Modulation::apsk32, CodeRate::r4_5, 18, -40, true)},
};

// Locked now, in the chip as for the driver: a restart of the acquisition would show at once.
void expect_still_locked(Rig& board)
{
    vx_fe_lock_state pure = VX_FE_UNLOCKED;
    vx_fe_dmd_qz7k_get_pure_lock(board.h(), &pure);
    EXPECT_EQ(pure, VX_FE_LOCKED);
    EXPECT_TRUE(board.chip().state().locked);
}

using TsModeOnSim = E2eTest;

// With every mode's clock adapting to the channel (the handle's defaults), each change moves the clock
// so that the interface carries the stream: the serial bit clock about 9.8 times the payload byte rate,
// the parallel byte clocks at least 5 % above it. The supervisor's polls at the tracking pace (250 ms)
// go on seeing the lock.
TEST_F(TsModeOnSim, ChangingTheModeKeepsTheLockAndTheOutputCarriesTheStream)
{
    for (const TsChannel& c : k_channels) {
        SCOPED_TRACE(c.what);
        Rig board = rig(direct_if_sky({c.tp}));
        board.init();
        const Acquisition a = acquire(board.h(), 1400, c.tp.symbol_rate / 1000, mode_of(c.tp.system));
        ASSERT_EQ(a.verdict, VX_FE_LOCKED);
        sim::Qz7000::State s = board.chip().state();
        ASSERT_EQ(s.ts_mode, VX_FE_TS_SERIAL);
        EXPECT_GE(s.ts_capacity_kbit_s, s.ts_payload_kbit_s);
        for (const std::uint32_t mode : {VX_FE_TS_PARALLEL, VX_FE_TS_SLOW_PARALLEL, VX_FE_TS_SERIAL,
                                         VX_FE_TS_SLOW_PARALLEL, VX_FE_TS_SERIAL, VX_FE_TS_PARALLEL}) {
            SCOPED_TRACE(mode_name(mode));
            ASSERT_EQ(vx_fe_dmd_qz7k_change_ts_out_mode(board.h(), mode), 0);
            expect_still_locked(board);
            s = board.chip().state();
            EXPECT_EQ(s.ts_mode, mode);
            EXPECT_EQ(board.h()->ts_out_mode, mode);
            EXPECT_GT(s.ts_payload_kbit_s, 0);
            EXPECT_GE(s.ts_capacity_kbit_s, s.ts_payload_kbit_s) << "clock " << s.ts_clock_khz << " kHz";
            for (int poll = 0; poll < 4; ++poll) {
                msleep(250);
                vx_fe_lock_state verdict = VX_FE_LOCK_SEARCHING;
                vx_fe_dmd_qz7k_get_lock_state(board.h(), &verdict);
                EXPECT_EQ(verdict, VX_FE_LOCKED);
            }
            EXPECT_EQ(board.chip().state().ts_clock_khz, s.ts_clock_khz);
        }
    }
}

// With fixed clocks each mode gets the byte clock the board chose, whatever the channel: the parallel
// output 24000 kHz (ts_parallel_clock_sel 8), the slow parallel one 6000 kHz, each from the delivery
// mode's TS master clock (96 MHz for DVB-S, 144 MHz for DVB-S2 from 18 MSym/s) over its divide pair;
// the serial output runs at that master clock itself. The lock holds through every change.
TEST_F(TsModeOnSim, WithFixedClocksEachModeGetsTheBoardsClock)
{
    for (const TsChannel& c : {k_channels[0], k_channels[1]}) {
        SCOPED_TRACE(c.what);
        Rig board = rig(direct_if_sky({c.tp}));
        board.init();
        board.h()->ts_auto_clock_serial = 0;
        board.h()->ts_auto_clock_parallel = 0;
        board.h()->ts_auto_clock_slow_parallel = 0;
        ASSERT_EQ(acquire(board.h(), 1400, c.tp.symbol_rate / 1000, mode_of(c.tp.system)).verdict, VX_FE_LOCKED);
        const std::uint32_t master = c.tp.system == DeliverySystem::dvbs2 ? 144000 : 96000;
        struct Step {
            std::uint32_t mode, clock_khz;
        };
        for (const Step& step : {Step{VX_FE_TS_PARALLEL, 24000}, Step{VX_FE_TS_SLOW_PARALLEL, 6000},
                                 Step{VX_FE_TS_SERIAL, master}, Step{VX_FE_TS_PARALLEL, 24000}}) {
            SCOPED_TRACE(mode_name(step.mode));
            vx_fe_dmd_qz7k_change_ts_out_mode(board.h(), step.mode);
            expect_still_locked(board);
            EXPECT_EQ(board.chip().state().ts_mode, step.mode);
            EXPECT_EQ(board.chip().state().ts_clock_khz, step.clock_khz);
            msleep(250);
            vx_fe_lock_state verdict = VX_FE_LOCK_SEARCHING;
            vx_fe_dmd_qz7k_get_lock_state(board.h(), &verdict);
            EXPECT_EQ(verdict, VX_FE_LOCKED);
        }
    }
}

// The TS output block: nothing before the lock; from the lock on the locked carrier's stream at its
// margin, the same stream (the same lock) whatever the output mode; a carrier fading under the lock
// margin takes the stream with it.
TEST_F(TsModeOnSim, TheOutputDeliversTheLockedCarriersStreamOnly)
{
    const TsChannel& c = k_channels[1];
    auto sky = direct_if_sky({c.tp});
    Rig board = rig(sky);
    board.init();
    EXPECT_FALSE(board.chip().state().ts);
    ASSERT_EQ(acquire(board.h(), 1400, c.tp.symbol_rate / 1000, mode_of(c.tp.system)).verdict, VX_FE_LOCKED);
    const sim::Qz7000::State s = board.chip().state();
    ASSERT_TRUE(s.ts);
    EXPECT_EQ(s.ts->carrier.label, s.locked->label);
    EXPECT_LE(s.ts->from, kernel::clock().now());
    // 12 dB of C/N over the 8PSK 2/3 QEF point (6.62 dB ideal, 0.5 dB of implementation loss)
    EXPECT_NEAR(s.ts->margin_db, 12 - 6.62 - 0.5, 0.5);
    for (const std::uint32_t mode : {VX_FE_TS_PARALLEL, VX_FE_TS_SLOW_PARALLEL, VX_FE_TS_SERIAL}) {
        ASSERT_EQ(vx_fe_dmd_qz7k_change_ts_out_mode(board.h(), mode), 0);
        const auto after = board.chip().state().ts;
        ASSERT_TRUE(after);
        EXPECT_EQ(after->lock, s.ts->lock);
        EXPECT_EQ(after->from, s.ts->from);
    }
    sky->if_transponders[0].cn_db = 0;  // far under the lock margin
    board.chip().set_sky(sky);
    msleep(500);
    EXPECT_FALSE(board.chip().state().ts);
}

}  // namespace
}  // namespace orv7::test
