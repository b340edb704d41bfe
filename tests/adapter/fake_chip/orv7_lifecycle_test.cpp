/*
 * Checks attach, open, close and release of the frontend against the fake chip and a recording I2C
 * bus. Attach must run the chip's bring-up calls in order, leave it asleep and fill the DVB core's
 * ops table. Open and close wake or sleep the chip unless a scan's worker owns it. Close and
 * release abort and join a running worker before touching the chip. Lines captures kernel messages
 * so a test can check which ones the debug setting lets through.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/delay.h"
#include "kernel/printk.h"
#include "kernel/slab.h"
#include "tests/adapter/fake_chip/fixture.h"

namespace {

using namespace orv7::test;
using Calls = std::vector<std::string>;

// Captures each printk line as "level:text" while it lives. The constructor keeps the sink it
// replaces and the destructor restores it, so a failed ASSERT that returns early still puts the
// old sink back.
struct Lines {
    Lines()
    {
        previous = orv7::kernel::set_printk_sink([this](int level, std::string_view text) {
            seen.push_back(std::to_string(level) + ":" + std::string(text));
        });
    }
    ~Lines() { orv7::kernel::set_printk_sink(previous); }
    std::vector<std::string> seen;
    orv7::kernel::PrintkSink previous;
};

TEST(Attach, BringsTheChipUpSerialThenPutsItToSleep)
{
    // fake_chip is shared by every test, so it is reset first; calls and settings from earlier
    // tests would otherwise show up in the checks below.
    fake_chip().reset();
    RecordingI2c bus;
    Lines lines;
    // With debug at 0 attach prints nothing, which the empty capture below confirms.
    debug.store(0);
    struct dvb_frontend* fe = orv7_attach(bus.adapter());
    ASSERT_NE(fe, nullptr);
    // Attach leaves the chip asleep; it is orv7_init, on open, that wakes it later.
    EXPECT_EQ(fake_chip().take_calls(), (Calls{"config_default", "init ts_out_mode=1 fd_bit6_clear=1", "sleep"}));
    EXPECT_TRUE(lines.seen.empty());

    auto* state = static_cast<orv7_state*>(fe->demodulator_priv);
    EXPECT_EQ(&state->frontend, fe);
    EXPECT_EQ(state->i2c, bus.adapter());
    EXPECT_EQ(std::string(state->lock.name), "&state->lock");

    const dvb_frontend_info& info = fe->ops.info;
    EXPECT_EQ(std::string(info.name), "ZOD-7 (Arudoz AV7000)");
    EXPECT_EQ(info.type, FE_QPSK);
    EXPECT_EQ(info.frequency_min, 950000u);
    EXPECT_EQ(info.frequency_max, 2150000u);
    EXPECT_EQ(info.frequency_stepsize, 500u);
    EXPECT_EQ(info.frequency_tolerance, 5000u);
    EXPECT_EQ(info.symbol_rate_min, 0u);
    EXPECT_EQ(info.symbol_rate_max, 45000000u);
    EXPECT_EQ(info.symbol_rate_tolerance, 0u);
    EXPECT_EQ(info.notifier_delay, 0u);
    EXPECT_EQ(static_cast<unsigned>(info.caps), 0x500007ffu);
    EXPECT_EQ(fe->ops.delsys[0], SYS_DVBS);
    EXPECT_EQ(fe->ops.delsys[1], SYS_DVBS2);
    EXPECT_EQ(fe->ops.delsys[2], SYS_UNDEFINED);

    const dvb_frontend_ops& o = fe->ops;
    EXPECT_EQ(o.release, orv7_release);
    EXPECT_EQ(o.init, orv7_init);
    EXPECT_EQ(o.sleep, orv7_sleep);
    EXPECT_EQ(o.tune, orv7_tune);
    EXPECT_EQ(o.get_frontend_algo, orv7_get_algo);
    EXPECT_EQ(o.get_frontend, orv7_get_frontend);
    EXPECT_EQ(o.read_status, orv7_read_status);
    EXPECT_EQ(o.read_ber, orv7_read_ber);
    EXPECT_EQ(o.read_signal_strength, orv7_read_signal_strength);
    EXPECT_EQ(o.read_snr, orv7_read_snr);
    EXPECT_EQ(o.diseqc_send_master_cmd, orv7_send_diseqc_msg);
    EXPECT_EQ(o.diseqc_recv_slave_reply, orv7_receive_diseqc_msg);
    EXPECT_EQ(o.diseqc_send_burst, orv7_diseqc_send_burst);
    EXPECT_EQ(o.set_tone, orv7_set_tone);
    EXPECT_EQ(o.set_voltage, orv7_set_voltage);
    EXPECT_EQ(o.get_property, orv7_get_property);
    // Every op listed here must stay null; filling any of them makes this loop fail.
    for (const void* unused :
         {(const void*)o.release_sec, (const void*)o.write, (const void*)o.set_frontend,
          (const void*)o.get_tune_settings, (const void*)o.read_ucblocks, (const void*)o.diseqc_reset_overload,
          (const void*)o.enable_high_lnb_voltage, (const void*)o.dishnetwork_send_legacy_command,
          (const void*)o.i2c_gate_ctrl, (const void*)o.ts_bus_ctrl, (const void*)o.set_lna, (const void*)o.search,
          (const void*)o.set_property, (const void*)o.tuner_ops.init, (const void*)o.analog_ops.set_params})
        EXPECT_EQ(unused, nullptr);
    // With the hardware algorithm the DVB core drives tuning through the tune op, which is why
    // set_frontend and search stay null.
    EXPECT_EQ(orv7_get_algo(fe), DVBFE_ALGO_HW);
    orv7_release(fe);
}

// The identity is what the library put in the handle at attach, whatever the tool asks later.
TEST(Attach, TellsTheChipsIdentityAndTheLibrarysVersion)
{
    fake_chip().reset();
    RecordingI2c bus;
    struct dvb_frontend* fe = orv7_attach(bus.adapter());
    ASSERT_NE(fe, nullptr);
    auto* state = static_cast<orv7_state*>(fe->demodulator_priv);
    // These fields are written after attach, so the identity call must read the handle as it
    // stands now.
    state->handle.demod_id = 6;
    state->handle.driver_version = 0x10100;
    state->handle.driver_date = 0x14092214;
    orv7_identity who{};
    EXPECT_EQ(orv7_get_identity(fe, &who), 0);
    EXPECT_EQ(who.demod_id, 6u);
    EXPECT_EQ(who.driver_version, 0x10100u);
    EXPECT_EQ(who.driver_date, 0x14092214u);
    orv7_release(fe);
}

TEST(Attach, SaysSoWhenDebugging)
{
    RecordingI2c bus;
    Lines lines;
    debug.store(1);
    struct dvb_frontend* fe = orv7_attach(bus.adapter());
    debug.store(0);
    // Level 6 is the kernel's info level.
    EXPECT_EQ(lines.seen, (std::vector<std::string>{"6:ORV7: orv7_attach\n"}));
    orv7_release(fe);
}

// The allocation failure is always reported, whatever debug says.
TEST(Attach, WithoutMemory)
{
    RecordingI2c bus;
    // Runs once with debug off and once with it on. The debug line appears only when debug is on;
    // the failure line appears both times.
    for (int level : {0, 1}) {
        SCOPED_TRACE(level);
        Lines lines;
        fake_chip().reset();
        debug.store(level);
        // The first allocation fails, so attach returns null. The empty call list shows it never
        // reached the chip.
        orv7::kernel::fail_next_allocations(1);
        EXPECT_EQ(orv7_attach(bus.adapter()), nullptr);
        debug.store(0);
        std::vector<std::string> expected;
        if (level != 0)
            expected.push_back("6:ORV7: orv7_attach\n");
        expected.push_back("6:Unable to kmalloc\n");
        EXPECT_EQ(lines.seen, expected);
        EXPECT_TRUE(fake_chip().calls.empty());
    }
}

using Lifecycle = FakeChipFrontend;

TEST_F(Lifecycle, OpenWakesTheChipAndIdlesTheTuner)
{
    // Starts from a locked state to show that open returns it to idle.
    state->tune_state = ORV7_TUNE_LOCKED;
    EXPECT_EQ(orv7_init(fe), 0);
    EXPECT_EQ(fake_chip().take_calls(), (Calls{"wake_up"}));
    EXPECT_EQ(state->tune_state, static_cast<std::uint32_t>(ORV7_TUNE_IDLE));
    EXPECT_EQ(orv7_sleep(fe), 0);
    EXPECT_EQ(fake_chip().take_calls(), (Calls{"sleep"}));
}

// While a scan's worker owns the chip, opening the frontend leaves the chip alone.
TEST_F(Lifecycle, OpenDuringAScanKeepsOffTheChip)
{
    start_scan();
    // The tune state still goes to idle even though the chip itself is left alone.
    state->tune_state = ORV7_TUNE_WAIT_LOCK;
    EXPECT_EQ(orv7_init(fe), 0);
    EXPECT_TRUE(fake_chip().take_calls().empty());
    EXPECT_EQ(state->tune_state, static_cast<std::uint32_t>(ORV7_TUNE_IDLE));
    end_scan();
}

// Sleeps until told to stop, then clears the running bit the way an ending worker does. A cleared
// bit after close therefore proves close waited for the thread.
int scan_worker(void* data)
{
    auto* s = static_cast<orv7_state*>(data);
    while (!kthread_should_stop())
        msleep(100);
    clear_bit(ORV7_BS_RUNNING, &s->bs_flags);
    return 0;
}

// Close and detach stop a running scan (abort, then wait for the worker) before touching the chip.
TEST_F(Lifecycle, CloseStopsARunningScanFirst)
{
    start_scan();
    state->bs_task = kthread_create(scan_worker, state, "orv7-blindscan");
    wake_up_process(state->bs_task);
    EXPECT_EQ(orv7_sleep(fe), 0);
    // The abort comes before "sleep", and the bit can only be cleared once kthread_stop has ended
    // scan_worker. Together they show close stopped the worker before sleeping the chip.
    EXPECT_EQ(fake_chip().take_calls(), (Calls{"blindscan_abort 1", "sleep"}));
    EXPECT_FALSE(test_bit(ORV7_BS_RUNNING, &state->bs_flags));

    start_scan();
    state->bs_task = kthread_create(scan_worker, state, "orv7-blindscan");
    wake_up_process(state->bs_task);
    // Release aborts and joins the worker too, but sends no "sleep" to the chip.
    orv7_release(fe);
    fe = nullptr;
    EXPECT_EQ(fake_chip().take_calls(), (Calls{"blindscan_abort 1"}));
}

}  // namespace
