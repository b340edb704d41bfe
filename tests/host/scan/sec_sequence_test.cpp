// The host's satellite-switching sequence against a recording driver: which equipment calls it makes,
// in which order, and the quiet time between them in virtual time.
#include "host/scan/sec_sequence.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/clock.h"

using namespace std::chrono_literals;

namespace orv7::host {
namespace {

// A driver that only records its equipment calls, with their virtual time in ms.
struct RecordingDriver {
    // The frontend given to Frontend; its demodulator_priv points back at this driver so the
    // static callbacks can find it.
    struct dvb_frontend fe {};
    // Each entry is the virtual time in whole milliseconds, a space, then the call, for example
    // "30 command e0 10 38 ff".
    std::vector<std::string> calls;
    // Returned by set_tone, so a test can make the tone call fail.
    int tone_result = 0;

    // Recovers the driver through the raw pointer stored in the frontend; valid only while this
    // object lives.
    static RecordingDriver& of(struct dvb_frontend* f) { return *static_cast<RecordingDriver*>(f->demodulator_priv); }
    // kernel::clock() reads the innermost ScopedClock, so the times restart at 0 under each case's
    // fresh clock.
    void note(const std::string& what) { calls.push_back(std::to_string(kernel::clock().now() / 1ms) + " " + what); }

    RecordingDriver()
    {
        // Set before any op can run: the callbacks are captureless lambdas and reach the driver's
        // state only through this pointer.
        fe.demodulator_priv = this;
        fe.ops.delsys[0] = SYS_DVBS2;
        fe.ops.set_voltage = [](struct dvb_frontend* f, fe_sec_voltage v) {
            // Any voltage other than 13 V or 18 V is recorded as off.
            of(f).note(v == SEC_VOLTAGE_18 ? "18 V" : v == SEC_VOLTAGE_13 ? "13 V" : "off");
            return 0;
        };
        fe.ops.set_tone = [](struct dvb_frontend* f, fe_sec_tone_mode t) {
            of(f).note(t == SEC_TONE_ON ? "tone on" : "tone off");
            // The call is recorded before its result is returned, so a failing tone call still
            // appears in calls.
            return of(f).tone_result;
        };
        fe.ops.diseqc_send_burst = [](struct dvb_frontend* f, fe_sec_mini_cmd b) {
            of(f).note(b == SEC_MINI_A ? "burst A" : "burst B");
            return 0;
        };
        fe.ops.diseqc_send_master_cmd = [](struct dvb_frontend* f, struct dvb_diseqc_master_cmd* cmd) {
            std::string bytes = "command";
            // Each message byte is written as a space and two hex digits; b holds those three
            // characters and the terminator.
            for (int i = 0; i < cmd->msg_len; ++i) {
                char b[4];
                std::snprintf(b, sizeof b, " %02x", cmd->msg[i]);
                bytes += b;
            }
            of(f).note(bytes);
            return 0;
        };
    }
};

class SecSequence : public ::testing::Test {
protected:
    // The fixture's clock and participant; each case below puts a fresh clock over them so that
    // its times start at 0.
    kernel::ScopedClock clock_{std::make_shared<kernel::VirtualClock>()};
    kernel::Clock::Participant me_{clock_.get()};
    RecordingDriver driver_;
};

TEST_F(SecSequence, VoltageToneOffCommandOrBurstThenTheToneWithQuietBetween)
{
    struct Case {
        const char* what;
        SatelliteSetting setting;
        std::vector<std::string> calls;
    };
    // Every expected sequence follows one pattern. The voltage comes at 0 ms and the tone off at
    // 15 ms. Each command or burst follows 15 ms after the previous call, and the requested tone
    // comes last. With no switch, only the voltage and the tone are sent.
    const Case cases[] = {
        {"committed, position 3, horizontal, high band",
         {SEC_VOLTAGE_18, SEC_TONE_ON, SatSwitch::committed, 3},
         {"0 18 V", "15 tone off", "30 command e0 10 38 ff", "45 tone on"}},
        {"committed, position 1, vertical, low band",
         {SEC_VOLTAGE_13, SEC_TONE_OFF, SatSwitch::committed, 1},
         {"0 13 V", "15 tone off", "30 command e0 10 38 f4", "45 tone off"}},
        {"uncommitted, position 2",
         {SEC_VOLTAGE_18, SEC_TONE_ON, SatSwitch::uncommitted, 2},
         {"0 18 V", "15 tone off", "30 command e0 10 39 f2", "45 tone on"}},
        {"tone burst B",
         {SEC_VOLTAGE_13, SEC_TONE_ON, SatSwitch::tone_burst, 1},
         {"0 13 V", "15 tone off", "30 burst B", "45 tone on"}},
        // libdvbv5's satellite number: the committed command, then burst A for an even number, B for an odd one.
        {"as the Linux DVB tools, satellite 1, vertical, low band",
         {SEC_VOLTAGE_13, SEC_TONE_OFF, SatSwitch::dvb_tools, 1},
         {"0 13 V", "15 tone off", "30 command e0 10 38 f4", "45 burst B", "60 tone off"}},
        {"as the Linux DVB tools, satellite 2, horizontal, high band",
         {SEC_VOLTAGE_18, SEC_TONE_ON, SatSwitch::dvb_tools, 2},
         {"0 18 V", "15 tone off", "30 command e0 10 38 fb", "45 burst A", "60 tone on"}},
        // Position 9: the uncommitted switch's input 2, then the committed switch's input 1.
        {"cascade, position 9, horizontal, low band",
         {SEC_VOLTAGE_18, SEC_TONE_OFF, SatSwitch::cascade, 9},
         {"0 18 V", "15 tone off", "30 command e0 10 39 f2", "45 command e0 10 38 f6", "60 tone off"}},
        {"cascade, position 15, vertical, high band",
         {SEC_VOLTAGE_13, SEC_TONE_ON, SatSwitch::cascade, 15},
         {"0 13 V", "15 tone off", "30 command e0 10 39 f3", "45 command e0 10 38 fd", "60 tone on"}},
        {"no switch", {SEC_VOLTAGE_18, SEC_TONE_ON}, {"0 18 V", "15 tone on"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new virtual clock per case restarts the recorded times at 0 ms, and the participant
        // makes this thread take part in it.
        kernel::ScopedClock fresh(std::make_shared<kernel::VirtualClock>());
        kernel::Clock::Participant me(fresh.get());
        // driver_ is shared by all cases, so its record is emptied before each one.
        driver_.calls.clear();
        Frontend fe(&driver_.fe);
        EXPECT_EQ(apply_satellite_setting(fe, c.setting), 0);
        EXPECT_EQ(driver_.calls, c.calls);
    }
}

// A single-cable router is powered at 13 V without the tone whatever the bank, and the bank (EN 50494:
// bit 2 the position, bit 1 horizontal, bit 0 high band) goes to the driver after the supply.
TEST_F(SecSequence, ASingleCableSettingPowersTheRouterAndSelectsTheBank)
{
    struct Case {
        const char* what;
        fe_sec_voltage voltage;
        fe_sec_tone_mode tone;
        unsigned position;
        unsigned bank;
    };
    // The bank adds 4 for position B, 2 for horizontal and 1 for high band: B, horizontal, high
    // band gives 4 + 2 + 1 = 7.
    const Case cases[] = {
        {"A, vertical, low band", SEC_VOLTAGE_13, SEC_TONE_OFF, 0, 0},
        {"A, horizontal, low band", SEC_VOLTAGE_18, SEC_TONE_OFF, 0, 2},
        {"A, vertical, high band", SEC_VOLTAGE_13, SEC_TONE_ON, 0, 1},
        {"B, horizontal, high band", SEC_VOLTAGE_18, SEC_TONE_ON, 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kernel::ScopedClock fresh(std::make_shared<kernel::VirtualClock>());
        kernel::Clock::Participant me(fresh.get());
        driver_.calls.clear();
        Frontend fe(&driver_.fe);
        // The requested voltage and tone only choose the bank; the expected calls always show 13 V
        // with the tone off.
        SatelliteSetting setting{c.voltage, c.tone, SatSwitch::single_cable, c.position};
        // The hook notes through the driver, so the bank selection lands in the same timed record
        // as the equipment calls.
        setting.select_bank = [this](Frontend&, unsigned bank) {
            driver_.note("bank " + std::to_string(bank));
            return 0;
        };
        EXPECT_EQ(apply_satellite_setting(fe, setting), 0);
        // The bank goes out at 15 ms, the same time as the tone off, with no quiet time before it.
        EXPECT_EQ(driver_.calls,
                  (std::vector<std::string>{"0 13 V", "15 tone off", "15 bank " + std::to_string(c.bank)}));
    }
    // The driver's refusal is the result.
    Frontend fe(&driver_.fe);
    // This call runs under the fixture's clock; only its result is checked, not its timing.
    SatelliteSetting refused{SEC_VOLTAGE_13, SEC_TONE_OFF, SatSwitch::single_cable, 0};
    refused.select_bank = [](Frontend&, unsigned) { return -EBUSY; };
    EXPECT_EQ(apply_satellite_setting(fe, refused), -EBUSY);
}

TEST_F(SecSequence, APositionTheSwitchLacksOrAFailingCallStopsIt)
{
    Frontend fe(&driver_.fe);
    // Each switch refuses positions past its range: committed 4, tone burst 2, no switch 1, Linux
    // DVB tools 4, cascade 16 and single cable 2.
    EXPECT_EQ(apply_satellite_setting(fe, {SEC_VOLTAGE_13, SEC_TONE_OFF, SatSwitch::committed, 4}), -EINVAL);
    EXPECT_EQ(apply_satellite_setting(fe, {SEC_VOLTAGE_13, SEC_TONE_OFF, SatSwitch::tone_burst, 2}), -EINVAL);
    EXPECT_EQ(apply_satellite_setting(fe, {SEC_VOLTAGE_13, SEC_TONE_OFF, SatSwitch::none, 1}), -EINVAL);
    EXPECT_EQ(apply_satellite_setting(fe, {SEC_VOLTAGE_13, SEC_TONE_OFF, SatSwitch::dvb_tools, 4}), -EINVAL);
    EXPECT_EQ(apply_satellite_setting(fe, {SEC_VOLTAGE_13, SEC_TONE_OFF, SatSwitch::cascade, 16}), -EINVAL);
    EXPECT_EQ(apply_satellite_setting(fe, {SEC_VOLTAGE_13, SEC_TONE_OFF, SatSwitch::single_cable, 2}), -EINVAL);
    // A single-cable setting that cannot reach the driver.
    EXPECT_EQ(apply_satellite_setting(fe, {SEC_VOLTAGE_13, SEC_TONE_OFF, SatSwitch::single_cable, 0}), -EINVAL);
    // Every refusal above happens before the first equipment call, so nothing was recorded.
    EXPECT_TRUE(driver_.calls.empty());
    // Making the tone call fail shows that the sequence stops at the first failing call and
    // returns its code.
    driver_.tone_result = -EIO;
    EXPECT_EQ(apply_satellite_setting(fe, {SEC_VOLTAGE_13, SEC_TONE_OFF, SatSwitch::committed, 1}), -EIO);
    // Only the voltage and the failed tone off were recorded; no command and no final tone follow.
    EXPECT_EQ(driver_.calls, (std::vector<std::string>{"0 13 V", "15 tone off"}));
}

}  // namespace
}  // namespace orv7::host
