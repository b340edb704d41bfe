#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "chip/regio.h"
#include "tests/support/chip_fixture.h"

namespace {

using namespace orv7::test;

// The chip's DVB-S acquisition program, (register, value) in write order.
constexpr Pair k_dvbs_program[81] = {
    {0x23, 0x07}, {0x08, 0x03}, {0x0c, 0x02}, {0x20, 0x00}, {0x21, 0x54}, {0x25, 0x82}, {0x27, 0x31}, {0x30, 0x08},
    {0x31, 0x40}, {0x32, 0x32}, {0x33, 0x35}, {0x35, 0xff}, {0x3a, 0x00}, {0x37, 0x10}, {0x38, 0x10}, {0x39, 0x02},
    {0x42, 0x60}, {0x4a, 0x80}, {0x4b, 0x04}, {0x4d, 0x91}, {0x5d, 0xc8}, {0x50, 0x36}, {0x51, 0x36}, {0x52, 0x36},
    {0x53, 0x36}, {0x63, 0x0f}, {0x64, 0x30}, {0x65, 0x40}, {0x68, 0x26}, {0x69, 0x4c}, {0x70, 0x20}, {0x71, 0x70},
    {0x72, 0x04}, {0x73, 0x00}, {0x70, 0x40}, {0x71, 0x70}, {0x72, 0x04}, {0x73, 0x00}, {0x70, 0x60}, {0x71, 0x70},
    {0x72, 0x04}, {0x73, 0x00}, {0x70, 0x80}, {0x71, 0x70}, {0x72, 0x04}, {0x73, 0x00}, {0x70, 0xa0}, {0x71, 0x70},
    {0x72, 0x04}, {0x73, 0x00}, {0x70, 0x1f}, {0x76, 0x38}, {0x77, 0xa6}, {0x78, 0x0c}, {0x79, 0x80}, {0x7f, 0x14},
    {0x7c, 0x00}, {0xae, 0x82}, {0x80, 0x64}, {0x81, 0x66}, {0x82, 0x44}, {0x85, 0x04}, {0xcd, 0xf4}, {0x90, 0x33},
    {0xbe, 0x00}, {0xc0, 0x08}, {0xc3, 0x10}, {0xc4, 0x08}, {0xc5, 0xf0}, {0xc6, 0xff}, {0xc7, 0x00}, {0xc8, 0x1a},
    {0xc9, 0x80}, {0xe0, 0xf8}, {0xe6, 0x8b}, {0xd0, 0x40}, {0xf8, 0x20}, {0xfa, 0x0f}, {0x00, 0x00}, {0xbd, 0x01},
    {0xb8, 0x00},
};

// The chip's DVB-S2 acquisition program.
constexpr Pair k_dvbs2_program[84] = {
    {0x23, 0x07}, {0x08, 0x07}, {0x0c, 0x02}, {0x20, 0x00}, {0x21, 0x54}, {0x25, 0x82}, {0x27, 0x31}, {0x30, 0x08},
    {0x32, 0x32}, {0x33, 0x35}, {0x35, 0xff}, {0x3a, 0x00}, {0x37, 0x10}, {0x38, 0x10}, {0x39, 0x02}, {0x42, 0x60},
    {0x4a, 0x80}, {0x4b, 0x04}, {0x4d, 0x91}, {0x5d, 0xc8}, {0x50, 0x36}, {0x51, 0x36}, {0x52, 0x36}, {0x53, 0x36},
    {0x63, 0x0f}, {0x64, 0x10}, {0x65, 0x20}, {0x68, 0x46}, {0x69, 0xcd}, {0x70, 0x20}, {0x71, 0x70}, {0x72, 0x04},
    {0x73, 0x00}, {0x70, 0x40}, {0x71, 0x70}, {0x72, 0x04}, {0x73, 0x00}, {0x70, 0x60}, {0x71, 0x70}, {0x72, 0x04},
    {0x73, 0x00}, {0x70, 0x80}, {0x71, 0x70}, {0x72, 0x04}, {0x73, 0x00}, {0x70, 0xa0}, {0x71, 0x70}, {0x72, 0x04},
    {0x73, 0x00}, {0x70, 0x1f}, {0x76, 0x38}, {0x77, 0xa6}, {0x78, 0x0c}, {0x79, 0x80}, {0x7f, 0x14}, {0x85, 0x08},
    {0xcd, 0xf4}, {0x90, 0x33}, {0x86, 0x00}, {0x87, 0x0f}, {0x89, 0x00}, {0x8b, 0x44}, {0x8c, 0x66}, {0x9d, 0xc1},
    {0x8a, 0x10}, {0xad, 0x40}, {0xbe, 0x00}, {0xc0, 0x08}, {0xc1, 0x10}, {0xc2, 0x08}, {0xc3, 0x10}, {0xc4, 0x08},
    {0xc5, 0xf0}, {0xc6, 0xff}, {0xc7, 0x00}, {0xc8, 0x1a}, {0xc9, 0x80}, {0xca, 0x23}, {0xcb, 0x24}, {0xcc, 0xf4},
    {0xce, 0x74}, {0x00, 0x00}, {0xbd, 0x01}, {0xb8, 0x00},
};

// ---- set_demod ----

// DVB-S on a serial output at 27500 kSym/s, with the generator at N = 0x60 and reg 0x1d holding r1d:
// bank 0 selected, the program loaded, spectrum and reg 0x30 bit 4 cleared, reg 0x29 bit 4 set, the
// TS master clock at 96000 kHz (serial d = 48: four stages of 12), divide pair (0, 0) for serial
// output, the TS flags, the loop settings for a high rate (reg 0xc8 = 0x06) and the symbol rate
// 27500 x 65536 / 96000 = 18773 (0x4955).
std::vector<Access> dvbs_serial_demod_rows(std::uint8_t r1d)
{
    return rows({
        {dr(0x08, 0x00), dw(0x08, 0x00), dr(0xfd, 0x06)},
        program_rows(k_dvbs_program),
        {dr(0x4d, 0x91), dw(0x4d, 0x91), dr(0x30, 0x08), dw(0x30, 0x08), dr(0x29, 0x00), dw(0x29, 0x10)},
        {dw(0x06, 0xe0)},
        set_ts_mclk_rows(0x06, 0x00, 0x60, r1d, static_cast<std::uint8_t>((r1d & ~0x03) | 0x03), 0xcc, 0xcc, 0x0a),
        {dw(0x06, 0x00), dr(0x9d, 0x00), dw(0x9d, 0x08), dr(0x30, 0x08), dw(0x30, 0x88)},
        get_ts_mclk_rows(0x00, 0x60, static_cast<std::uint8_t>((r1d & ~0x03) | 0x03), 0xcc, 0xcc),
        divide_ratio_rows(0x00, 0x0f, 0xff),
        {dr(0xfd, 0x06), dw(0xfd, 0x06), dr(0xca, 0x00), dw(0xca, 0x00), dw(0x33, 0x99), dr(0x25, 0x82), dw(0x25, 0x8a),
         dr(0xc9, 0x80), dw(0xc9, 0x88)},
        {dw(0xc3, 0x08), dw(0xc8, 0x06), dw(0xc4, 0x08), dw(0xc7, 0x00), dw(0x61, 0x55), dw(0x62, 0x49)},
        {dr(0x56, 0x00), dw(0x56, 0x00), dr(0x76, 0x38), dw(0x76, 0x38)},
    });
}

TEST(SetDemod, DvbsOnASerialOutput)
{
    TestChip chip;
    chip.bus.preset(Dev::dmd, 0xfd, 0x06);
    chip.bus.preset(Dev::tuner, 0x16, 0x60);
    EXPECT_EQ(_vx_fe_dmd_qz7k_set_demod(&chip.h, 27500, VX_FE_MODE_DVBS), 0);
    EXPECT_EQ(chip.bus.log(), dvbs_serial_demod_rows(0x00));
    EXPECT_EQ(chip.h.ts_out_mode, 1u);
}

// DVB-S2 on a parallel output (reg 0xfd = 0x08: bit 3 set, which reg 0xca bit 0 copies), inverted
// spectrum and reg 0x30 bit 4 wanted: bank 1, reg 0x29 bit 4 cleared, the TS master clock at 144000 kHz
// (d = 32: two stages of 16, nibbles 0), ratio ceil(144000 / 24000) = 6 for the default byte clock:
// pair (3, 3); reg 0xfd bit 7 marks DVB-S2.
TEST(SetDemod, Dvbs2OnAParallelOutput)
{
    TestChip chip;
    chip.h.spectrum_invert = 1;
    chip.h.r30_bit4_set = 1;
    chip.bus.preset(Dev::dmd, 0xfd, 0x08);
    preset_ts_clock_96000(chip.bus);
    EXPECT_EQ(_vx_fe_dmd_qz7k_set_demod(&chip.h, 27500, VX_FE_MODE_DVBS2), 0);
    const std::vector<Access> expected = rows({
        {dr(0x08, 0x00), dw(0x08, 0x04), dr(0xfd, 0x08)},
        program_rows(k_dvbs2_program),
        {dr(0x4d, 0x91), dw(0x4d, 0x93), dr(0x30, 0x08), dw(0x30, 0x18), dr(0x29, 0x00), dw(0x29, 0x00)},
        {dw(0x06, 0xe0)},
        set_ts_mclk_rows(0x08, 0x00, 0x60, 0x02, 0x01, 0x00, 0x00, 0x0a),
        {dw(0x06, 0x00), dr(0x9d, 0xc1), dw(0x9d, 0xc9), dr(0x30, 0x18), dw(0x30, 0x98)},
        get_ts_mclk_rows(0x00, 0x60, 0x01, 0x00, 0x00),
        divide_ratio_rows(0x00, 0x00, 0x82),
        {dr(0xfd, 0x08), dw(0xfd, 0x88), dr(0xca, 0x23), dw(0xca, 0x23), dw(0x33, 0x99), dr(0x25, 0x82), dw(0x25, 0x8a),
         dr(0xc9, 0x80), dw(0xc9, 0x88)},
        {dw(0xc3, 0x08), dw(0xc8, 0x06), dw(0xc4, 0x08), dw(0xc7, 0x00), dw(0x61, 0x55), dw(0x62, 0x49)},
        {dr(0x56, 0x00), dw(0x56, 0x00), dr(0x76, 0x38), dw(0x76, 0x38)},
    });
    EXPECT_EQ(chip.bus.log(), expected);
    EXPECT_EQ(chip.h.ts_out_mode, 2u);
}

TEST(SetDemod, TimingLoopBandwidthBySymbolRate)
{
    const struct {
        std::uint32_t sym_rate_ksps;
        std::uint8_t rc8;
    } cases[] = {{1000, 0x20}, {3000, 0x20}, {3001, 0x10}, {10000, 0x10}, {10001, 0x06}, {45000, 0x06}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sym_rate_ksps);
        TestChip chip;
        _vx_fe_dmd_qz7k_set_demod(&chip.h, c.sym_rate_ksps, VX_FE_MODE_DVBS);
        EXPECT_TRUE(find_run(chip.bus.log(), {dw(0xc3, 0x08), dw(0xc8, c.rc8), dw(0xc4, 0x08), dw(0xc7, 0x00)}));
        EXPECT_EQ(last_dmd_write(chip.bus, 0xc8), c.rc8);
    }
}

// DVB-S2 at 5 MSym/s and below narrows the carrier loop, right after reg 0x29 and before the clock.
TEST(SetDemod, LowRateDvbs2NarrowsTheCarrierLoop)
{
    const struct {
        std::uint32_t delivery;
        std::uint32_t sym_rate_ksps;
        bool narrow;
    } cases[] = {{VX_FE_MODE_DVBS2, 1000, true},
                 {VX_FE_MODE_DVBS2, 5000, true},
                 {VX_FE_MODE_DVBS2, 5001, false},
                 {VX_FE_MODE_DVBS, 5000, false}};
    const std::vector<Access> narrow = {dr(0x29, 0x00), dw(0x29, 0x00), dw(0xc0, 0x04), dw(0x8a, 0x09),
                                        dw(0x8b, 0x22), dw(0x8c, 0x88), dw(0x06, 0xe0)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sym_rate_ksps);
        TestChip chip;
        _vx_fe_dmd_qz7k_set_demod(&chip.h, c.sym_rate_ksps, c.delivery);
        EXPECT_EQ(find_run(chip.bus.log(), narrow).has_value(), c.narrow);
        EXPECT_EQ(find_run(chip.bus.log(), {dw(0x8a, 0x09)}).has_value(), c.narrow);
    }
}

struct PairCase {
    const char* what;
    std::uint8_t fd;  // output mode: 0x00 parallel, 0x01 slow parallel
    std::uint32_t delivery;
    std::uint32_t clock_sel;
    std::uint8_t fe_low, ea;  // the divide pair as stored
};

// ratio = ceil(M' / T) for the byte clock T of the mode, halves (r/2, r - r/2), stored minus one.
TEST(SetDemod, ParallelDividePairFromTheMasterClockReadBack)
{
    const PairCase cases[] = {
        {"parallel, default byte clock 24000, M' 96000: r 4 -> (2, 2)", 0x00, VX_FE_MODE_DVBS, 8, 0x0, 0x41},
        {"parallel, 24000, M' 144000: r 6 -> (3, 3)", 0x00, VX_FE_MODE_DVBS2, 8, 0x0, 0x82},
        {"parallel, 12000, M' 144000: r 12 -> (6, 6)", 0x00, VX_FE_MODE_DVBS2, 1, 0x1, 0x45},
        {"parallel, 19200, M' 96000: r 5 -> (2, 3)", 0x00, VX_FE_MODE_DVBS, 3, 0x0, 0x42},
        {"slow parallel, 6000, M' 144000: r 24 -> (12, 12)", 0x01, VX_FE_MODE_DVBS2, 8, 0x2, 0xcb},
        {"slow parallel, 6000, M' 96000: r 16 -> (8, 8)", 0x01, VX_FE_MODE_DVBS, 8, 0x1, 0xc7},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestChip chip;
        chip.h.ts_parallel_clock_sel = c.clock_sel;
        chip.bus.preset(Dev::dmd, 0xfd, c.fd);
        chip.bus.preset(Dev::dmd, 0xfe, 0x50);
        preset_ts_clock_144000(chip.bus);
        _vx_fe_dmd_qz7k_set_demod(&chip.h, 27500, c.delivery);
        EXPECT_EQ(last_dmd_write(chip.bus, 0xfe), static_cast<std::uint8_t>(0x50 | c.fe_low));
        EXPECT_EQ(last_dmd_write(chip.bus, 0xea), c.ea);
    }
}

// A failed write stops the program there; the rest of the programming still runs and the failure is
// the result.
TEST(SetDemod, AFailingProgramWriteStopsTheProgramButNotTheRest)
{
    for (std::uint32_t delivery : {VX_FE_MODE_DVBS, VX_FE_MODE_DVBS2}) {
        SCOPED_TRACE(delivery);
        TestChip chip;
        chip.bus.fail(Op::write, Dev::dmd, 0x21, 1, -8);  // pair 5 of both programs is reg 0x21
        EXPECT_EQ(_vx_fe_dmd_qz7k_set_demod(&chip.h, 27500, delivery), -8);
        const auto& log = chip.bus.log();
        const std::vector<Access> first_five =
            delivery == VX_FE_MODE_DVBS2 ? program_rows(k_dvbs2_program, 5) : program_rows(k_dvbs_program, 5);
        ASSERT_GT(log.size(), 9u);
        EXPECT_EQ(std::vector<Access>(log.begin() + 3, log.begin() + 8), first_five);
        EXPECT_EQ(log[8], dr(0x4d, 0x00));  // the spectrum bit comes next; pair 6 (reg 0x25 = 0x82) never
        EXPECT_FALSE(find_run(log, {dw(0x25, 0x82)}));
        EXPECT_EQ(log.back(), dw(0x76, 0x00));
    }
}

// ---- connect ----

struct SlotCall {
    std::uint32_t freq_khz;
    std::uint32_t sym_rate_ksps;
    std::uint32_t extra_khz;
    std::size_t at;  // bus rows logged before the call
};

// The process-wide tuner slots, replaced by recording stand-ins for the test and restored after it.
class Connect : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_set_ = vx_fe_tn_set_tuner;
        saved_offset_ = vx_fe_tn_get_offset;
        vx_fe_tn_set_tuner = &record_set_tuner;
        vx_fe_tn_get_offset = &report_offset;
        active_ = this;
        chip_.bus.preset(Dev::dmd, 0xfd, 0x06);  // serial output, as the adapter sets it up
    }
    void TearDown() override
    {
        vx_fe_tn_set_tuner = saved_set_;
        vx_fe_tn_get_offset = saved_offset_;
        active_ = nullptr;
    }

    static int record_set_tuner(vx_fe_qz7k_handle*, std::uint32_t f, std::uint32_t sr, std::uint32_t extra)
    {
        active_->calls_.push_back({f, sr, extra, active_->chip_.bus.log().size()});
        return 0;
    }
    static int report_offset(vx_fe_qz7k_handle*) { return active_->tuner_offset_khz_; }

    TestChip chip_;
    std::vector<SlotCall> calls_;
    std::int32_t tuner_offset_khz_ = 250;

private:
    static inline Connect* active_ = nullptr;
    decltype(vx_fe_tn_set_tuner) saved_set_ = nullptr;
    decltype(vx_fe_tn_get_offset) saved_offset_ = nullptr;
};

// The rows of a connect to 1200 MHz at 27500 kSym/s on a serial output up to the tuning: the output
// mode, the hold test, then inside the reg 0x06 bracket the master clock 96000 kHz (1200 MHz lies 48 MHz
// from its harmonics) and the TS master clock for the call, and the 10 ms settling.
std::vector<Access> connect_clock_rows(std::uint8_t r1d_written, std::uint8_t r1e, std::uint8_t r1f)
{
    return rows({
        {dr(0xfd, 0x06), dr(0xb2, 0x00), dw(0x06, 0xe0)},
        select_mclk_rows(0x44, 0x00, 0x00, 0x60, 0x0a),
        set_ts_mclk_rows(0x06, 0x00, 0x60, 0x00, r1d_written, r1e, r1f, 0x0a),
        {dw(0x06, 0x00), sleep_ms(10)},
    });
}

// Carrier offset of the tuner's 250 kHz: (250 x 131072 + 96000) / 192000 = 171 (0x00ab), written high
// byte first, inside the demodulator hold.
const std::vector<Access> k_offset_250_and_release = {dw(0x5f, 0x00), dw(0x5e, 0xab), dw(0x00, 0x00), dw(0xb2, 0x00)};

TEST_F(Connect, DvbsTunesHoldsProgramsAndReleases)
{
    EXPECT_EQ(vx_fe_dmd_qz7k_connect(&chip_.h, 1200, 27500, VX_FE_MODE_DVBS), 0);
    const std::vector<Access> clock = connect_clock_rows(0x03, 0xcc, 0xcc);  // 96000 kHz serial
    const std::vector<Access> expected = rows({
        clock,
        {dw(0xb2, 0x01), dw(0x00, 0x01)},
        dvbs_serial_demod_rows(0x03),
        k_offset_250_and_release,
    });
    EXPECT_EQ(chip_.bus.log(), expected);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].freq_khz, 1200000u);
    EXPECT_EQ(calls_[0].sym_rate_ksps, 27500u);
    EXPECT_EQ(calls_[0].extra_khz, 0u);
    EXPECT_EQ(calls_[0].at, clock.size());  // tuned after the clocks settled, before the hold

    EXPECT_EQ(chip_.h.sym_rate_ksps, 27500u);
    EXPECT_EQ(chip_.h.tuner_freq_khz, 1200000u);
    EXPECT_EQ(chip_.h.delivery_request, 0x40u);
    EXPECT_EQ(chip_.h.delivery_current, 0x40u);
    EXPECT_EQ(chip_.h.mclk_khz, 96000u);
    EXPECT_EQ(chip_.h.carrier_offset_khz, 250);
}

// DVB-S2 above 18000 kSym/s takes the 144000 kHz TS master clock (d = 32: two stages of 16) at the
// call and in the programming.
TEST_F(Connect, Dvbs2TunesWithTheFastTsClock)
{
    EXPECT_EQ(vx_fe_dmd_qz7k_connect(&chip_.h, 1200, 27500, VX_FE_MODE_DVBS2), 0);
    const std::vector<Access> expected = rows({
        connect_clock_rows(0x01, 0x00, 0x00),
        {dw(0xb2, 0x01), dw(0x00, 0x01)},
        {dr(0x08, 0x00), dw(0x08, 0x04), dr(0xfd, 0x06)},
        program_rows(k_dvbs2_program),
        {dr(0x4d, 0x91), dw(0x4d, 0x91), dr(0x30, 0x08), dw(0x30, 0x08), dr(0x29, 0x00), dw(0x29, 0x00)},
        {dw(0x06, 0xe0)},
        set_ts_mclk_rows(0x06, 0x00, 0x60, 0x01, 0x01, 0x00, 0x00, 0x0a),
        {dw(0x06, 0x00), dr(0x9d, 0xc1), dw(0x9d, 0xc9), dr(0x30, 0x08), dw(0x30, 0x88)},
        get_ts_mclk_rows(0x00, 0x60, 0x01, 0x00, 0x00),
        divide_ratio_rows(0x00, 0x0f, 0xff),
        {dr(0xfd, 0x06), dw(0xfd, 0x86), dr(0xca, 0x23), dw(0xca, 0x22), dw(0x33, 0x99), dr(0x25, 0x82), dw(0x25, 0x8a),
         dr(0xc9, 0x80), dw(0xc9, 0x88)},
        {dw(0xc3, 0x08), dw(0xc8, 0x06), dw(0xc4, 0x08), dw(0xc7, 0x00), dw(0x61, 0x55), dw(0x62, 0x49)},
        {dr(0x56, 0x00), dw(0x56, 0x00), dr(0x76, 0x38), dw(0x76, 0x38)},
        k_offset_250_and_release,
    });
    EXPECT_EQ(chip_.bus.log(), expected);
    EXPECT_EQ(chip_.h.delivery_current, 0x41u);
}

// The open request starts as DVB-S: the same register sequence as a DVB-S connect.
TEST_F(Connect, AutomaticModeStartsAsDvbs)
{
    EXPECT_EQ(vx_fe_dmd_qz7k_connect(&chip_.h, 1200, 27500, VX_FE_MODE_AUTO), 0);
    const std::vector<Access> expected = rows({
        connect_clock_rows(0x03, 0xcc, 0xcc),
        {dw(0xb2, 0x01), dw(0x00, 0x01)},
        dvbs_serial_demod_rows(0x03),
        k_offset_250_and_release,
    });
    EXPECT_EQ(chip_.bus.log(), expected);
    EXPECT_EQ(chip_.h.delivery_request, 0xfeu);
    EXPECT_EQ(chip_.h.delivery_current, 0x40u);
}

TEST_F(Connect, LowSymbolRatesTuneThreeMegahertzHigh)
{
    const struct {
        std::uint32_t sym_rate_ksps;
        std::uint32_t tuned_khz, extra_khz;
        std::int32_t offset_khz;
        std::uint8_t r5f, r5e;
    } cases[] = {
        {4999, 1203000, 3000, 3250, 0x08, 0xab},  // (3250 x 131072 + 96000) / 192000 = 2219
        {5000, 1200000, 0, 250, 0x00, 0xab},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sym_rate_ksps);
        TestChip& chip = chip_;
        chip.bus.clear();
        calls_.clear();
        vx_fe_dmd_qz7k_connect(&chip.h, 1200, c.sym_rate_ksps, VX_FE_MODE_DVBS);
        ASSERT_EQ(calls_.size(), 1u);
        EXPECT_EQ(calls_[0].freq_khz, c.tuned_khz);
        EXPECT_EQ(calls_[0].extra_khz, c.extra_khz);
        EXPECT_EQ(chip.h.tuner_freq_khz, c.tuned_khz);
        EXPECT_EQ(chip.h.carrier_offset_khz, c.offset_khz);
        EXPECT_TRUE(find_run(chip.bus.log(), {dw(0x5f, c.r5f), dw(0x5e, c.r5e), dw(0x00, 0x00), dw(0xb2, 0x00)}));
    }
}

// The TS master clock of the call, seen in its stage writes: 96000 kHz serial is d = 48 (four
// stages of 12: 0xcc, 0xcc), 144000 kHz is d = 32 (two stages of 16: 0x00, 0x00).
TEST_F(Connect, Dvbs2SerialTakesTheSlowTsClockUpTo18000)
{
    const struct {
        const char* what;
        std::uint32_t sym_rate_ksps;
        std::uint32_t auto_serial;
        std::uint8_t fd;
        std::uint8_t r1e;
    } cases[] = {
        {"18000, adapting serial", 18000, 1, 0x06, 0xcc}, {"18001, adapting serial", 18001, 1, 0x06, 0x00},
        {"18000, fixed serial", 18000, 0, 0x06, 0x00},    {"10000, fixed serial", 10000, 0, 0x06, 0x00},
        {"18000, parallel", 18000, 1, 0x00, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestChip chip;
        chip.h.ts_auto_clock_serial = c.auto_serial;
        chip.bus.preset(Dev::dmd, 0xfd, c.fd);
        vx_fe_dmd_qz7k_connect(&chip.h, 1200, c.sym_rate_ksps, VX_FE_MODE_DVBS2);
        const auto& log = chip.bus.log();
        const auto first_stage_write = std::find_if(log.begin(), log.end(), [](const Access& a) {
            return a.op == Op::write && a.dev == Dev::tuner && a.reg == 0x1e;
        });
        ASSERT_NE(first_stage_write, log.end());
        EXPECT_EQ(first_stage_write->value, c.r1e);
    }
}

TEST_F(Connect, AMissingTunerSlotTouchesNothing)
{
    for (int missing = 0; missing < 2; ++missing) {
        SCOPED_TRACE(missing);
        TestChip chip;
        chip.h.cci_check_pending = 0;
        if (missing == 0)
            vx_fe_tn_set_tuner = nullptr;
        else
            vx_fe_tn_get_offset = nullptr;
        vx_fe_qz7k_handle before;
        std::memcpy(&before, &chip.h, sizeof before);
        EXPECT_EQ(vx_fe_dmd_qz7k_connect(&chip.h, 1200, 27500, VX_FE_MODE_DVBS), -11);
        EXPECT_TRUE(chip.bus.log().empty());
        EXPECT_TRUE(calls_.empty());
        EXPECT_EQ(std::memcmp(&before, &chip.h, sizeof before), 0);
        vx_fe_tn_set_tuner = &record_set_tuner;
        vx_fe_tn_get_offset = &report_offset;
    }
}

TEST_F(Connect, NullHandle) { EXPECT_EQ(vx_fe_dmd_qz7k_connect(nullptr, 1200, 27500, VX_FE_MODE_DVBS), -2); }

// A lock rejected for its offset left the demodulator held; the next connect releases it first.
TEST_F(Connect, ReleasesAHoldLeftByARejectedLock)
{
    chip_.bus.preset(Dev::dmd, 0xb2, 0x01);
    vx_fe_dmd_qz7k_connect(&chip_.h, 1200, 27500, VX_FE_MODE_DVBS);
    const std::vector<Access> start(chip_.bus.log().begin(), chip_.bus.log().begin() + 5);
    EXPECT_EQ(start,
              (std::vector<Access>{dr(0xfd, 0x06), dr(0xb2, 0x01), dw(0x00, 0x00), dw(0xb2, 0x00), dw(0x06, 0xe0)}));
}

TEST_F(Connect, WithoutTheOffsetWindowTheHoldIsNotTested)
{
    chip_.h.offset_limit_enabled = 0;
    chip_.bus.preset(Dev::dmd, 0xb2, 0x01);
    vx_fe_dmd_qz7k_connect(&chip_.h, 1200, 27500, VX_FE_MODE_DVBS);
    const std::vector<Access> start(chip_.bus.log().begin(), chip_.bus.log().begin() + 2);
    EXPECT_EQ(start, (std::vector<Access>{dr(0xfd, 0x06), dw(0x06, 0xe0)}));
}

// Connect starts a fresh acquisition for the lock supervisor, and asks for a clock re-plan when the
// output adapts its clock; it never cancels one already asked for.
TEST_F(Connect, LeavesTheHandleReadyForTheSupervisor)
{
    const struct {
        std::uint32_t auto_serial;
        std::uint32_t pending_before;
        std::uint32_t pending_after;
    } cases[] = {{1, 0, 1}, {0, 0, 0}, {0, 1, 1}};
    for (const auto& c : cases) {
        TestChip chip;
        chip.bus.preset(Dev::dmd, 0xfd, 0x06);
        chip.h.ts_auto_clock_serial = c.auto_serial;
        chip.h.clock_ratio_pending = c.pending_before;
        chip.h.locked_once = 1;
        chip.h.s2_restart_done = 1;
        chip.h.cci_check_pending = 0;
        chip.h.ts_out_mode = 3;
        chip.h.iq_inverted = 1;
        vx_fe_dmd_qz7k_connect(&chip.h, 1200, 27500, VX_FE_MODE_DVBS);
        EXPECT_EQ(chip.h.clock_ratio_pending, c.pending_after);
        EXPECT_EQ(chip.h.locked_once, 0);
        EXPECT_EQ(chip.h.s2_restart_done, 0u);
        EXPECT_EQ(chip.h.cci_check_pending, 1u);
        EXPECT_EQ(chip.h.ts_out_mode, 1u);
        EXPECT_EQ(chip.h.spectrum_invert, 1u);
        EXPECT_TRUE(find_run(chip.bus.log(), {dr(0x4d, 0x91), dw(0x4d, 0x93)}));  // inversion applied
    }
}

}  // namespace

namespace {

// Through a single-cable router: the channel change goes out on the cable, the tuner sits on the user
// band, the router's 4 MHz quantisation is made up by the carrier offset, there is no low-rate shift,
// the master clock follows the dish-side frequency, and the router inverts the spectrum once more.
TEST_F(Connect, ThroughASingleCableRouter)
{
    chip_.h.unicable_enabled = 1;
    chip_.h.unicable_ub = 2;
    chip_.h.unicable_bank = 5;
    chip_.h.unicable_ub_freq_mhz = 1210;
    EXPECT_EQ(vx_fe_dmd_qz7k_connect(&chip_.h, 1551, 4000, VX_FE_MODE_DVBS), 0);

    // 1551 MHz lies 33 MHz from the harmonics of 99 MHz, further than from those of 96 and 93.
    EXPECT_EQ(chip_.h.mclk_khz, 99000u);
    EXPECT_EQ(last_dmd_write(chip_.bus, 0xa0), 0x46);

    // T = (1551 + 1210) / 4 - 350 = 340 (0x154): user band 2, bank 5, T bits 9:8 = 1, then 0x54.
    const auto message =
        find_run(chip_.bus.log(), {dw(0xa3, 0xe0), dw(0xa4, 0x00), dw(0xa5, 0x5a), dw(0xa6, 0x55), dw(0xa7, 0x54)});
    ASSERT_TRUE(message);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].freq_khz, 1210000u);
    EXPECT_EQ(calls_[0].sym_rate_ksps, 4000u);
    EXPECT_EQ(calls_[0].extra_khz, 0u);
    EXPECT_GT(calls_[0].at, *message);
    const auto hold = find_run(chip_.bus.log(), {dw(0xb2, 0x01), dw(0x00, 0x01)});
    ASSERT_TRUE(hold);
    EXPECT_GE(*hold, calls_[0].at);  // held right after tuning

    // The router puts 1550 MHz at the user band: the carrier lies 1000 kHz above, so the offset is the
    // tuner's 250 kHz - 1000 kHz = -750 kHz: (-750 x 131072 + 99000) / 198000 = -495, i.e. 0xfe11.
    EXPECT_EQ(chip_.h.carrier_offset_khz, -750);
    EXPECT_EQ(last_dmd_write(chip_.bus, 0x5f), 0xfe);
    EXPECT_EQ(last_dmd_write(chip_.bus, 0x5e), 0x11);
    EXPECT_EQ(chip_.h.tuner_freq_khz, 1210000u);
    EXPECT_EQ(chip_.h.spectrum_invert, 1u);
    EXPECT_EQ(chip_.bus.value(Dev::dmd, 0x4d) & 0x02, 0x02);
}

}  // namespace
