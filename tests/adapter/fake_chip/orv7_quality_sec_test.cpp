// The quality reads' scaling and statistics, the equipment operations' state and error mapping, and
// the exclusion rules every operation follows (scan running, interrupted lock wait).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/clock.h"
#include "kernel/delay.h"
#include "kernel/sched.h"
#include "tests/adapter/fake_chip/fixture.h"

namespace {

using namespace orv7::test;
using Calls = std::vector<std::string>;
using Quality = FakeChipFrontend;
using Equipment = FakeChipFrontend;

// A chip SNR in thousandths of a dB becomes 8.8 fixed point as value times 256 over 1000,
// truncated: 16500 gives 4224 (16.5 × 256), and 999 gives 255 (255.7 dropped to 255).
TEST_F(Quality, SnrIn8Dot8FixedPoint)
{
    struct Case {
        std::uint32_t v;
        std::uint16_t snr;
    };
    for (const Case c : {Case{0, 0}, Case{16500, 4224}, Case{15000, 0x0f00}, Case{999, 255}}) {
        fake_chip().snr = c.v;
        // Starts at 1, not 0, so a read that left the output untouched would fail the zero case.
        std::uint16_t snr = 1;
        EXPECT_EQ(orv7_read_snr(fe, &snr), 0);
        EXPECT_EQ(snr, c.snr);
    }
    // A failing chip read still returns 0 to the caller, with the SNR set to 0 rather than left as
    // it was.
    fake_chip().snr = 16500;
    fake_chip().snr_result = -8;
    std::uint16_t snr = 1;
    EXPECT_EQ(orv7_read_snr(fe, &snr), 0);
    EXPECT_EQ(snr, 0);
}

// A raw strength of 0 to 100 scales to 0..65535 with truncation: 50 gives 32767 (50 × 65535 / 100
// = 32767.5). Raw values from 101 to 0x7f clamp to full scale, and bytes from 0x80 up read as 0.
TEST_F(Quality, StrengthScaledToFullRange)
{
    struct Case {
        std::uint8_t raw;
        std::uint16_t strength;
    };
    for (const Case c : {Case{0, 0}, Case{50, 32767}, Case{100, 65535}, Case{101, 65535}, Case{0x7f, 65535},
                         Case{0x80, 0}, Case{0xff, 0}}) {
        SCOPED_TRACE(int(c.raw));
        fake_chip().strength = c.raw;
        std::uint16_t strength = 1;
        EXPECT_EQ(orv7_read_signal_strength(fe, &strength), 0);
        EXPECT_EQ(strength, c.strength);
        // The same scaled value must come out of the statistics property, as one relative-scale
        // entry.
        dtv_property p{};
        p.cmd = DTV_STAT_SIGNAL_STRENGTH;
        EXPECT_EQ(orv7_get_property(fe, &p), 0);
        EXPECT_EQ(p.u.st.len, 1);
        EXPECT_EQ(p.u.st.stat[0].scale, FE_SCALE_RELATIVE);
        EXPECT_EQ(std::uint64_t{p.u.st.stat[0].uvalue}, c.strength);
    }
}

// read_ber hands back the raw error count, 17 here, not a ratio against the total.
TEST_F(Quality, BitErrorsAreTheErrorCount)
{
    fake_chip().per_total = 0x800000;
    fake_chip().per_errors = 17;
    std::uint32_t ber = 0;
    EXPECT_EQ(orv7_read_ber(fe, &ber), 0);
    EXPECT_EQ(ber, 17u);
    // The statistics give the error and total bit counts as two counter-scale entries, so a caller
    // can form the ratio itself.
    for (auto [cmd, value] :
         {std::pair{DTV_STAT_POST_ERROR_BIT_COUNT, 17u}, std::pair{DTV_STAT_POST_TOTAL_BIT_COUNT, 0x800000u}}) {
        dtv_property p{};
        p.cmd = cmd;
        orv7_get_property(fe, &p);
        EXPECT_EQ(p.u.st.len, 1);
        EXPECT_EQ(p.u.st.stat[0].scale, FE_SCALE_COUNTER);
        EXPECT_EQ(std::uint64_t{p.u.st.stat[0].uvalue}, value);
    }
}

// The relative figure is the value over full scale times 65535, truncated and clamped. DVB-S 7500
// / 15000 gives 32767, DVB-S2 7500 / 16000 gives 30719, and 20000 against 16000 clamps to 65535.
TEST_F(Quality, CarrierToNoiseStatistic)
{
    struct Case {
        std::uint32_t mode, v;
        std::uint64_t relative;
    };
    // Full scale 15 dB for DVB-S and 16 dB for DVB-S2.
    for (const Case c : {Case{0x40, 15000, 65535}, Case{0x40, 7500, 32767}, Case{0x41, 7500, 30719},
                         Case{0x41, 16000, 65535}, Case{0x41, 20000, 65535}, Case{0x40, 0, 0}}) {
        SCOPED_TRACE(c.v);
        // The delivery mode picks the full scale; 0x40 and 0x41 are the modes connect gets for
        // DVB-S and DVB-S2 in the tuning tests.
        state->handle.delivery_current = c.mode;
        fake_chip().snr = c.v;
        dtv_property p{};
        p.cmd = DTV_STAT_CNR;
        EXPECT_EQ(orv7_get_property(fe, &p), 0);
        // The decibel entry carries the chip value unchanged and the relative entry the scaled
        // figure.
        EXPECT_EQ(p.u.st.len, 2);
        EXPECT_EQ(p.u.st.stat[0].scale, FE_SCALE_DECIBEL);
        EXPECT_EQ(std::int64_t{p.u.st.stat[0].svalue}, c.v);
        EXPECT_EQ(p.u.st.stat[1].scale, FE_SCALE_RELATIVE);
        EXPECT_EQ(std::uint64_t{p.u.st.stat[1].uvalue}, c.relative);
    }
}

// A failing SNR read still returns 0 but leaves the statistics length as it was, and a command
// outside the statistics passes through with its data untouched.
TEST_F(Quality, PropertiesLeftAloneOnFailureOrWhenNotOurs)
{
    fake_chip().snr_result = -8;
    dtv_property p{};
    p.cmd = DTV_STAT_CNR;
    p.u.st.len = 9;
    EXPECT_EQ(orv7_get_property(fe, &p), 0);
    EXPECT_EQ(p.u.st.len, 9);
    p.cmd = DTV_FREQUENCY;
    p.u.data = 1234;
    EXPECT_EQ(orv7_get_property(fe, &p), 0);
    EXPECT_EQ(p.u.data, 1234u);
}

// Voltage and tone are re-sent together; each call keeps what the other last applied.
TEST_F(Equipment, VoltageAndToneKeepEachOther)
{
    struct Step {
        const char* name;
        bool is_voltage;
        int arg;
        const char* call;
    };
    const Step steps[] = {
        {"18 V", true, SEC_VOLTAGE_18, "set_LNB supply=1 tone=0 18V=1 envelope=0"},
        {"tone on", false, SEC_TONE_ON, "set_LNB supply=1 tone=1 18V=1 envelope=0"},
        {"13 V", true, SEC_VOLTAGE_13, "set_LNB supply=1 tone=1 18V=0 envelope=0"},
        {"tone off after 18 V", true, SEC_VOLTAGE_18, "set_LNB supply=1 tone=1 18V=1 envelope=0"},
        {"tone off", false, SEC_TONE_OFF, "set_LNB supply=1 tone=0 18V=1 envelope=0"},
        {"supply off keeps the tone state", true, SEC_VOLTAGE_OFF, "set_LNB supply=0 tone=0 18V=0 envelope=0"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Each call re-sends the whole LNB state in one set_LNB: supply, tone, 18 V and envelope.
        // The part not being changed comes from what was stored last.
        const int r = s.is_voltage ? orv7_set_voltage(fe, static_cast<fe_sec_voltage>(s.arg))
                                   : orv7_set_tone(fe, static_cast<fe_sec_tone_mode>(s.arg));
        EXPECT_EQ(r, 0);
        EXPECT_EQ(fake_chip().take_calls(), (Calls{s.call}));
    }
    // The envelope flag comes from the handle, and a tone call made with the supply off keeps
    // supply and 18 V off.
    state->handle.diseqc_envelope = 1;
    orv7_set_tone(fe, SEC_TONE_ON);
    EXPECT_EQ(fake_chip().take_calls(), (Calls{"set_LNB supply=0 tone=1 18V=0 envelope=1"}));
}

// After a successful 18 V call, each failing LNB call turns the chip's -8 into -140, and neither
// call updates the stored flags.
TEST_F(Equipment, FailedLnbCallsKeepTheStoredState)
{
    orv7_set_voltage(fe, SEC_VOLTAGE_18);
    fake_chip().lnb_result = -8;
    EXPECT_EQ(orv7_set_voltage(fe, SEC_VOLTAGE_13), -140);
    EXPECT_EQ(orv7_set_tone(fe, SEC_TONE_ON), -140);
    EXPECT_EQ(state->handle.lnb_18v, 1u);
    EXPECT_EQ(state->handle.lnb_tone_on, 0u);
    EXPECT_EQ(state->handle.lnb_on, 1u);
}

// SEC_MINI_A goes to the library as burst 1 and SEC_MINI_B as burst 0, each with the handle's
// envelope flag.
TEST_F(Equipment, BurstAIsTheDefault)
{
    // (A value other than A or B cannot be carried by the enumeration in C++; the code sends A for it.)
    for (auto [cmd, call] :
         {std::pair{SEC_MINI_A, "burst 1 envelope=0"}, std::pair{SEC_MINI_B, "burst 0 envelope=0"}}) {
        EXPECT_EQ(orv7_diseqc_send_burst(fe, cmd), 0);
        EXPECT_EQ(fake_chip().take_calls(), (Calls{call}));
    }
    // A failing burst also turns the chip's -8 into -140.
    fake_chip().burst_result = -8;
    EXPECT_EQ(orv7_diseqc_send_burst(fe, SEC_MINI_A), -140);
}

TEST_F(Equipment, MasterCommand)
{
    // Six bytes fill the record, but only the first msg_len, here four, are sent.
    dvb_diseqc_master_cmd cmd{{0xe0, 0x10, 0x38, 0xf3, 0x00, 0x00}, 4};
    EXPECT_EQ(orv7_send_diseqc_msg(fe, &cmd), 0);
    EXPECT_EQ(fake_chip().take_calls(), (Calls{"msg len=4 reply=0 envelope=0"}));
    const vx_fe_diseqc_msg& m = fake_chip().last_msg;
    EXPECT_EQ(std::vector<int>(m.send_data, m.send_data + 4), (std::vector<int>{0xe0, 0x10, 0x38, 0xf3}));

    // The chip's -12 on a send is also mapped to -140.
    fake_chip().msg_result = -12;
    EXPECT_EQ(orv7_send_diseqc_msg(fe, &cmd), -140);

    // Longer than the six bytes of the Linux record: refused, the chip left alone.
    fake_chip().take_calls();
    cmd.msg_len = 7;
    EXPECT_EQ(orv7_send_diseqc_msg(fe, &cmd), -22);
    EXPECT_TRUE(fake_chip().take_calls().empty());
}

TEST_F(Equipment, SlaveReply)
{
    // A reply is fetched as a message call with no bytes to send and the reply flag set.
    fake_chip().reply_len = 3;
    fake_chip().reply[0] = 0xe4, fake_chip().reply[1] = 0x01, fake_chip().reply[2] = 0x02;
    dvb_diseqc_slave_reply reply{};
    EXPECT_EQ(orv7_receive_diseqc_msg(fe, &reply), 0);
    EXPECT_EQ(fake_chip().take_calls(), (Calls{"msg len=0 reply=1 envelope=0"}));
    EXPECT_EQ(reply.msg_len, 3);
    EXPECT_EQ(std::vector<int>(reply.msg, reply.msg + 3), (std::vector<int>{0xe4, 0x01, 0x02}));

    // Longer than the four bytes of the Linux record: its first four.
    fake_chip().reply_len = 7;
    // Seven reply bytes from the chip; only the first four fit the record.
    for (int i = 0; i < 7; ++i)
        fake_chip().reply[i] = static_cast<std::uint8_t>(0x10 + i);
    EXPECT_EQ(orv7_receive_diseqc_msg(fe, &reply), 0);
    EXPECT_EQ(reply.msg_len, 4);
    EXPECT_EQ(std::vector<int>(reply.msg, reply.msg + 4), (std::vector<int>{0x10, 0x11, 0x12, 0x13}));

    fake_chip().msg_result = -12;  // time-out
    // On failure the length drops to 0, so the earlier reply's bytes no longer count as received.
    EXPECT_EQ(orv7_receive_diseqc_msg(fe, &reply), -140);
    EXPECT_EQ(reply.msg_len, 0);
}

// While a scan owns the chip every operation keeps off it: equipment is busy, quality reads 0,
// tuning and status report nothing; a new tuning request is kept for after the scan.
TEST_F(Equipment, EverythingKeepsOffTheChipDuringAScan)
{
    // Tuned, locked and with a strong SNR, so every zero below comes from the scan and not from
    // the chip's state.
    state->tune_state = ORV7_TUNE_WAIT_LOCK;
    fake_chip().lock_state = VX_FE_LOCKED;
    fake_chip().snr = 16500;
    start_scan();
    dvb_diseqc_master_cmd cmd{{0xe0, 0x10, 0x38}, 3};
    dvb_diseqc_slave_reply reply{};
    // Each equipment call is refused with -16 before it reaches the chip.
    EXPECT_EQ(orv7_set_voltage(fe, SEC_VOLTAGE_18), -16);
    EXPECT_EQ(orv7_set_tone(fe, SEC_TONE_ON), -16);
    EXPECT_EQ(orv7_diseqc_send_burst(fe, SEC_MINI_A), -16);
    EXPECT_EQ(orv7_send_diseqc_msg(fe, &cmd), -16);
    EXPECT_EQ(orv7_receive_diseqc_msg(fe, &reply), -16);

    std::uint16_t snr = 1, strength = 1;
    std::uint32_t ber = 1;
    // Quality reads succeed but give 0, so a caller polling them during the scan sees no signal
    // rather than an error.
    EXPECT_EQ(orv7_read_snr(fe, &snr), 0);
    EXPECT_EQ(orv7_read_signal_strength(fe, &strength), 0);
    EXPECT_EQ(orv7_read_ber(fe, &ber), 0);
    EXPECT_EQ(snr + strength + ber, 0u);
    dtv_property p{};
    p.cmd = DTV_STAT_CNR;
    EXPECT_EQ(orv7_get_property(fe, &p), 0);
    // The CNR statistic comes back empty instead of holding figures from before the scan.
    EXPECT_EQ(p.u.st.len, 0);

    // Preset to the locked status so the check shows read_status clearing it.
    fe_status status = static_cast<fe_status>(0x1f);
    EXPECT_EQ(orv7_read_status(fe, &status), 0);
    EXPECT_EQ(status, 0);
    dtv_frontend_properties props{};
    // A value the frontend's mapping never writes here, to show get_frontend leaves the properties
    // alone.
    props.fec_inner = FEC_6_7;
    EXPECT_EQ(orv7_get_frontend(fe, &props), 0);
    EXPECT_EQ(props.fec_inner, FEC_6_7);
    set_request(1550000, 27500000, SYS_DVBS2);
    const TuneResult r = tune(true);
    // Tuning gives the idle delay and no status, and makes no chip call.
    EXPECT_EQ(r.delay, 750u);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(state->tune_state, static_cast<std::uint32_t>(ORV7_TUNE_REQUESTED));  // kept for after the scan
    EXPECT_TRUE(fake_chip().calls.empty());
    // The refused 18 V call left the stored voltage flag at 0.
    EXPECT_EQ(state->handle.lnb_18v, 0u);
    end_scan();
}

// A caller whose wait for the device lock is interrupted by a signal gets -512 and nothing happens.
TEST_F(Equipment, InterruptedLockWait)
{
    // Registers the test thread with the clock, so the msleep below lets the holder thread run and
    // take the device lock.
    orv7::kernel::Clock::Participant me(orv7::kernel::clock());
    task_struct* holder = kthread_create(hold_lock, state, "holder");
    wake_up_process(holder);
    msleep(5);
    // With a signal pending on the test thread, each operation's wait for the held lock is
    // interrupted.
    orv7::kernel::raise_signal(current);
    dvb_diseqc_master_cmd cmd{{0xe0, 0x10, 0x38}, 3};
    dvb_diseqc_slave_reply reply{};
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    fe_status status{};
    dtv_frontend_properties props{};
    dtv_property p{};
    p.cmd = DTV_STAT_CNR;
    EXPECT_EQ(orv7_set_voltage(fe, SEC_VOLTAGE_18), -512);
    EXPECT_EQ(orv7_set_tone(fe, SEC_TONE_ON), -512);
    EXPECT_EQ(orv7_diseqc_send_burst(fe, SEC_MINI_A), -512);
    EXPECT_EQ(orv7_send_diseqc_msg(fe, &cmd), -512);
    EXPECT_EQ(orv7_receive_diseqc_msg(fe, &reply), -512);
    EXPECT_EQ(orv7_read_snr(fe, &u16), -512);
    EXPECT_EQ(orv7_read_signal_strength(fe, &u16), -512);
    EXPECT_EQ(orv7_read_ber(fe, &u32), -512);
    EXPECT_EQ(orv7_get_property(fe, &p), -512);
    EXPECT_EQ(orv7_read_status(fe, &status), -512);
    EXPECT_EQ(orv7_get_frontend(fe, &props), -512);
    // The signal is cleared before the holder is stopped, and the empty call list shows none of
    // the interrupted operations reached the chip.
    orv7::kernel::clear_signal(current);
    kthread_stop(holder);
    EXPECT_TRUE(fake_chip().calls.empty());
}

}  // namespace
