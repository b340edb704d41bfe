// The satellite-equipment block from the bus: LNB supply, 13/18 V and tone as the board's wiring makes
// them, bursts and messages taking their air time, the switches and the single-cable router acting on
// what they hear, slave replies and their knobs, the quiet time around each signal, and the misuse the
// model logs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "kernel/clock.h"
#include "tests/sim/chip_io.h"

namespace orv7::test {
namespace {

using namespace std::chrono_literals;
using sim::Band;
using sim::CableControl;
using sim::Polarisation;
using sim::QuietTime;
using sim::Qz7000;
using sim::ReplyBehaviour;
using sim::SecDevice;
using sim::SwitchKind;

sim::Transponder tp(std::uint32_t rf_mhz, Polarisation pol)
{
    return {"",
            rf_mhz * 1000,
            pol,
            sim::DeliverySystem::dvbs2,
            27500000,
            sim::Modulation::qpsk,
            sim::CodeRate::r3_4,
            sim::Rolloff::r35,
            false,
            false,
            10,
            -45};
}

// Four satellites with one transponder in each polarisation and band, at IFs that tell all sixteen
// apart: satellite i has vertical low 10800 + 50 i MHz (IF 1050 + 50 i), horizontal low 11000 + 50 i
// (IF 1250 + 50 i), vertical high 12000 + 50 i (IF 1400 + 50 i), horizontal high 12200 + 50 i (IF
// 1600 + 50 i); none of them reaches the IF band through the other band's oscillator.
std::shared_ptr<sim::Sky> dish(SwitchKind kind = SwitchKind::committed, std::size_t inputs = 4)
{
    auto sky = std::make_shared<sim::Sky>();
    sky->noise_dbm_hz = -150;
    for (unsigned i = 0; i < 4; ++i) {
        sky->satellites.push_back(
            {"S" + std::to_string(i),
             {tp(10800 + 50 * i, Polarisation::vertical), tp(11000 + 50 * i, Polarisation::horizontal),
              tp(12000 + 50 * i, Polarisation::vertical), tp(12200 + 50 * i, Polarisation::horizontal)}});
        if (i < inputs)
            sky->switch_ports.push_back(sky->satellites.back().name);
    }
    sky->switch_kind = kind;
    sky->cable_control = CableControl::equipment;
    return sky;
}

// The IF (MHz) that a cable state should carry under dish(): one transponder.
double if_mhz(unsigned port, Polarisation pol, Band band)
{
    const double base = band == Band::low ? (pol == Polarisation::vertical ? 1050 : 1250)
                                          : (pol == Polarisation::vertical ? 1400 : 1600);
    return base + 50.0 * port;
}

std::vector<double> carriers_mhz(const Qz7000& chip)
{
    std::vector<double> out;
    for (const sim::Carrier& c : chip.sky()->signal(chip.cable_state()).carriers)
        out.push_back(c.frequency_khz / 1000.0);
    return out;
}

void wait(kernel::Duration d) { kernel::clock().sleep_for(d); }
kernel::TimePoint now() { return kernel::clock().now(); }

// What the driver does around a burst or message: output active (reg 0xa2 bits 7:6 = 00), the bytes,
// the start in reg 0xa1; and the output idle afterwards.
void output_active(Qz7000& chip) { dmd_w(chip, 0xa2, dmd_r(chip, 0xa2) & 0x3f); }
void output_idle(Qz7000& chip) { dmd_w(chip, 0xa2, (dmd_r(chip, 0xa2) & 0x3f) | 0x80); }
void send(Qz7000& chip, const std::vector<std::uint8_t>& bytes, bool reply_expected = false)
{
    output_active(chip);
    write_regs(chip, k_demod, 0xa3, bytes);
    dmd_w(chip, 0xa1, static_cast<std::uint8_t>(((bytes.size() - 1) << 3) | 0x07 | (reply_expected ? 0x80 : 0)));
}
void burst(Qz7000& chip, bool a)
{
    output_active(chip);
    dmd_w(chip, 0xa1, a ? 0x02 : 0x01);
}
// Supply on at 13 V with the default wiring (bits 1:0 = 01), output idle.
void power_up(Qz7000& chip) { dmd_w(chip, 0xa2, 0x81); }

class SecBlock : public ::testing::Test {
protected:
    kernel::ScopedClock clock_{std::make_shared<kernel::VirtualClock>()};
};

TEST_F(SecBlock, SupplyVoltageAndToneSelectWhatTheUniversalLnbDelivers)
{
    const sim::LnbWiring usual{};
    const sim::LnbWiring other{true, false, false};  // supply on at bit 1 = 1, 18 V at bit 0 = 1, off level 0
    struct Case {
        const char* what;
        sim::LnbWiring wiring;
        std::uint8_t ctrl;  // reg 0xa2 bits 1:0
        bool tone;
        bool powered;
        Polarisation pol;
        Band band;
    };
    const Case cases[] = {
        {"18 V", usual, 0x00, false, true, Polarisation::horizontal, Band::low},
        {"13 V", usual, 0x01, false, true, Polarisation::vertical, Band::low},
        {"13 V, tone", usual, 0x01, true, true, Polarisation::vertical, Band::high},
        {"18 V, tone", usual, 0x00, true, true, Polarisation::horizontal, Band::high},
        {"off", usual, 0x03, false, false, Polarisation::vertical, Band::low},
        {"off, tone asked", usual, 0x03, true, false, Polarisation::vertical, Band::low},
        {"other board: 18 V", other, 0x03, false, true, Polarisation::horizontal, Band::low},
        {"other board: 13 V, tone", other, 0x02, true, true, Polarisation::vertical, Band::high},
        {"other board: off", other, 0x00, false, false, Polarisation::vertical, Band::low},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Qz7000 chip(dish(), {.lnb = c.wiring});
        // As the driver sets them: reg 0xa2 (output active for the tone, else idle), then reg 0xa1.
        dmd_w(chip, 0xa2, static_cast<std::uint8_t>(c.ctrl | (c.tone ? 0x00 : 0x80)));
        dmd_w(chip, 0xa1, c.tone ? 0x04 : 0x40);
        const sim::CableState s = chip.cable_state();
        EXPECT_EQ(s.lnb_powered, c.powered);
        EXPECT_EQ(chip.state().lnb_powered, c.powered);
        EXPECT_EQ(chip.state().tone, c.powered && c.tone);
        if (c.powered) {
            EXPECT_EQ(s.polarisation, c.pol);
            EXPECT_EQ(s.band, c.band);
            EXPECT_EQ(chip.state().lnb_18v, c.pol == Polarisation::horizontal);
            EXPECT_EQ(carriers_mhz(chip), std::vector<double>{if_mhz(0, c.pol, c.band)});
        } else {
            EXPECT_TRUE(carriers_mhz(chip).empty());
        }
        EXPECT_TRUE(chip.log().empty()) << chip.log().to_string();
    }
}

// The continuous tone is a function started by a write of reg 0xa1 while the output is active; idling
// the output ends it, and activating the output again does not bring it back.
TEST_F(SecBlock, TheToneLastsFromItsStartUntilTheOutputIdles)
{
    Qz7000 chip(dish());
    dmd_w(chip, 0xa2, 0x01);
    dmd_w(chip, 0xa1, 0x04);
    EXPECT_EQ(chip.cable_state().band, Band::high);
    EXPECT_EQ(dmd_r(chip, 0xa1), 0x04);  // the tone function runs; nothing on the air
    dmd_w(chip, 0xa2, 0x81);
    dmd_w(chip, 0xa1, 0x04);  // the driver keeps reg 0xa1 as read when it switches the tone off
    EXPECT_EQ(chip.cable_state().band, Band::low);
    EXPECT_EQ(dmd_r(chip, 0xa1), 0x00);
    output_active(chip);
    EXPECT_EQ(chip.cable_state().band, Band::low);
    dmd_w(chip, 0xa1, 0x04);
    EXPECT_EQ(chip.cable_state().band, Band::high);
    EXPECT_TRUE(chip.log().empty()) << chip.log().to_string();
}

TEST_F(SecBlock, BurstsAndMessagesTakeTheirAirTime)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> message;  // empty: a burst
        bool burst_a;
        kernel::Duration air;
        std::uint8_t function;
    };
    // 13.5 ms a byte (eight bits and parity, 1.5 ms each), 12.5 ms for burst A, nine bits for burst B.
    const Case cases[] = {
        {"one byte", {0xe0}, false, 13500us, 0x07},
        {"three bytes", {0xe0, 0x10, 0x00}, false, 40500us, 0x07},
        {"six bytes", {0xe0, 0x31, 0x6b, 0x01, 0x02, 0x03}, false, 81000us, 0x07},
        {"eight bytes", {0xe0, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05}, false, 108000us, 0x07},
        {"burst A", {}, true, 12500us, 0x02},
        {"burst B", {}, false, 13500us, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Qz7000 chip(dish());
        power_up(chip);
        const kernel::TimePoint start = now();
        if (c.message.empty())
            burst(chip, c.burst_a);
        else
            send(chip, c.message);
        EXPECT_EQ(dmd_r(chip, 0xa1), 0x40 | c.function);
        wait(c.air - 100us);
        EXPECT_EQ(dmd_r(chip, 0xa1), 0x40 | c.function);
        wait(100us);
        EXPECT_EQ(dmd_r(chip, 0xa1), 0x00);
        output_idle(chip);
        const auto q = chip.quiet_times();
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].start, start);
        EXPECT_EQ(q[0].end - q[0].start, c.air);
        EXPECT_EQ(q[0].bytes, c.message);
        EXPECT_TRUE(chip.log().empty()) << chip.log().to_string();
    }
}

TEST_F(SecBlock, SwitchesRouteTheInputTheirCommandSelects)
{
    struct Case {
        const char* what;
        SwitchKind kind;
        std::vector<std::uint8_t> message;  // empty: a burst
        bool burst_a;
        unsigned port;
    };
    const Case cases[] = {
        // Committed: bits 3:2 of Fx are the port; bits 1:0 (horizontal, high band) route nothing here.
        {"committed F0", SwitchKind::committed, {0xe0, 0x10, 0x38, 0xf0}, false, 0},
        {"committed F4", SwitchKind::committed, {0xe0, 0x10, 0x38, 0xf4}, false, 1},
        {"committed FB, repeated framing", SwitchKind::committed, {0xe1, 0x10, 0x38, 0xfb}, false, 2},
        {"committed FC to the switcher", SwitchKind::committed, {0xe0, 0x14, 0x38, 0xfc}, false, 3},
        {"committed, to any device", SwitchKind::committed, {0xe0, 0x00, 0x38, 0xf8}, false, 2},
        {"committed, only the port bits change (C4)", SwitchKind::committed, {0xe0, 0x10, 0x38, 0xc4}, false, 1},
        {"committed, to the LNB", SwitchKind::committed, {0xe0, 0x11, 0x38, 0xfc}, false, 0},
        {"committed, the uncommitted command", SwitchKind::committed, {0xe0, 0x10, 0x39, 0xf3}, false, 0},
        {"uncommitted F1", SwitchKind::uncommitted, {0xe0, 0x10, 0x39, 0xf1}, false, 1},
        {"uncommitted F3", SwitchKind::uncommitted, {0xe0, 0x10, 0x39, 0xf3}, false, 3},
        {"uncommitted, the committed command", SwitchKind::uncommitted, {0xe0, 0x10, 0x38, 0xfc}, false, 0},
        {"tone burst A", SwitchKind::tone_burst, {}, true, 0},
        {"tone burst B", SwitchKind::tone_burst, {}, false, 1},
        {"a burst to a committed switch", SwitchKind::committed, {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Qz7000 chip(dish(c.kind, c.kind == SwitchKind::tone_burst ? 2 : 4));
        power_up(chip);
        // The tone-burst switch starts on B, so that burst A has something to change.
        if (c.kind == SwitchKind::tone_burst) {
            burst(chip, false);
            wait(20ms);
        }
        if (c.message.empty())
            burst(chip, c.burst_a);
        else
            send(chip, c.message);
        wait(120ms);
        output_idle(chip);
        EXPECT_EQ(chip.cable_state().port, c.port);
        EXPECT_EQ(carriers_mhz(chip), std::vector<double>{if_mhz(c.port, Polarisation::vertical, Band::low)});
        EXPECT_TRUE(chip.log().empty()) << chip.log().to_string();
    }
}

// The switch moves once it has heard the whole message: 4 bytes, 54 ms.
TEST_F(SecBlock, TheSwitchMovesAtTheEndOfItsMessage)
{
    Qz7000 chip(dish());
    power_up(chip);
    send(chip, {0xe0, 0x10, 0x38, 0xf4});
    wait(54ms - 1us);
    EXPECT_EQ(chip.cable_state().port, 0u);
    wait(1us);
    EXPECT_EQ(chip.cable_state().port, 1u);
}

TEST_F(SecBlock, TheSwitchAnswersWhatAsksForAReply)
{
    struct Case {
        const char* what;
        SwitchKind kind;
        bool replies;
        std::vector<std::uint8_t> message;
        std::vector<std::uint8_t> reply;
    };
    const Case cases[] = {
        {"write N0", SwitchKind::committed, true, {0xe2, 0x10, 0x38, 0xf4}, {0xe4}},
        {"write N0, repeated", SwitchKind::committed, true, {0xe3, 0x14, 0x38, 0xf4}, {0xe4}},
        // A switch fresh from the factory has N0 = 0.
        {"read N0", SwitchKind::committed, true, {0xe2, 0x10, 0x14}, {0xe4, 0x00}},
        {"reset", SwitchKind::committed, true, {0xe2, 0x00, 0x00}, {0xe4}},
        {"write N1 to a committed switch", SwitchKind::committed, true, {0xe2, 0x10, 0x39, 0xf1}, {0xe5}},
        {"a positioner's command", SwitchKind::committed, true, {0xe2, 0x10, 0x6b, 0x01}, {0xe7}},
        {"write N0 without its data", SwitchKind::committed, true, {0xe2, 0x10, 0x38}, {0xe7}},
        {"to the LNB", SwitchKind::committed, true, {0xe2, 0x11, 0x38, 0xf4}, {}},
        {"no reply asked", SwitchKind::committed, true, {0xe0, 0x10, 0x38, 0xf4}, {}},
        {"no command byte", SwitchKind::committed, true, {0xe2, 0x10}, {}},
        {"no framing", SwitchKind::committed, true, {0x10, 0x38, 0xf4}, {}},
        {"a switch that never answers", SwitchKind::committed, false, {0xe2, 0x10, 0x38, 0xf4}, {}},
        {"read N1", SwitchKind::uncommitted, true, {0xe2, 0x10, 0x15}, {0xe4, 0x00}},
        {"a tone-burst switch", SwitchKind::tone_burst, true, {0xe2, 0x00, 0x00}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto sky = dish(c.kind, 2);
        sky->switch_replies = c.replies;
        Qz7000 chip(sky);
        power_up(chip);
        send(chip, c.message, true);
        wait(300ms);
        const std::uint8_t cmd = dmd_r(chip, 0xa1);
        EXPECT_EQ(cmd, 0x80 | (c.reply.size() << 3));  // reply expected, idle, the count
        std::vector<std::uint8_t> got(c.reply.size());
        if (!got.empty())
            read_regs(chip, k_demod, 0xa3, got.data(), static_cast<std::uint16_t>(got.size()));
        EXPECT_EQ(got, c.reply);
        EXPECT_EQ(dmd_r(chip, 0xab), 0x00);
        EXPECT_TRUE(chip.log().empty()) << chip.log().to_string();
    }
}

// The committed switch set to F8 answers "read N0" (E2 10 14, 40.5 ms on the air) with E4 08, 15 ms
// after the message; each byte counts once its 13.5 ms have passed.
TEST_F(SecBlock, ReplyBytesArriveOneByOneAndTheKnobsBendThem)
{
    struct Case {
        const char* what;
        ReplyBehaviour behaviour;
        kernel::Duration first;  // from the end of the message to the first whole byte
        std::uint8_t flags;      // reg 0xab once both bytes are in
    };
    const Case cases[] = {
        {"normal", {}, 28500us, 0x00},
        {"30 ms late", {ReplyBehaviour::Kind::late, 30ms}, 58500us, 0x00},
        {"parity error in byte 0", {ReplyBehaviour::Kind::parity_error, {}, 0}, 28500us, 0x01},
        {"parity error in byte 1", {ReplyBehaviour::Kind::parity_error, {}, 1}, 28500us, 0x02},
        {"parity error past the reply", {ReplyBehaviour::Kind::parity_error, {}, 5}, 28500us, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Qz7000 chip(dish());
        power_up(chip);
        send(chip, {0xe0, 0x10, 0x38, 0xf8});
        wait(60ms);
        chip.set_reply_behaviour(SecDevice::switcher, c.behaviour);
        send(chip, {0xe2, 0x10, 0x14}, true);
        wait(40500us + c.first - 1us);
        EXPECT_EQ(dmd_r(chip, 0xa1) & 0x38, 0x00);
        wait(1us);
        EXPECT_EQ(dmd_r(chip, 0xa1) & 0x38, 0x08);
        EXPECT_EQ(dmd_r(chip, 0xa3), 0xe4);
        wait(13500us);
        EXPECT_EQ(dmd_r(chip, 0xa1) & 0x38, 0x10);
        EXPECT_EQ(dmd_r(chip, 0xa4), 0x08);
        EXPECT_EQ(dmd_r(chip, 0xab), c.flags);
        EXPECT_TRUE(chip.log().empty()) << chip.log().to_string();
    }
    Qz7000 silent(dish());
    power_up(silent);
    silent.set_reply_behaviour(SecDevice::switcher, {ReplyBehaviour::Kind::never});
    send(silent, {0xe2, 0x10, 0x14}, true);
    wait(1s);
    EXPECT_EQ(dmd_r(silent, 0xa1), 0x80);
}

// A master command that asks for a reply, sent without expecting one (as the DVB core's
// send-master-command does), and collected later with the listening form 0xff.
TEST_F(SecBlock, AReplyWaitsForALaterListen)
{
    Qz7000 chip(dish());
    power_up(chip);
    send(chip, {0xe2, 0x10, 0x38, 0xf4});
    wait(60ms);
    output_idle(chip);
    wait(100ms);
    output_active(chip);
    dmd_w(chip, 0xa1, 0xff);
    EXPECT_EQ(dmd_r(chip, 0xa1), 0x88);
    EXPECT_EQ(dmd_r(chip, 0xa3), 0xe4);
    dmd_w(chip, 0xa1, 0x40);
    EXPECT_EQ(dmd_r(chip, 0xa3), 0xe4);  // the stop keeps the received bytes
    output_idle(chip);
    EXPECT_EQ(chip.cable_state().port, 1u);
    EXPECT_TRUE(chip.log().empty()) << chip.log().to_string();
}

// Activity is anything that changes what the cable carries. The script below, with the quiet time the
// model must measure for each signal.
TEST_F(SecBlock, TheQuietTimeAroundEachSignalIsMeasured)
{
    Qz7000 chip(dish());
    power_up(chip);  // 0 ms: supply on
    wait(20ms);
    dmd_w(chip, 0xa2, 0x01);
    dmd_w(chip, 0xa1, 0x04);  // 20 ms: tone on
    wait(10ms);
    send(chip, {0xe0, 0x10, 0x38, 0xf4});  // 30 ms: the message replaces the tone, until 84 ms
    wait(60ms);
    output_idle(chip);  // 90 ms: nothing on the cable changes
    wait(10ms);
    burst(chip, true);  // 100 ms: burst A, until 112.5 ms
    wait(13ms);
    output_idle(chip);
    wait(7ms);
    dmd_w(chip, 0xa2, 0x80);  // 120 ms: 18 V
    wait(30ms);
    send(chip, {0xe2, 0x10, 0x14}, true);  // 150 ms until 190.5 ms; the reply E4 04 from 205.5 to 232.5 ms
    wait(60ms);
    dmd_w(chip, 0xa1, 0x40);
    output_idle(chip);
    wait(90ms);
    dmd_w(chip, 0xa2, 0x00);
    dmd_w(chip, 0xa1, 0x04);  // 300 ms: tone on

    auto ms = [](double v) {
        return std::chrono::duration_cast<kernel::Duration>(std::chrono::duration<double, std::milli>(v));
    };
    struct Expected {
        QuietTime::Signal signal;
        double start, end, before, after;
    };
    const Expected expected[] = {
        {QuietTime::Signal::message, 30, 84, 0, 16},
        {QuietTime::Signal::burst_a, 100, 112.5, 16, 7.5},
        {QuietTime::Signal::message, 150, 232.5, 30, 67.5},
    };
    const auto q = chip.quiet_times();
    ASSERT_EQ(q.size(), std::size(expected)) << sim::to_string(q);
    for (std::size_t i = 0; i < q.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(q[i].signal, expected[i].signal);
        EXPECT_EQ(q[i].start, ms(expected[i].start));
        EXPECT_EQ(q[i].end, ms(expected[i].end));
        EXPECT_EQ(q[i].before, ms(expected[i].before));
        EXPECT_EQ(q[i].after, ms(expected[i].after));
    }
    EXPECT_EQ(q[2].bytes, (std::vector<std::uint8_t>{0xe2, 0x10, 0x14}));
    EXPECT_NE(sim::to_string(q).find("150.000 ms: message e2 10 14, quiet 30.000 ms before, 67.500 ms after"),
              std::string::npos)
        << sim::to_string(q);
    chip.clear_quiet_times();
    EXPECT_TRUE(chip.quiet_times().empty());
    EXPECT_TRUE(chip.log().empty()) << chip.log().to_string();
}

// A reply the master interrupts before it starts is given up; the quiet time after the message then
// runs from the message's end.
TEST_F(SecBlock, AnInterruptedReplyIsGivenUp)
{
    Qz7000 chip(dish());
    power_up(chip);
    send(chip, {0xe2, 0x10, 0x38, 0xf4});  // until 54 ms; the reply would start at 69 ms
    wait(60ms);
    output_idle(chip);
    dmd_w(chip, 0xa2, 0x80);  // 60 ms: 18 V
    wait(100ms);
    EXPECT_EQ(dmd_r(chip, 0xa1) & 0x38, 0x00);
    const auto q = chip.quiet_times();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].end, 54ms);
    EXPECT_EQ(q[0].after, 6ms);
    EXPECT_TRUE(chip.log().empty()) << chip.log().to_string();
}

TEST_F(SecBlock, MisuseIsLoggedNotFatal)
{
    struct Case {
        const char* what;
        std::function<void(Qz7000&)> act;
        const char* logged;
        unsigned port;  // where the committed switch ends up
    };
    const Case cases[] = {
        {"a message with the output idle",
         [](Qz7000& c) {
             write_regs(c, k_demod, 0xa3, {0xe0, 0x10, 0x38, 0xf4});
             dmd_w(c, 0xa1, 0x1f);
         },
         "with the tone output idle", 0},
        {"the output idled during a message",
         [](Qz7000& c) {
             send(c, {0xe0, 0x10, 0x38, 0xf4});
             wait(30ms);
             output_idle(c);
         },
         "reg 0xa2 (SEC control) idled the tone output 24.0 ms before the end of the message", 0},
        {"another function started during a message",
         [](Qz7000& c) {
             send(c, {0xe0, 0x10, 0x38, 0xf4});
             wait(10ms);
             dmd_w(c, 0xa1, 0x02);
         },
         "reg 0xa1 (SEC command and status) started another function 44.0 ms before the end of the message", 0},
        {"a message byte changed on the air",
         [](Qz7000& c) {
             send(c, {0xe0, 0x10, 0x38, 0xf4});
             wait(10ms);
             dmd_w(c, 0xa6, 0xf8);
         },
         "reg 0xa6 (SEC byte 4) = 0xf8 written while a message is on the cable", 1},
        {"an undefined function", [](Qz7000& c) { dmd_w(c, 0xa1, 0x03); }, "the block has no function 011", 0},
        {"the select line low with the supply off", [](Qz7000& c) { dmd_w(c, 0xa2, 0x82); },
         "LNB supply off with the 13/18 V select line at 0", 0},
        {"the tone over a reply",
         [](Qz7000& c) {
             send(c, {0xe2, 0x10, 0x38, 0xf4});  // until 54 ms; reply 69 to 82.5 ms
             wait(75ms);
             dmd_w(c, 0xa2, 0x01);
             dmd_w(c, 0xa1, 0x04);
         },
         "reg 0xa1 (SEC command and status) drove the cable 6.0 ms into a slave's 1-byte reply", 1},
        {"a write of the read-only flags", [](Qz7000& c) { dmd_w(c, 0xab, 0x00); },
         "read-only demodulator register 0xab (SEC reply parity)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Qz7000 chip(dish());
        power_up(chip);
        c.act(chip);
        wait(200ms);
        const auto entries = chip.log().entries();
        ASSERT_EQ(entries.size(), 1u) << chip.log().to_string();
        EXPECT_NE(entries[0].text.find(c.logged), std::string::npos) << entries[0].text;
        EXPECT_EQ(chip.cable_state().port, c.port);
    }
}

// A scene that states its cable keeps it, whatever the block does; a test may still set one.
TEST_F(SecBlock, AStatedCableIgnoresTheBlock)
{
    auto sky = dish();
    sky->cable_control = CableControl::stated;
    sky->cable = {true, Polarisation::horizontal, Band::high, 2};
    Qz7000 chip(sky);
    const sim::CableState stated = chip.cable_state();
    EXPECT_EQ(stated, sky->cable);
    dmd_w(chip, 0xa2, 0x81);
    send(chip, {0xe0, 0x10, 0x38, 0xf4});
    wait(60ms);
    dmd_w(chip, 0xa2, 0x83);
    EXPECT_EQ(chip.cable_state(), stated);
    EXPECT_EQ(chip.quiet_times().size(), 1u);  // the block still runs
    chip.set_cable_state({true, Polarisation::vertical, Band::low, 1});
    EXPECT_EQ(carriers_mhz(chip), std::vector<double>{if_mhz(1, Polarisation::vertical, Band::low)});
    EXPECT_TRUE(chip.log().empty()) << chip.log().to_string();
}

// A single-cable router: user bands at 1210 and 1420 MHz, and satellite S0 with transponders at IF
// 1551 (vertical), 1590 (vertical) and 1560 MHz (horizontal) in the low band.
std::shared_ptr<sim::Sky> single_cable_sky()
{
    auto sky = std::make_shared<sim::Sky>();
    sky->noise_dbm_hz = -150;
    sky->satellites = {
        {"S0",
         {tp(11301, Polarisation::vertical), tp(11340, Polarisation::vertical), tp(11310, Polarisation::horizontal)}},
        {"S1", {tp(11301, Polarisation::vertical)}}};
    sky->switch_ports = {"S0", "S1"};
    sky->single_cable = sim::SingleCable{};
    sky->single_cable->user_bands_mhz = {1210, 1420};
    sky->cable_control = CableControl::equipment;
    return sky;
}

// EN 50494 channel change: d1 = user band << 5 | bank << 2 | T bits 9:8, d2 = T bits 7:0.
std::vector<std::uint8_t> channel_change(std::uint8_t address, unsigned ub, unsigned bank, unsigned word)
{
    return {0xe0, address, 0x5a, static_cast<std::uint8_t>(ub << 5 | bank << 2 | word >> 8),
            static_cast<std::uint8_t>(word & 0xff)};
}

TEST_F(SecBlock, TheRouterMovesTheWantedTransponderToItsUserBand)
{
    Qz7000 chip(single_cable_sky());
    power_up(chip);
    EXPECT_TRUE(carriers_mhz(chip).empty());  // no user band told anything yet
    // User band 1 (1420 MHz), bank 0 (A, vertical, low), T = (1551 + 1420) / 4 - 350 = 392 (truncated):
    // the router converts IF (392 + 350) x 4 - 1420 = 1548 MHz to 1420 MHz, so the transponder at IF 1551 lands at 1417
    // MHz, mirrored; the one at 1590 MHz lands at 1378 MHz, outside the band's 40 MHz.
    send(chip, channel_change(0x10, 1, 0, 392));
    wait(80ms);
    output_idle(chip);
    auto cable = chip.sky()->signal(chip.cable_state());
    ASSERT_EQ(cable.carriers.size(), 1u);
    EXPECT_DOUBLE_EQ(cable.carriers[0].frequency_khz, 1417000);
    EXPECT_TRUE(cable.carriers[0].inverted);
    // User band 0 (1210 MHz) to bank 2 (A, horizontal, low), addressed to any device, T for IF 1560:
    // (1560 + 1210) / 4 - 350 = 342.5, i.e. 342 converts IF 1558 MHz; the carrier lands at 1208 MHz.
    send(chip, channel_change(0x00, 0, 2, 342));
    wait(80ms);
    EXPECT_EQ(carriers_mhz(chip), (std::vector<double>{1208, 1417}));
    // Position B, vertical, low (bank 4) on user band 0: S1's IF 1551 MHz lies 7 MHz below the converted
    // 1558 MHz and lands 7 MHz above the band's centre.
    send(chip, channel_change(0x10, 0, 4, 342));
    wait(80ms);
    EXPECT_EQ(carriers_mhz(chip), (std::vector<double>{1217, 1417}));
    // A user band the router does not have, and a message to the switcher, change nothing.
    send(chip, channel_change(0x10, 5, 0, 392));
    wait(80ms);
    send(chip, channel_change(0x14, 0, 0, 392));
    wait(80ms);
    EXPECT_EQ(carriers_mhz(chip), (std::vector<double>{1217, 1417}));
    // Without its supply the router forgets its user bands.
    output_idle(chip);
    dmd_w(chip, 0xa2, 0x83);
    power_up(chip);
    EXPECT_TRUE(carriers_mhz(chip).empty());
    EXPECT_TRUE(chip.log().empty()) << chip.log().to_string();
}

}  // namespace
}  // namespace orv7::test
