// The tuner block on its own: what it hands the demodulator (TunerOutput), which writes make the
// demodulator's loops start over, and the level detector it shows in the demodulator's space.
#include "sim/tuner_block.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/sim/block_rig.h"

namespace orv7::test {
namespace {

using sim::TunerBlock;

class TunerBlockTest : public ::testing::Test {
protected:
    RecordedEvents events;
    sim::ModelLog log;
    sim::Rng rng{3};
    sim::RegisterFile tuner = file_of(TunerBlock::tuner_rows());
    sim::RegisterFile demod = file_of(TunerBlock::demod_rows());
    TunerBlock block{events, log, rng, tuner, demod, sim::VcoChoice::by_range};
    BlockRig rig{block, tuner, TunerBlock::tuner_rows()};
    BlockRig demod_rig{block, demod, TunerBlock::demod_rows()};

    TunerBlockTest() { block.power_on({}); }

    // The final PLL setting for an LO of f_mhz: divider 2, 27 MHz comparison clock, Nh = f x 2 / 2 - 512.
    void tune(unsigned f_mhz)
    {
        const unsigned nh = (f_mhz * 2 - 1024) >> 1;
        rig.write(0x36, 0x13);
        rig.write(0x27, static_cast<std::uint8_t>(0x80 | ((nh >> 8) & 0x0f)));
        rig.write(0x28, static_cast<std::uint8_t>(nh & 0xff));
        rig.write(0x00, 0x01);
    }
    void wake()
    {
        rig.write(0x10, 0xfb);
        rig.write(0x11, 0x0a);
        rig.write(0x07, 0x7d);
    }
};

TEST_F(TunerBlockTest, TheOutputAtPowerOnAndAfterATune)
{
    sim::TunerOutput out = block.output();
    EXPECT_EQ(out.lo_khz, 0.0);
    EXPECT_EQ(out.filter_mhz, 0x13u);
    EXPECT_EQ(out.master_clock_khz, 96000u);  // 36 MHz x (0x60 + 32) / 48
    EXPECT_FALSE(out.awake);                  // reg 0x07 bit 4 is clear at power-on

    wake();
    tune(1400);
    rig.write(0x40, 3);  // below the filter's range: logged, and the baseband sees 6 MHz
    out = block.output();
    EXPECT_EQ(out.lo_khz, 1400000.0);
    EXPECT_TRUE(out.awake);
    EXPECT_EQ(out.filter_mhz, 3u);
    EXPECT_EQ(out.filter_khz(), 6000.0);
    EXPECT_EQ(log.entries().size(), 1u) << log.to_string();
}

// A new LO, a new master clock and the tuner's power make the demodulator start over; the filter and a
// clock generator reprogrammed in its hold only change what the tuner hands on.
TEST_F(TunerBlockTest, WhatRestartsTheDemodulator)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint8_t, std::uint8_t>> writes;
        std::vector<std::string> raised;
        std::size_t misuse;
    };
    const Case cases[] = {
        {"power, the last of three conditions",
         {{0x10, 0xfb}, {0x11, 0x0a}, {0x07, 0x7d}},
         {"tuner", "tuner", "tuner+restart"},
         0},
        {"the start strobe, even to the same LO",
         {{0x27, 0x83}, {0x28, 0x78}, {0x00, 0x01}, {0x00, 0x01}},
         {"tuner+restart", "tuner+restart"},
         0},
        // without a final setting (reg 0x27 bit 7) the PLL does not lock: logged, and the LO is 0 all the same
        {"the start strobe with no final setting", {{0x00, 0x01}}, {"tuner+restart"}, 1},
        {"the filter", {{0x40, 0x14}}, {"tuner"}, 0},
        {"the clock generator in its hold, then released",
         {{0x05, 0x40}, {0x16, 0x70}, {0x05, 0x00}},
         {"tuner", "tuner+restart"},
         0},
        {"the hold released without a new clock", {{0x05, 0x40}, {0x05, 0x00}}, {}, 0},
        {"the clock generator written while it runs", {{0x16, 0x70}, {0x17, 0x81}}, {"tuner+restart", "tuner"}, 2},
        {"the PLL's settings alone", {{0x27, 0x83}, {0x28, 0x78}, {0x36, 0x13}}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordedEvents ev;
        sim::ModelLog lg;
        sim::RegisterFile file = file_of(TunerBlock::tuner_rows());
        sim::RegisterFile dfile = file_of(TunerBlock::demod_rows());
        TunerBlock b{ev, lg, rng, file, dfile, sim::VcoChoice::by_range};
        b.power_on({});
        BlockRig r{b, file, TunerBlock::tuner_rows()};
        for (const auto& [reg, value] : c.writes)
            r.write(reg, value);
        EXPECT_EQ(ev.raised, c.raised);
        EXPECT_EQ(lg.entries().size(), c.misuse) << lg.to_string();
    }
}

// Reg 0x8f shows the level detector only while selected (reg 0x63 bit 6) and while the demodulator is
// awake; the in-band power over the noise alone, 4 codes a dB above 14.
TEST_F(TunerBlockTest, TheLevelDetector)
{
    sim::Cable cable;
    cable.noise_dbm_hz = -150;
    cable.carriers = {{"a", 1400000, 27500, sim::DeliverySystem::dvbs2, sim::Modulation::qpsk, sim::CodeRate::r3_4,
                       sim::Rolloff::r35, false, false, 12.0, -40.0}};
    block.signal_changed(cable, {});
    wake();
    tune(1400);
    EXPECT_EQ(demod_rig.read(0x8f), 0x00);  // not selected
    demod_rig.write(0x63, 0x40);
    EXPECT_EQ(demod_rig.read(0x8f), 0x00);  // the demodulator asleep
    sim::DemodMode awake;
    awake.awake = true;
    block.mode_changed(awake, {});
    EXPECT_GT(demod_rig.read(0x8f), 14 + 4 * 10);  // a carrier well above the noise in the filter
    const sim::Cable quiet;                        // the block follows the cable it was given until the next change
    block.signal_changed(quiet, {});
    EXPECT_NEAR(demod_rig.read(0x8f), 14, 3);  // nothing but the tuner's own noise
}

}  // namespace
}  // namespace orv7::test
