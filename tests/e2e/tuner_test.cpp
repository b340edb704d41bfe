// The tuner and the clock generator, programmed by the chip library through the real callbacks, as the
// simulated chip sees them: the LO for every whole MHz of the IF band with both divider settings, the
// baseband filter, and the master and TS clocks.
#include <gtest/gtest.h>

#include "chip/vx_fe_qz7000_internal.h"
#include "tests/e2e/support/e2e_test.h"

namespace orv7::test {
namespace {

// The driver's candidate band codes (A, B) for a frequency.
std::pair<std::uint8_t, std::uint8_t> candidate_bands(std::uint32_t f_mhz)
{
    // The thresholds are tested from the highest down and the first match wins. For example, 1200
    // MHz fails 1550 and 1380, meets 1070, and gives {0x10, 0x10}.
    if (f_mhz >= 1550)
        return {0x00, 0x00};
    if (f_mhz >= 1380)
        return {0x10, 0x00};
    if (f_mhz >= 1070)
        return {0x10, 0x10};
    if (f_mhz >= 1000)
        return {0x10, 0x40};
    return {0x40, 0x40};
}

using LoForEveryMhz = E2eTestWithParam<sim::VcoChoice>;

using TunerOnSim = E2eTest;
using ClocksOnSim = E2eTest;

TEST_P(LoForEveryMhz, TheModelsLoIsExactlyTheTunedFrequency)
{
    // The simulated chip picks its VCO candidate according to the test parameter.
    Rig board = rig(nullptr, {.vco_choice = GetParam()});
    board.init();
    // Every whole MHz from 950 to 2150 inclusive, which is 1201 frequencies.
    for (std::uint32_t f = 950; f <= 2150; ++f) {
        SCOPED_TRACE(f);
        vx_fe_tn_set_freq_qz7000(board.h(), f * 1000, 27500, 0);
        // ASSERT stops the test at the first LO mismatch. The double is compared exactly, so any
        // rounding in the programmed PLL fails.
        ASSERT_EQ(board.chip().state().lo_khz, f * 1000.0);
        EXPECT_EQ(board.h()->tn_pll_freq_khz, f * 1000);
        const auto [a, b] = candidate_bands(f);
        // Bits 4 to 6 of tuner register 0x27 carry the band code that candidate_bands predicts.
        const std::uint8_t band = board.chip().peek_tuner(0x27) & 0x70;
        // With by_range, neither candidate is asserted; only the LO and the handle's PLL frequency
        // are checked.
        if (GetParam() == sim::VcoChoice::first) {
            EXPECT_EQ(band, a);
        } else if (GetParam() == sim::VcoChoice::second) {
            EXPECT_EQ(band, b);
        }
    }
}

// Creates three instances of the suite, named by the lambda after their VCO choice.
INSTANTIATE_TEST_SUITE_P(Tuner, LoForEveryMhz,
                         ::testing::Values(sim::VcoChoice::first, sim::VcoChoice::second, sim::VcoChoice::by_range),
                         [](const auto& param_info) {
                             switch (param_info.param) {
                             case sim::VcoChoice::first:
                                 return "FirstCandidate";
                             case sim::VcoChoice::second:
                                 return "SecondCandidate";
                             // The only remaining value is by_range.
                             default:
                                 return "ByVcoRange";
                             }
                         });

TEST_F(TunerOnSim, TheBasebandFilterFollowsTheSymbolRate)
{
    Rig board = rig();
    board.init();
    // Cut-off = SR x 9/14 + 2 MHz, whole MHz, 6 to 43.
    const std::pair<std::uint32_t, unsigned> cases[] = {{27500, 19}, {10000, 8}, {45000, 30}, {7777, 6},
                                                        {7778, 7},   {0, 6},     {60000, 40}};
    // The cut-off is truncated to whole MHz. For example, 7777 gives 4999.5 + 2000 = 6999.5 kHz,
    // which is 6 MHz, while 7778 gives 7000.1 kHz, which is 7 MHz. A rate of 0 gives 2 MHz, raised
    // to the lower bound of 6.
    for (const auto& [sr, mhz] : cases) {
        SCOPED_TRACE(sr);
        vx_fe_tn_set_freq_qz7000(board.h(), 1500000, sr, 0);
        EXPECT_EQ(board.chip().state().filter_mhz, mhz);
    }
    // Here 1000 × 9/14 + 2000 + 100000 kHz is far above 43 MHz, so the cut-off is held at the
    // upper bound.
    vx_fe_tn_set_freq_qz7000(board.h(), 1500000, 1000, 100000);  // a large extra width saturates
    EXPECT_EQ(board.chip().state().filter_mhz, 43u);
}

TEST_F(ClocksOnSim, TheTsClockTheLibrarySetsIsTheModelsAndReadsBack)
{
    Rig board = rig();
    board.init();
    struct Case {
        std::uint32_t mode;
        std::uint32_t request;
    };
    const Case cases[] = {{VX_FE_TS_SERIAL, 96000},   {VX_FE_TS_SERIAL, 144000},   {VX_FE_TS_SERIAL, 107162},
                          {VX_FE_TS_SERIAL, 135529},  {VX_FE_TS_SERIAL, 72000},    {VX_FE_TS_SERIAL, 1000},
                          {VX_FE_TS_PARALLEL, 96000}, {VX_FE_TS_PARALLEL, 144000}, {VX_FE_TS_SLOW_PARALLEL, 96000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.request << " kHz");
        // Setting the mode before each clock request means each clock is chosen under its own
        // mode.
        _vx_fe_dmd_qz7k_set_ts_out_mode(board.h(), c.mode);
        _vx_fe_dmd_qz7k_set_ts_mclk(board.h(), c.request);
        std::uint32_t read_back = 0;
        _vx_fe_dmd_qz7k_get_ts_mclk(board.h(), &read_back);
        // Whatever the library settles on, the model's clock and the value the library reads back
        // must agree.
        EXPECT_EQ(board.chip().state().ts_master_clock_khz, read_back);
        // Requests of 72000 kHz and above must land within 2.5%: for example, 96000 allows ±2400.
        // The 1000 kHz case is checked only for agreement.
        if (c.request >= 72000) {
            EXPECT_NEAR(read_back, c.request, c.request / 40.0);
        }
    }
}

TEST_F(ClocksOnSim, TheMasterClockFollowsTheChosenMultiplier)
{
    Rig board = rig();
    board.init();
    struct Case {
        std::uint32_t freq_mhz, sym_rate, mclk;
    };
    // Away from the harmonics: 2000 MHz takes 93 MHz, 1200 MHz 96, 1920 MHz 99; 45011 kSym/s 110.25.
    const Case cases[] = {{2000, 27500, 93000}, {1200, 27500, 96000}, {1920, 27500, 99000}, {1200, 45011, 110250}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freq_mhz);
        // The symbol rate goes into the handle first, since select_mclk takes only the frequency
        // as an argument yet the 45011 case gives a different clock at 1200 MHz.
        board.h()->sym_rate_ksps = c.sym_rate;
        _vx_fe_dmd_qz7k_select_mclk(board.h(), c.freq_mhz);
        EXPECT_EQ(board.h()->mclk_khz, c.mclk);
        // Both the handle and the simulated chip must hold the chosen clock.
        EXPECT_EQ(board.chip().state().master_clock_khz, c.mclk);
    }
}

}  // namespace
}  // namespace orv7::test
