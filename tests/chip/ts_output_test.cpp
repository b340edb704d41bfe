/*
 * Tests the chip's TS output control through a fixture that logs every register access and lets
 * each test preset register values on the demodulator (dmd) and tuner buses. The master clock is
 * read back from tuner regs 0x15, 0x16 and 0x1d to 0x1f as 36000 x (N + 32) divided by the summed
 * stage counts. The clock setter splits that divider across the stages. The divide-pair writer,
 * the output-mode setup and the mode read-back each appear as an exact ordered log of reads and
 * writes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "chip/vx_fe_qz7000_internal.h"
#include "tests/support/chip_fixture.h"

namespace {

using namespace orv7::test;

class TsOutput : public ChipTest {
protected:
    // Ignores the return code; the clock starts at 0, so the result is 0 unless the call stores
    // one.
    std::uint32_t ts_mclk()
    {
        std::uint32_t clock = 0;
        _vx_fe_dmd_qz7k_get_ts_mclk(h(), &clock);
        return clock;
    }
};

TEST_F(TsOutput, MasterClockReadBack)
{
    bus.preset(Dev::tuner, 0x15, 0x00);
    bus.preset(Dev::tuner, 0x16, 0x60);
    bus.preset(Dev::tuner, 0x1d, 0x01);
    bus.preset(Dev::tuner, 0x1e, 0x0c);
    bus.preset(Dev::tuner, 0x1f, 0xc0);
    EXPECT_EQ(ts_mclk(), 192000u);  // 36000 x (96 + 32) / (12 + 12)
    EXPECT_EQ(bus.log(),
              (std::vector<Access>{tr(0x15, 0x00), tr(0x16, 0x60), tr(0x1d, 0x01), tr(0x1e, 0x0c), tr(0x1f, 0xc0)}));

    // Bit 0 of reg 0x15 is bit 8 of N; the third and fourth stages count when reg 0x1d says so, and a
    // zero count is 16.
    bus.preset(Dev::tuner, 0x15, 0x01);
    bus.preset(Dev::tuner, 0x16, 0x00);
    bus.preset(Dev::tuner, 0x1d, 0x03);
    bus.preset(Dev::tuner, 0x1e, 0x00);
    bus.preset(Dev::tuner, 0x1f, 0x00);
    // N = 0x100 from bit 0 of reg 0x15, so 256 + 32 = 288; reg 0x1d 0x03 counts all four stages,
    // each zero count is 16, so the divisor is 64.
    EXPECT_EQ(ts_mclk(), 36000u * 288 / 64);
}

TEST_F(TsOutput, SetMasterClockSequence)
{
    bus.preset(Dev::dmd, 0xfd, 0x43);  // slow parallel
    bus.preset(Dev::tuner, 0x16, 0x60);
    // Only the low two bits of reg 0x1d change (0xa4 becomes 0xa6, three stages); the upper bits
    // survive the write.
    bus.preset(Dev::tuner, 0x1d, 0xa4);
    handle.sym_rate_ksps = 45011;
    _vx_fe_dmd_qz7k_set_ts_mclk(h(), 96000);
    // d = 36000 x 128 / 96000 = 48: three stages of 16.
    const std::vector<Access> expected = {dr(0xfd, 0x43), tr(0x15, 0x00), tr(0x16, 0x60), tr(0x1d, 0xa4),
                                          tw(0x05, 0x40), tw(0x11, 0x08), tw(0x1d, 0xa6), tw(0x1e, 0x00),
                                          tw(0x1f, 0x00), tw(0x17, 0xc1), tw(0x17, 0x81), sleep_ms(5),
                                          tw(0x05, 0x00), tw(0x11, 0x0e), sleep_ms(5)};
    EXPECT_EQ(bus.log(), expected);
    // The setter records the mode it read from reg 0xfd: 0x43 has bit 0 set, which reads as slow
    // parallel (mode 3).
    EXPECT_EQ(handle.ts_out_mode, 3u);
}

TEST_F(TsOutput, SetMasterClockSplitsTheDivider)
{
    struct Case {
        const char* name;
        std::uint8_t fd;  // reg 0xfd: mode
        std::uint8_t n;   // tuner reg 0x16
        std::uint32_t clock_khz;
        std::uint8_t r1d, r1e, r1f;
        std::uint32_t read_back;
    };
    // The read-back column is 4608000 / (sum of counts), with 4608000 = 36000 x 128 at N = 0x60.
    // For example, 50000 asks for d 92, but the stages cap at 4 x 16 = 64, giving 72000. At 93
    // MHz, N 0x5c gives 36000 x 124 / 48 = 93000.
    const Case cases[] = {
        {"parallel 96 MHz: d 48, three stages", 0x00, 0x60, 96000, 0x02, 0x00, 0x00, 96000},
        {"parallel at 93 MHz master: request scaled", 0x00, 0x5c, 96000, 0x02, 0x00, 0x00, 93000},
        {"144 MHz: d 32, two stages", 0x00, 0x60, 144000, 0x01, 0x00, 0x00, 144000},
        {"serial 107162: d 43, four stages", 0x04, 0x60, 107162, 0x03, 0xbb, 0xba, 107162},
        {"serial d 34: 11 + 12 + 11", 0x04, 0x60, 135529, 0x02, 0x0c, 0xbb, 135529},
        {"serial d 92: saturates at 64", 0x04, 0x60, 50000, 0x03, 0x00, 0x00, 72000},
        {"parallel d 16: counts raised to 9", 0x00, 0x60, 288000, 0x01, 0x09, 0x90, 256000},
        {"serial d 14: counts raised to 8", 0x04, 0x60, 329142, 0x01, 0x08, 0x80, 288000},
        {"slow parallel d 50: four stages", 0x01, 0x60, 92160, 0x03, 0xdd, 0xcc, 92160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the log and values per case keeps one case's writes out of the next case's
        // expected log.
        bus.clear();
        bus.preset(Dev::dmd, 0xfd, c.fd);
        bus.preset(Dev::tuner, 0x15, 0x00);
        bus.preset(Dev::tuner, 0x16, c.n);
        bus.preset(Dev::tuner, 0x1d, 0x00);
        _vx_fe_dmd_qz7k_set_ts_mclk(h(), c.clock_khz);
        EXPECT_EQ(bus.value(Dev::tuner, 0x1d), c.r1d);
        EXPECT_EQ(bus.value(Dev::tuner, 0x1e), c.r1e);
        EXPECT_EQ(bus.value(Dev::tuner, 0x1f), c.r1f);
        EXPECT_EQ(ts_mclk(), c.read_back);
    }
}

TEST_F(TsOutput, DividePairEncoding)
{
    struct Case {
        std::uint32_t first, second;
        std::uint8_t fe, ea;
    };
    // (0, 0) and (64, 64) encode the same way; that encoding is what serial mode writes to both
    // banks below.
    const Case cases[] = {{3, 2, 0x50, 0x81}, {0, 0, 0x5f, 0xff},   {64, 64, 0x5f, 0xff},
                          {1, 1, 0x50, 0x00}, {12, 12, 0x52, 0xcb}, {6, 6, 0x51, 0x45}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << "," << c.second);
        bus.clear();
        bus.preset(Dev::dmd, 0xfe, 0x5a);  // bits 7:4 belong to someone else
        _vx_fe_dmd_qz7k_set_ts_divide_ratio(h(), VX_FE_MODE_DVBS, c.first, c.second);
        EXPECT_EQ(bus.log(), (std::vector<Access>{dr(0xfe, 0x5a), dw(0xfe, c.fe), dw(0xea, c.ea)}));
    }
}

// Both delivery banks get their initial pairs; reg 0xfd takes the mode, bit 1, and bit 6 unless the
// board asks for it clear.
TEST_F(TsOutput, OutputModeSetup)
{
    struct Case {
        std::uint32_t mode, sel, bit6_clear;
        std::uint8_t s_fe, s_ea, s2_fe, s2_ea;  // reg 0xfe low nibble and reg 0xea per bank
        std::uint8_t fd;
    };
    // Reg 0xfd ends as: mode 3 gives 0x43, mode 2 gives 0x42, mode 1 gives 0x46, or 0x06 when
    // fd_bit6_clear is set, and any other mode is encoded like slow parallel (0x03) with bit 6
    // clear.
    const Case cases[] = {
        {3, 8, 0, 0x1, 0x45, 0x1, 0xc7, 0x43}, {2, 1, 0, 0x0, 0xc3, 0x1, 0x45, 0x42},
        {2, 2, 0, 0x0, 0x82, 0x1, 0x03, 0x42}, {2, 3, 0, 0x0, 0x81, 0x0, 0xc3, 0x42},
        {2, 4, 0, 0x0, 0x41, 0x0, 0x82, 0x42}, {2, 8, 0, 0x0, 0x41, 0x0, 0x41, 0x42},
        {1, 8, 1, 0xf, 0xff, 0xf, 0xff, 0x06}, {1, 8, 0, 0xf, 0xff, 0xf, 0xff, 0x46},
        {7, 8, 1, 0xf, 0xff, 0xf, 0xff, 0x03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " sel " << c.sel << " bit6_clear " << c.bit6_clear);
        bus.clear();
        bus.preset(Dev::dmd, 0x08, 0x11);
        bus.preset(Dev::dmd, 0x29, 0x9e);
        bus.preset(Dev::dmd, 0xfe, 0x00);
        bus.preset(Dev::dmd, 0xfd, 0xb8);  // bits 7 and 5:3 set before: cleared by the setup
        handle.ts_parallel_clock_sel = c.sel;
        handle.fd_bit6_clear = c.bit6_clear;
        handle.r29_bit5_set = 0;
        _vx_fe_dmd_qz7k_set_ts_out_mode(h(), c.mode);
        // Reg 0x08 goes to 0x11 for the first bank, to 0x15 for the second, and back to 0x11. Reg
        // 0x29 is rewritten unchanged first, then gets bit 0 set (0x9e becomes 0x9f) only after
        // reg 0x20 is cleared.
        const std::vector<Access> expected = {
            dr(0x08, 0x11),   dr(0x29, 0x9e), dw(0x29, 0x9e),   dw(0x08, 0x11),    dr(0xfe, 0x00),    dw(0xfe, c.s_fe),
            dw(0xea, c.s_ea), dw(0x08, 0x15), dr(0xfe, c.s_fe), dw(0xfe, c.s2_fe), dw(0xea, c.s2_ea), dr(0xfd, 0xb8),
            dw(0xfd, c.fd),   dw(0x08, 0x11), dw(0x20, 0x00),   dr(0x29, 0x9e),    dw(0x29, 0x9f)};
        EXPECT_EQ(bus.log(), expected);
        EXPECT_EQ(handle.ts_out_mode, c.mode);
    }
}

TEST_F(TsOutput, OutputModeSetupSetsBit5OfReg29OnRequest)
{
    handle.r29_bit5_set = 1;
    _vx_fe_dmd_qz7k_set_ts_out_mode(h(), 1);
    // Bit 0 comes from the setup itself and bit 5 from the request, giving 0x21.
    EXPECT_EQ(bus.value(Dev::dmd, 0x29), 0x21);
}

TEST_F(TsOutput, CurrentModeFromReg0xfd)
{
    struct Case {
        std::uint8_t fd;
        std::uint32_t mode;
    };
    // Per these cases, bit 0 of reg 0xfd means slow parallel (3); otherwise bit 2 means serial
    // (1); otherwise parallel (2). The upper bits are ignored.
    for (const Case c : {Case{0x00, 2}, Case{0x04, 1}, Case{0x05, 3}, Case{0x01, 3}, Case{0xc6, 1}, Case{0x42, 2}}) {
        SCOPED_TRACE(int(c.fd));
        bus.set(Dev::dmd, 0xfd, c.fd);
        std::uint32_t mode = 0;
        _vx_fe_dmd_qz7k_get_current_ts_mode(h(), &mode);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(handle.ts_out_mode, c.mode);
    }
}

}  // namespace
