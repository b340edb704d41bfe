// The acquisition block on its own: it runs while the mode says it acquires, tells the device what it
// will deliver and from when (what a transport-stream output follows), follows its carrier through a
// change of the signal while it can, and starts over at a restart.
#include "sim/acquisition_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/block_rig.h"

namespace orv7::test {
namespace {

using namespace std::chrono_literals;
using sim::AcquisitionBlock;

sim::Cable cable_with(double cn_db)
{
    sim::Cable cable;
    cable.noise_dbm_hz = -150;
    cable.carriers = {{"a", 1200000, 27500, sim::DeliverySystem::dvbs2, sim::Modulation::qpsk, sim::CodeRate::r3_4,
                       sim::Rolloff::r35, false, false, cn_db, -40.0}};
    return cable;
}

class AcquisitionBlockTest : public ::testing::Test {
protected:
    RecordedEvents events;
    sim::ModelLog log;
    sim::Rng rng{11};
    sim::RegisterFile demod = file_of(AcquisitionBlock::demod_rows());
    AcquisitionBlock block{events, log, rng, demod};
    BlockRig rig{block, demod, AcquisitionBlock::demod_rows()};
    sim::Cable cable = cable_with(12.0);
    kernel::TimePoint t0 = kernel::TimePoint{} + 1s;

    // Tuned to the carrier, programmed for 27500 kSym/s DVB-S2 (18773 x 96 MHz / 65536), then started.
    void start(bool dvbs2 = true)
    {
        sim::TunerOutput tuner;
        tuner.lo_khz = 1200000;
        tuner.filter_mhz = 20;
        tuner.master_clock_khz = 96000;
        tuner.awake = true;
        block.tuner_changed(tuner, t0);
        block.signal_changed(cable, t0);
        rig.write(0x61, 0x55, t0);
        rig.write(0x62, 0x49, t0);
        sim::DemodMode mode;
        mode.awake = mode.running = true;
        mode.dvbs2 = dvbs2;
        block.mode_changed(mode, t0);
    }

    // The DVB-S2 frame count: reg 0xd7 latches it, regs 0xd6 and 0xd5 read the rest of the latch.
    std::uint32_t frames(kernel::TimePoint t)
    {
        const std::uint32_t high = rig.read(0xd7, t);
        const std::uint32_t mid = rig.read(0xd6, t);
        return high << 16 | mid << 8 | rig.read(0xd5, t);
    }
};

TEST_F(AcquisitionBlockTest, ALockedPlanTellsWhatItDeliversAndFromWhen)
{
    start();
    ASSERT_EQ(events.take(), std::vector<std::string>{"lock"});
    ASSERT_TRUE(events.lock && events.lock->carrier);
    EXPECT_EQ(events.lock->carrier->label, "a");
    ASSERT_TRUE(block.plan());
    const kernel::TimePoint from = t0 + block.plan()->lock_end;
    EXPECT_EQ(events.lock->from, from);
    // The lock bits agree: DVB-S2 locked is bits 7 and 3..0.
    EXPECT_NE(rig.read(0x0d, from - 1us) & 0x8f, 0x8f);
    EXPECT_EQ(rig.read(0x0d, from) & 0x8f, 0x8f);

    // Stopped (the mode no longer acquires): nothing more is delivered.
    block.mode_changed(sim::DemodMode{}, from + 1s);
    EXPECT_EQ(events.take(), std::vector<std::string>{"lock"});
    EXPECT_FALSE(events.lock->carrier);
    EXPECT_FALSE(block.plan());
    EXPECT_EQ(rig.read(0x0d, from + 2s), 0x00);
    EXPECT_TRUE(log.empty()) << log.to_string();
}

TEST_F(AcquisitionBlockTest, TheWrongStandardDeliversNothing)
{
    start(false);
    EXPECT_EQ(events.take(), std::vector<std::string>{"lock"});
    EXPECT_FALSE(events.lock->carrier);
}

// A lock holds while the margin allows: the delivery goes on from the same moment; a carrier that goes
// away starts the acquisition over, which then finds nothing.
TEST_F(AcquisitionBlockTest, TheSignalChangesUnderALock)
{
    start();
    events.take();
    const kernel::TimePoint from = events.lock->from;

    cable = cable_with(11.0);
    block.signal_changed(cable, from + 1s);
    EXPECT_EQ(events.take(), std::vector<std::string>{"lock"});
    ASSERT_TRUE(events.lock->carrier);
    EXPECT_EQ(events.lock->carrier->cn_db, 11.0);
    EXPECT_EQ(events.lock->from, from);

    cable = sim::Cable{};
    block.signal_changed(cable, from + 2s);
    EXPECT_EQ(events.take(), std::vector<std::string>{"lock"});
    EXPECT_FALSE(events.lock->carrier);
    ASSERT_TRUE(block.plan());
    EXPECT_EQ(block.plan()->outcome, sim::Outcome::no_signal);
}

// A restart plans anew from its moment; the data-path reset also restarts the error counters.
TEST_F(AcquisitionBlockTest, ARestartStartsOver)
{
    start();
    events.take();
    const kernel::TimePoint from = events.lock->from;
    const kernel::TimePoint later = from + 500ms;
    EXPECT_GT(frames(later), 0u);

    block.restart(sim::Restart::tuning, later);
    EXPECT_EQ(events.take(), std::vector<std::string>{"lock"});
    EXPECT_EQ(events.lock->from, later + block.plan()->lock_end);
    EXPECT_GT(frames(later), 0u);

    block.restart(sim::Restart::reset, later);
    EXPECT_EQ(events.take(), std::vector<std::string>{"lock"});
    EXPECT_EQ(frames(later), 0u);
    EXPECT_TRUE(log.empty()) << log.to_string();
}

}  // namespace
}  // namespace orv7::test
