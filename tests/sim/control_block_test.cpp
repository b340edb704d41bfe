// The demodulator's control block on its own: the mode its registers set, the events its writes raise
// (a data-path reset before the mode it leaves), and the tuner gate.
#include "sim/control_block.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/sim/block_rig.h"
#include "tests/sim/chip_io.h"

namespace orv7::test {
namespace {

using sim::ControlBlock;
using sim::DemodMode;

class ControlBlockTest : public ::testing::Test {
protected:
    RecordedEvents events;
    sim::ModelLog log;
    sim::RegisterFile demod = file_of(ControlBlock::demod_rows());
    ControlBlock block{events, log, demod, false};
    BlockRig rig{block, demod, ControlBlock::demod_rows()};

    void load_program()
    {
        rig.write(0xb2, 0x01);
        for (const std::uint8_t b : make_microcode())
            rig.write(0xb0, b);
        rig.write(0xb2, 0x00);
        events.take();
    }
};

bool same(const DemodMode& a, const DemodMode& b)
{
    return a.awake == b.awake && a.running == b.running && a.search == b.search && a.dvbs2 == b.dvbs2 &&
           a.iq_swap == b.iq_swap;
}

TEST_F(ControlBlockTest, TheModeFollowsTheControlRegisters)
{
    struct Case {
        const char* what;
        bool program;
        std::vector<std::pair<std::uint8_t, std::uint8_t>> writes;
        DemodMode mode;  // awake, running, search, dvbs2, iq_swap
        bool misuse = false;
    };
    const Case cases[] = {
        {"power-on", false, {}, {false, false, false, false, false}},
        {"enabled without a program", false, {{0x08, 0x01}}, {true, false, false, false, false}},
        {"enabled, running DVB-S", true, {{0x08, 0x01}}, {true, true, false, false, false}},
        {"the DVB-S2 program and bank", true, {{0x08, 0x05}}, {true, true, false, true, false}},
        {"the search program", true, {{0x08, 0x83}}, {true, true, true, false, false}},
        {"the spectrum inverted", true, {{0x08, 0x01}, {0x4d, 0x02}}, {true, true, false, false, true}},
        {"standby (reg 0x04)", true, {{0x08, 0x01}, {0x04, 0x01}}, {false, false, false, false, false}},
        {"standby (reg 0x23)", true, {{0x08, 0x01}, {0x23, 0x10}}, {false, false, false, false, false}},
        // the soft reset belongs inside the microcontroller's hold: logged, and it holds the core all the same
        {"the core held", true, {{0x08, 0x01}, {0x00, 0x01}}, {true, false, false, false, false}, true},
        {"the microcontroller held", true, {{0x08, 0x01}, {0xb2, 0x01}}, {true, false, false, false, false}},
        {"the microcontroller reset", true, {{0x08, 0x01}, {0x07, 0x40}}, {true, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordedEvents ev;
        sim::ModelLog lg;
        sim::RegisterFile file = file_of(ControlBlock::demod_rows());
        ControlBlock b{ev, lg, file, false};
        BlockRig r{b, file, ControlBlock::demod_rows()};
        if (c.program) {
            r.write(0xb2, 0x01);
            for (const std::uint8_t byte : make_microcode())
                r.write(0xb0, byte);
            r.write(0xb2, 0x00);
        }
        for (const auto& [reg, value] : c.writes)
            r.write(reg, value);
        EXPECT_TRUE(same(b.mode(), c.mode));
        EXPECT_EQ(b.mode().acquiring(), c.mode.running && !c.mode.search);
        EXPECT_EQ(b.mode().searching(), c.mode.running && c.mode.search);
        EXPECT_EQ(lg.entries().size(), c.misuse ? 1u : 0u) << lg.to_string();
    }
}

// Every register the mode depends on tells the device; the data-path reset comes before the mode it may
// leave, so a running acquisition starts over before it stops, as on the chip.
TEST_F(ControlBlockTest, WritesRaiseTheModeAndTheReset)
{
    load_program();
    struct Case {
        std::uint8_t reg, value;
        std::vector<std::string> raised;
    };
    const Case cases[] = {
        {0x08, 0x01, {"mode"}},
        {0x04, 0x00, {"mode"}},
        {0x23, 0x00, {"mode"}},
        {0x4d, 0x00, {"mode"}},
        {0x00, 0x00, {"mode"}},
        {0xb2, 0x00, {"mode"}},
        {0x07, 0xc0, {"reset", "mode"}},
        {0x07, 0x00, {"mode"}},
        {0x07, 0x80, {"reset", "mode"}},
        {0x03, 0x11, {}},
        {0xfd, 0x04, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reg);
        rig.write(c.reg, c.value);
        EXPECT_EQ(events.take(), c.raised);
    }
}

TEST_F(ControlBlockTest, TheGatePassesTheNextTransferOnly)
{
    EXPECT_FALSE(block.take_gate());
    rig.write(0x03, 0x11);
    EXPECT_TRUE(block.take_gate());
    EXPECT_FALSE(block.take_gate());
    rig.write(0x03, 0x10);
    EXPECT_FALSE(block.take_gate());
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_NE(log.entries()[0].text.find("the gate opens with 0x11"), std::string::npos);
}

}  // namespace
}  // namespace orv7::test
