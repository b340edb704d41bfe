// The clock generator's relations: master clock = 36 MHz x (N + 32) / 48, TS master clock = 36 MHz x
// (N + 32) / (sum of the stage counts in use), and the parallel outputs' divide pair.
#include "sim/clock_gen.h"

#include <gtest/gtest.h>

namespace orv7::sim {
namespace {

TEST(ClockGen, MasterClocksOfTheFourMultipliers)
{
    struct Case {
        std::uint8_t r16;
        std::uint32_t khz;
        std::uint8_t ra0;
    };
    for (const Case& c :
         {Case{0x60, 96000, 0x44}, Case{0x5c, 93000, 0x42}, Case{0x64, 99000, 0x46}, Case{0x73, 110250, 0x4e}}) {
        SCOPED_TRACE(c.khz);
        EXPECT_EQ(master_clock_khz({0x6c, c.r16, 0, 0, 0}), c.khz);
        EXPECT_EQ(master_clock_of_code(c.ra0), c.khz);
    }
    EXPECT_EQ(master_clock_khz({0x01, 0x00, 0, 0, 0}), 36000u * 288 / 48);  // reg 0x15 bit 0 is N bit 8
}

TEST(ClockGen, TsClockFromTheStageCounts)
{
    struct Case {
        const char* what;
        ClockGenRegs regs;
        std::uint32_t khz;
    };
    const Case cases[] = {
        {"two stages of 12", {0, 0x60, 0x01, 0x0c, 0xc0}, 192000},
        {"three stages of 16 (nibbles 0)", {0, 0x60, 0x02, 0x00, 0x00}, 96000},
        {"two stages of 16", {0, 0x60, 0x01, 0x00, 0x00}, 144000},
        {"stage count 0 in 0x1d reads as two", {0, 0x60, 0x00, 0x00, 0x00}, 144000},
        {"four stages 11 11 10 11", {0, 0x60, 0x03, 0xbb, 0xba}, 107162},
        {"serial 34: 11, 12, 11", {0, 0x60, 0x02, 0x0c, 0xbb}, 135529},
        {"four stages of 16", {0, 0x60, 0x03, 0x00, 0x00}, 72000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ts_master_clock_khz(c.regs), c.khz);
    }
}

TEST(ClockGen, TheParallelDividePairFromItsTwoRegisters)
{
    struct Case {
        std::uint8_t rfe, rea;
        unsigned first, second;
    };
    // (3, 2) is 0xfe bits 3:0 = 0 and 0xea = 0x81; (12, 12): first - 1 = 0b1011; (64, 64) all ones.
    // Reg 0xfe bits 7:4 are not the pair's.
    for (const Case& c : {Case{0x00, 0x81, 3, 2}, Case{0x02, 0xcb, 12, 12}, Case{0x0f, 0xff, 64, 64},
                          Case{0xf0, 0x00, 1, 1}, Case{0x00, 0x41, 2, 2}}) {
        SCOPED_TRACE(testing::Message() << c.first << ", " << c.second);
        const TsDividePair p = ts_divide_pair(c.rfe, c.rea);
        EXPECT_EQ(p.first, c.first);
        EXPECT_EQ(p.second, c.second);
    }
}

}  // namespace
}  // namespace orv7::sim
