/*
 * Checks the demodulator's bring-up calls against a simulated bus whose access log must match an
 * expected list row for row. The calls covered are register-table loading, resets, identification,
 * output enable, sleep and wake, firmware download and full initialisation. The bus keeps register
 * values between calls, so a later call reads what an earlier one wrote. Tuner entry points are
 * global slots: the sleep tests fill them by hand, and initialisation is shown to fill them.
 * Injected failures show where a sequence stops early and that the download still drops its hold.
 */
#include <gtest/gtest.h>

#include <vector>

#include "chip/vx_fe_qz7000_internal.h"
#include "tests/support/chip_fixture.h"

namespace {

using namespace orv7::test;

using BringUp = ChipTest;

TEST_F(BringUp, TableLoaderWritesInOrderAndStopsAtTheFirstFailure)
{
    const vx_fe_reg_pair table[] = {{0x23, 0x07}, {0x08, 0x03}, {0x0c, 0x02}, {0x20, 0x00}};
    // A count of 0 returns 0 before any bus access, even though the table is not empty.
    EXPECT_EQ(_vx_fe_dmd_qz7k_init_reg(h(), table, 0), 0);
    EXPECT_TRUE(bus.log().empty());

    // The failure is injected on the third row, so the log shows how far the loader got.
    bus.fail(Op::write, Dev::dmd, 0x0c, 1, -8);
    EXPECT_EQ(_vx_fe_dmd_qz7k_init_reg(h(), table, 4), -8);
    // The failed write is still logged, the fourth row is never tried, and the call returns the
    // injected -8.
    EXPECT_EQ(bus.log(), (std::vector<Access>{dw(0x23, 0x07), dw(0x08, 0x03), dw(0x0c, 0x02)}));
}

TEST_F(BringUp, GlobalReset)
{
    bus.preset(Dev::dmd, 0x08, 0x06);
    // The order is pinned as well as the values. Reg 0x08 is read and written back unchanged, reg
    // 0x07 is pulsed 0x80 then 0x00, reg 0xb2 is cleared, and reg 0x08 is set to 0x07 last.
    vx_fe_dmd_qz7k_global_reset(h());
    EXPECT_EQ(bus.log(), (std::vector<Access>{dr(0x08, 0x06), dw(0x08, 0x06), dw(0x07, 0x80), dw(0x07, 0x00),
                                              dw(0xb2, 0x00), dw(0x08, 0x07)}));
}

TEST_F(BringUp, SoftResetPulsesUnderTheHoldAndRearmsTheSupervisor)
{
    // Both flags start set so the test can see the soft reset clear them.
    handle.locked_once = 1;
    handle.s2_restart_done = 1;
    vx_fe_dmd_qz7k_soft_reset(h());
    // Reg 0x00 is pulsed high for 1 ms only while reg 0xb2 holds 0x01, and releasing that hold is
    // the last write.
    EXPECT_EQ(bus.log(),
              (std::vector<Access>{dw(0xb2, 0x01), dw(0x00, 0x01), sleep_ms(1), dw(0x00, 0x00), dw(0xb2, 0x00)}));
    // The soft reset arms a pending co-channel check and clears the lock and S2-restart flags.
    EXPECT_EQ(handle.cci_check_pending, 1u);
    EXPECT_EQ(handle.locked_once, 0);
    EXPECT_EQ(handle.s2_restart_done, 0u);
}

TEST_F(BringUp, Identification)
{
    struct Case {
        std::uint8_t r0, r1, r2, rb2, r29;
        std::uint32_t id;
        std::uint8_t tuner_addr;
    };
    // Only the first two rows give id 5. They have 0xe8 in reg 0x00, 0xa0 or 0xa1 in reg 0x01, 0
    // in reg 0x02, and reg 0xb2 at 0xc0 or 0xff, while 0x80 fails. Changing any one of these gives
    // 6. The tuner address is 0x40 only where reg 0x29 reads 0x80.
    const Case cases[] = {
        {0xe8, 0xa1, 0x00, 0xc0, 0x00, 5, 0x42}, {0xe8, 0xa0, 0x00, 0xff, 0x80, 5, 0x40},
        {0xe8, 0xa1, 0x00, 0x80, 0x00, 6, 0x42}, {0xe8, 0xa1, 0x01, 0xc0, 0x00, 6, 0x42},
        {0xe9, 0xa1, 0x00, 0xc0, 0x00, 6, 0x42}, {0xe8, 0xa2, 0x00, 0xc0, 0x00, 6, 0x42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "r1=" << int(c.r1) << " r2=" << int(c.r2) << " rb2=" << int(c.rb2));
        // Only the log is cleared; the sets below replace the previous row's register values.
        bus.clear();
        bus.set(Dev::dmd, 0x00, c.r0);
        bus.set(Dev::dmd, 0x01, c.r1);
        bus.set(Dev::dmd, 0x02, c.r2);
        bus.set(Dev::dmd, 0xb2, c.rb2);
        bus.set(Dev::dmd, 0x29, c.r29);
        // Seeded with a value no case expects, so a call that never stores an id would fail.
        std::uint32_t id = 99;
        vx_fe_dmd_qz7k_get_demod_id(h(), &id);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(handle.tuner_i2c_addr, c.tuner_addr);
        // All five registers are read in the same order, even when reg 0x00 already mismatches.
        EXPECT_EQ(bus.log(), (std::vector<Access>{dr(0x00, c.r0), dr(0x01, c.r1), dr(0x02, c.r2), dr(0xb2, c.rb2),
                                                  dr(0x29, c.r29)}));
    }
}

TEST_F(BringUp, DeadBusIdentifiesAsAnotherChip)
{
    // Every access fails; per the note below, failed reads behave as 0.
    bus.fail_all();
    std::uint32_t id = 0;
    vx_fe_dmd_qz7k_get_demod_id(h(), &id);
    // A failed identification is not reported as an error but yields id 6, the same as a
    // mismatched chip.
    EXPECT_EQ(id, 6u);
    EXPECT_EQ(handle.tuner_i2c_addr, 0x42);  // preset 0: strap bit clear
}

TEST_F(BringUp, HighImpedanceControlsOutputEnable)
{
    // Only bit 0 of reg 0x29 changes. High-Z 1 leaves 0x50 as 0x50 and high-Z 0 turns it into
    // 0x51; the other bits pass through each read-modify-write.
    bus.preset(Dev::dmd, 0x29, 0x50);
    vx_fe_dmd_qz7k_set_high_Z_state(h(), 1);
    vx_fe_dmd_qz7k_set_high_Z_state(h(), 0);
    EXPECT_EQ(bus.log(), (std::vector<Access>{dr(0x29, 0x50), dw(0x29, 0x50), dr(0x29, 0x50), dw(0x29, 0x51)}));
}

TEST_F(BringUp, SleepWithoutTunerSlotTouchesOnlyTheDemodulator)
{
    // Each read-modify-write changes one bit: bit 0 of 0x29 and 0x08 is cleared, then bit 0 of
    // 0x04 and bit 4 of 0x23 are set. No tuner rows appear because the tuner sleep slot is not
    // filled.
    bus.preset(Dev::dmd, 0x29, 0x21);
    bus.preset(Dev::dmd, 0x08, 0x05);
    vx_fe_dmd_qz7k_sleep(h());
    EXPECT_EQ(bus.log(), (std::vector<Access>{dr(0x29, 0x21), dw(0x29, 0x20), dr(0x08, 0x05), dw(0x08, 0x04),
                                              dr(0x04, 0x00), dw(0x04, 0x01), dr(0x23, 0x00), dw(0x23, 0x10)}));
}

// With the slots filled, sleep and wake-up take the tuner along, in mirrored order.
TEST_F(BringUp, SleepAndWakeWithTheTuner)
{
    // Filling the slots by hand lets sleep and wake reach the tuner without a full initialisation.
    vx_fe_tn_sleep = vx_fe_tn_sleep_qz7000;
    vx_fe_tn_wake_up = vx_fe_tn_wakeup_qz7000;
    // Sleep clears bit 0 of tuner reg 0x10 (0xfb to 0xfa) and bit 3 of reg 0x11 (0x0a to 0x02).
    // Wake restores both from the values left on the bus.
    bus.preset(Dev::tuner, 0x10, 0xfb);
    bus.preset(Dev::tuner, 0x11, 0x0a);
    vx_fe_dmd_qz7k_sleep(h());
    const std::vector<Access> asleep = {
        dr(0x29, 0x00), dw(0x29, 0x00), dr(0x08, 0x00), dw(0x08, 0x00),  // outputs off, demodulator stopped
        tw(0x07, 0x6d), tr(0x10, 0xfb), tw(0x10, 0xfa), tr(0x11, 0x0a), tw(0x11, 0x02),  // tuner asleep
        dr(0x04, 0x00), dw(0x04, 0x01), dr(0x23, 0x00), dw(0x23, 0x10)};
    EXPECT_EQ(bus.log(), asleep);

    // Only the log is cleared; the values written by sleep stay, which is why the wake-up reads
    // start from 0x01 and 0x10.
    bus.clear();
    vx_fe_dmd_qz7k_wake_up(h());
    const std::vector<Access> awake = {dr(0x04, 0x01), dw(0x04, 0x00), dr(0x23, 0x10), dw(0x23, 0x00), tr(0x11, 0x02),
                                       tw(0x11, 0x0a), tr(0x10, 0xfa), tw(0x10, 0xfb), tw(0x07, 0x7d), dr(0x08, 0x00),
                                       dw(0x08, 0x01), dr(0x29, 0x00), dw(0x29, 0x01)};
    EXPECT_EQ(bus.log(), awake);
}

// The hard reset's rows with every register reading 0 except the identification registers, as a
// chip answers after power-on.
std::vector<Access> hard_reset_rows()
{
    // The strap read comes first, then the wake-up rows and a tuner write. After them come
    // identification, the hold check on reg 0xb2, and the reset writes with two 1 ms waits. The
    // rows hold only if PoweredOn presets exactly the identification registers.
    return {
        dr(0x29, 0x00),                                                                  // tuner strap
        dr(0x04, 0x00), dw(0x04, 0x00), dr(0x23, 0x00), dw(0x23, 0x00),                  // wake-up
        dr(0x08, 0x00), dw(0x08, 0x01), dr(0x29, 0x00), dw(0x29, 0x01),                  //
        tw(0x04, 0x01),                                                                  //
        dr(0x00, 0xe8), dr(0x01, 0xa0), dr(0x02, 0x00), dr(0xb2, 0xc0), dr(0x29, 0x01),  // identification
        dr(0xb2, 0xc0),                                                                  // not held
        dr(0x08, 0x01), dw(0x08, 0x00), dw(0x07, 0x80), dw(0x07, 0x00), dw(0xb2, 0x00),
        dw(0x08, 0x01), sleep_ms(1),    dr(0x08, 0x01), dw(0x08, 0x01), sleep_ms(1),
    };
}

class PoweredOn : public ChipTest {
protected:
    // These four presets match the id-5 pattern of the identification test; every other register
    // reads 0.
    PoweredOn()
    {
        bus.preset(Dev::dmd, 0x00, 0xe8);
        bus.preset(Dev::dmd, 0x01, 0xa0);
        bus.preset(Dev::dmd, 0x02, 0x00);
        bus.preset(Dev::dmd, 0xb2, 0xc0);
    }
};

TEST_F(PoweredOn, HardResetSequenceAndAcquisitionFields)
{
    // Every field starts at a non-reset value, so each expectation below proves the hard reset
    // rewrote it.
    handle.delivery_current = VX_FE_MODE_DVBS2;
    handle.tuner_freq_khz = 1200000;
    handle.locked_once = 1;
    handle.cci_check_pending = 1;
    handle.clock_ratio_pending = 1;
    handle.ts_out_mode = 3;
    vx_fe_dmd_qz7k_hard_reset(h());
    EXPECT_EQ(bus.log(), hard_reset_rows());
    EXPECT_EQ(handle.demod_id, 5u);
    // Both delivery fields become 0x40, replacing the DVB-S2 value seeded above.
    EXPECT_EQ(handle.delivery_current, 0x40u);
    EXPECT_EQ(handle.delivery_request, 0x40u);
    EXPECT_EQ(handle.tuner_freq_khz, 0u);
    EXPECT_EQ(handle.locked_once, 0);
    EXPECT_EQ(handle.cci_check_pending, 0u);
    // With ts_out_mode 3 the pending clock ratio is cleared; the next test shows it kept in
    // another configuration.
    EXPECT_EQ(handle.clock_ratio_pending, 0u);
}

TEST_F(PoweredOn, HardResetReleasesAHeldDemodulatorAndKeepsTheRatioWithoutAutoClock)
{
    // Reg 0xb2 reading 0x01 makes the reset drop the hold with the same two writes that end the
    // soft reset.
    bus.preset(Dev::dmd, 0xb2, 0x01);
    handle.ts_out_mode = 1;
    handle.ts_auto_clock_serial = 0;
    handle.clock_ratio_pending = 1;
    vx_fe_dmd_qz7k_hard_reset(h());
    const std::vector<Access> released = {dr(0xb2, 0x01), dw(0x00, 0x00), dw(0xb2, 0x00)};
    // Only the release rows are searched for, anywhere in the log, because the surrounding rows
    // differ from hard_reset_rows here.
    EXPECT_NE(std::search(bus.log().begin(), bus.log().end(), released.begin(), released.end()), bus.log().end());
    // With ts_out_mode 1 and serial auto clock off, the pending ratio survives the reset.
    EXPECT_EQ(handle.clock_ratio_pending, 1u);
}

TEST_F(BringUp, DownloadSendsTheImageIn274Chunks)
{
    // 8192 bytes make 273 chunks of 30 (8190 bytes) plus one of 2. That is 274 blocks and 276 log
    // rows, counting the hold set before and released after.
    std::vector<std::uint8_t> image(8192);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    EXPECT_EQ(_vx_fe_dmd_qz7k_download_fw(h(), image.data()), 0);

    // ASSERT so the indexed loop below never reads past a short log.
    ASSERT_EQ(bus.log().size(), 276u);
    EXPECT_EQ(bus.log().front(), dw(0xb2, 0x01));
    EXPECT_EQ(bus.log().back(), dw(0xb2, 0x00));
    ASSERT_EQ(bus.blocks().size(), 274u);
    for (std::size_t i = 0; i < 274; ++i) {
        SCOPED_TRACE(i);
        const std::size_t offset = i * 30;  // 0, 30, ... 8190
        const std::size_t len = i < 273 ? 30 : 2;
        EXPECT_EQ(bus.log()[i + 1], fw(0xb0, static_cast<std::uint32_t>(len)));
        EXPECT_EQ(bus.blocks()[i], std::vector<std::uint8_t>(image.begin() + offset, image.begin() + offset + len));
    }
}

TEST_F(BringUp, DownloadStopsAtAFailedChunkAndReleasesTheHold)
{
    bus.fail(Op::block, Dev::dmd, 0xb0, 1, -10);
    // The download reports -8 rather than the block's -10, sends no chunk after the failed one,
    // and still writes reg 0xb2 back to 0.
    EXPECT_EQ(_vx_fe_dmd_qz7k_download_fw(h(), k42qz7000_fm), -8);
    EXPECT_EQ(bus.log(), (std::vector<Access>{dw(0xb2, 0x01), fw(0xb0, 30), dw(0xb2, 0x00)}));
}

TEST_F(PoweredOn, InitialisationSequence)
{
    handle.ts_out_mode = 3;
    EXPECT_EQ(vx_fe_dmd_qz7k_init(h()), 0);

    // The full init log is built in stages: the hard reset rows, then the tuner pre-reset and
    // register table, then a pulse on reg 0x07. After those come the 274-chunk download, output
    // setup and the board options.
    std::vector<Access> expected = hard_reset_rows();
    append(expected, {tw(0x05, 0x40), tw(0x11, 0x08), tw(0x15, 0x6c), tw(0x17, 0xc1), tw(0x17, 0x81), sleep_ms(10),
                      tw(0x05, 0x00), tw(0x11, 0x0a)});  // tuner pre-reset
    append(expected, {tr(0x11, 0x0a), tw(0x11, 0x0a), tr(0x10, 0x00), tw(0x10, 0x01), tw(0x07, 0x7d),  // tuner wake
                      tw(0x10, 0xfb), tw(0x24, 0x38), tw(0x11, 0x0a), tw(0x12, 0x00), tw(0x2b, 0x1c),
                      tw(0x44, 0x48), tw(0x54, 0x24), tw(0x55, 0x06), tw(0x59, 0x00), tw(0x5b, 0x4c),
                      tw(0x60, 0x8b), tw(0x61, 0xf4), tw(0x65, 0x07), tw(0x6d, 0x6f), tw(0x6e, 0x31),
                      tw(0x3c, 0xf3), tw(0x37, 0x0f), tw(0x48, 0x28), tw(0x49, 0xd8), tw(0x70, 0x66),
                      tw(0x71, 0xcf), tw(0x72, 0x81), tw(0x73, 0xa7), tw(0x74, 0x4f), tw(0x75, 0xfc)});
    // Reg 0x07 is pulsed 0xe0 then 0x00 before the download hold is taken.
    append(expected, {dw(0x07, 0xe0), dw(0x07, 0x00), dw(0xb2, 0x01)});
    for (int i = 0; i < 273; ++i)
        expected.push_back(fw(0xb0, 30));
    append(expected, {fw(0xb0, 2), dw(0xb2, 0x00)});
    // Slow-parallel output: pairs (6, 6) and (8, 8) in the two delivery banks, reg 0xfd mode bits 001
    // with bits 1 and 6 set.
    append(expected, {dr(0x08, 0x01), dr(0x29, 0x01), dw(0x29, 0x00), dw(0x08, 0x01), dr(0xfe, 0x00), dw(0xfe, 0x01),
                      dw(0xea, 0x45), dw(0x08, 0x05), dr(0xfe, 0x01), dw(0xfe, 0x01), dw(0xea, 0xc7), dr(0xfd, 0x00),
                      dw(0xfd, 0x43), dw(0x08, 0x01), dw(0x20, 0x00), dr(0x29, 0x00), dw(0x29, 0x01)});
    // With every board option off, regs 0x4d and 0x30 are rewritten unchanged and reg 0x29 keeps
    // only bit 0; reg 0x9d gains bit 3.
    append(expected, {dr(0x4d, 0x00), dw(0x4d, 0x00), dr(0x30, 0x00), dw(0x30, 0x00), dw(0xf1, 0x01), dr(0x29, 0x01),
                      dw(0x29, 0x01), dr(0x9d, 0x00), dw(0x9d, 0x08)});
    EXPECT_EQ(bus.log(), expected);

    // The first chunk shows the image sent is the built-in k42qz7000_fm.
    EXPECT_EQ(bus.blocks()[0], std::vector<std::uint8_t>(k42qz7000_fm, k42qz7000_fm + 30));
    // Initialisation fills every tuner slot except the offset calibration, which stays null.
    EXPECT_EQ(vx_fe_tn_set_tuner, &vx_fe_tn_set_freq_qz7000);
    EXPECT_EQ(vx_fe_tn_get_offset, &vx_fe_tn_get_tuner_freq_offset_qz7000);
    EXPECT_EQ(vx_fe_tn_sleep, &vx_fe_tn_sleep_qz7000);
    EXPECT_EQ(vx_fe_tn_wake_up, &vx_fe_tn_wakeup_qz7000);
    EXPECT_EQ(vx_fe_tn_get_gain, &vx_fe_tn_get_gain_qz7000);
    EXPECT_EQ(vx_fe_tn_cal_offset, nullptr);
    EXPECT_EQ(handle.tn_ready, 1);
    EXPECT_EQ(handle.tn_xtal_khz, 27000u);
    EXPECT_EQ(handle.tn_spare_b, 0xceu);
}

// The board's options reach the registers: inverted spectrum, reg 0x30 bit 4 and reg 0x29 bit 6.
TEST_F(PoweredOn, InitialisationAppliesBoardOptions)
{
    handle.iq_inverted = 1;
    handle.r30_bit4_set = 1;
    handle.r29_bit6_set = 1;
    handle.unicable_enabled = 0;
    vx_fe_dmd_qz7k_init(h());
    // Across the two runs, spectrum_invert is iq_inverted, flipped once more when unicable_enabled
    // is set: 1 here, 0 below.
    EXPECT_EQ(handle.spectrum_invert, 1u);
    // bus.value gives a register's final content, so only the option bits are checked, not the
    // write order.
    EXPECT_EQ(bus.value(Dev::dmd, 0x4d) & 0x02, 0x02);
    EXPECT_EQ(bus.value(Dev::dmd, 0x30) & 0x10, 0x10);
    EXPECT_EQ(bus.value(Dev::dmd, 0x29) & 0x41, 0x41);  // bit 6, and the outputs driven

    handle.unicable_enabled = 1;  // a single-cable router inverts the spectrum once more
    // Init runs again on the same bus, so register values from the first run remain.
    vx_fe_dmd_qz7k_init(h());
    EXPECT_EQ(handle.spectrum_invert, 0u);
    EXPECT_EQ(bus.value(Dev::dmd, 0x4d) & 0x02, 0x00);
}

// A strapped board keeps its tuner at 0x20 after the tuner's initialisation.
TEST_F(PoweredOn, InitialisationKeepsTheStrappedTunerAddress)
{
    // Bit 7 of reg 0x29 is the strap read during hard reset; the address chosen then must still
    // hold after the tuner's own initialisation.
    bus.preset(Dev::dmd, 0x29, 0x80);
    vx_fe_dmd_qz7k_init(h());
    EXPECT_EQ(handle.tuner_i2c_addr, 0x40);
}

TEST_F(PoweredOn, InitialisationReportsSuccessOnADeadBus)
{
    bus.fail_all();
    // Every access fails, yet init returns 0.
    EXPECT_EQ(vx_fe_dmd_qz7k_init(h()), 0);
    // Identification on a dead bus gives 6, as in DeadBusIdentifiesAsAnotherChip.
    EXPECT_EQ(handle.demod_id, 6u);
}

// Only shows that the call links and returns.
TEST(DummyFunction, DoesNothing) { vx_fe_dummy_function(); }

}  // namespace
