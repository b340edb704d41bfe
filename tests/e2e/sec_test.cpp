// Satellite equipment end to end: a DVB application's calls on the host frontend, through the adapter
// and the chip library, to the simulated chip's satellite-equipment block and the dish behind it. The
// voltage and tone select polarisation and band, switch commands and tone bursts select the satellite,
// replies come back with their flags, and a single-cable router puts the wanted transponder on the
// receiver's user band; what then locks is what the equipment selected.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "adapter/orv7_drv.h"
#include "chip/vx_fe_qz7000_internal.h"
#include "host/bus/sim_board.h"
#include "host/scan/sec_sequence.h"
#include "kernel/clock.h"
#include "kernel/delay.h"
#include "sim/scene.h"
#include "tests/e2e/support/e2e_test.h"

namespace orv7::test {
namespace {

using namespace std::chrono_literals;
using host::SatelliteSetting;
using host::SatSwitch;

// EREMOTEIO as numbered on the set-top box's MIPS platform: the adapter's answer to a failed exchange.
constexpr int k_remote_io = -140;

// Two satellites. A: 11362 H (IF 1612 MHz in the low band), 11244 V (IF 1494) and 12188 H (IF 1588 in the
// high band); B: 11470 V (IF 1720). No transponder reaches the IF band through the other band's
// oscillator, and no two share an IF.
std::string dish_scene(const std::string& switch_json)
{
    return R"({"seed": 3, "noise_dbm_hz": -150, "switch": )" + switch_json + R"(,
      "satellites": [
        {"name": "A", "transponders": [
          {"FREQUENCY": 11362000, "POLARIZATION": "HORIZONTAL", "DELIVERY_SYSTEM": "DVBS2", "SYMBOL_RATE": 22000000,
           "MODULATION": "PSK/8", "INNER_FEC": "2/3", "CN_DB": 12, "LEVEL_DBM": -45},
          {"FREQUENCY": 11244000, "POLARIZATION": "VERTICAL", "DELIVERY_SYSTEM": "DVBS", "SYMBOL_RATE": 27500000,
           "INNER_FEC": "3/4", "CN_DB": 10, "LEVEL_DBM": -45},
          {"FREQUENCY": 12188000, "POLARIZATION": "HORIZONTAL", "DELIVERY_SYSTEM": "DVBS2", "SYMBOL_RATE": 27500000,
           "MODULATION": "QPSK", "INNER_FEC": "3/4", "CN_DB": 10, "LEVEL_DBM": -45}]},
        {"name": "B", "transponders": [
          {"FREQUENCY": 11470000, "POLARIZATION": "VERTICAL", "DELIVERY_SYSTEM": "DVBS2", "SYMBOL_RATE": 27500000,
           "MODULATION": "QPSK", "INNER_FEC": "3/4", "CN_DB": 10, "LEVEL_DBM": -45}]}]})";
}

struct Channel {
    const char* name;
    std::uint32_t if_khz;
    std::uint32_t symbol_rate;
    fe_delivery_system system;
};
const Channel k_a_11362h{"A 11362 H", 1612000, 22000000, SYS_DVBS2};
const Channel k_a_11244v{"A 11244 V", 1494000, 27500000, SYS_DVBS};
const Channel k_a_12188h{"A 12188 H", 1588000, 27500000, SYS_DVBS2};
const Channel k_b_11470v{"B 11470 V", 1720000, 27500000, SYS_DVBS2};

// A receiver: a board with the simulated chip, its frontend attached and opened as a DVB application
// opens it. The test's thread takes part in virtual time throughout.
class Receiver {
public:
    Receiver(E2eTest& test, const std::string& scene)
        : board_(test.board(std::make_shared<sim::Sky>(sim::parse_scene(scene, "scene")))), fe_(board_.frontend())
    {
        fe_.open();
        msleep(100);  // the frontend thread wakes the chip up before the application's first call
    }

    sim::Qz7000& chip() { return board_.chip(); }
    host::Frontend& fe() { return fe_; }
    orv7_state* state() { return static_cast<orv7_state*>(fe_.raw()->demodulator_priv); }

    // Tunes as a DVB application does and waits up to a second for the lock.
    bool locks(const Channel& ch)
    {
        dvb_frontend_event e{};
        while (fe_.get_event(&e, 0ms) != -EWOULDBLOCK) {
        }
        std::vector<dtv_property> props = {host::property(DTV_DELIVERY_SYSTEM, ch.system),
                                           host::property(DTV_FREQUENCY, ch.if_khz),
                                           host::property(DTV_SYMBOL_RATE, ch.symbol_rate), host::property(DTV_TUNE)};
        if (fe_.set_properties(props) != 0)
            return false;
        const kernel::TimePoint end = kernel::clock().now() + 1s;
        for (kernel::TimePoint t = kernel::clock().now(); t < end; t = kernel::clock().now()) {
            const int r = fe_.get_event(&e, std::chrono::duration_cast<std::chrono::milliseconds>(end - t));
            if (r == -EWOULDBLOCK)
                return false;
            if (r == 0 && (e.status & FE_HAS_LOCK))
                return true;
        }
        return false;
    }

private:
    kernel::ScopedClock clock_{std::make_shared<kernel::VirtualClock>()};
    kernel::Clock::Participant me_{clock_.get()};
    host::SimBoard board_;
    host::Frontend& fe_;
};

class SecOnSim : public E2eTest {
protected:
    Receiver& rx(const std::string& scene)
    {
        rx_.emplace(*this, scene);
        return *rx_;
    }
    std::optional<Receiver> rx_;
};

using SecLibraryOnSim = E2eTest;

// The universal LNB delivers the polarisation the voltage and the band the tone select: a transponder
// locks there, and not with the other polarisation or band.
TEST_F(SecOnSim, VoltageAndToneSelectPolarisationAndBand)
{
    Receiver& r = rx(dish_scene(R"(["A", "B"])"));
    struct Case {
        fe_sec_voltage voltage;
        fe_sec_tone_mode tone;
        const Channel& channel;
        bool locks;
    };
    const Case cases[] = {
        {SEC_VOLTAGE_18, SEC_TONE_OFF, k_a_11362h, true}, {SEC_VOLTAGE_13, SEC_TONE_OFF, k_a_11362h, false},
        {SEC_VOLTAGE_13, SEC_TONE_OFF, k_a_11244v, true}, {SEC_VOLTAGE_18, SEC_TONE_OFF, k_a_11244v, false},
        {SEC_VOLTAGE_18, SEC_TONE_ON, k_a_12188h, true},  {SEC_VOLTAGE_18, SEC_TONE_OFF, k_a_12188h, false},
        {SEC_VOLTAGE_13, SEC_TONE_ON, k_a_12188h, false}, {SEC_VOLTAGE_OFF, SEC_TONE_OFF, k_a_11244v, false},
        {SEC_VOLTAGE_18, SEC_TONE_ON, k_a_11362h, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channel.name
                                        << (c.voltage == SEC_VOLTAGE_18   ? " at 18 V"
                                            : c.voltage == SEC_VOLTAGE_13 ? " at 13 V"
                                                                          : " unpowered")
                                        << (c.tone == SEC_TONE_ON ? ", tone on" : ", tone off"));
        ASSERT_EQ(host::apply_satellite_setting(r.fe(), {c.voltage, c.tone}), 0);
        EXPECT_EQ(r.locks(c.channel), c.locks);
    }
}

// Each kind of switch, told by the host's sequence, routes the other satellite, whose transponder then
// locks; the sequence keeps 15 ms of quiet before and after every command and burst.
TEST_F(SecOnSim, ASwitchCommandMovesToAnotherSatellite)
{
    struct Case {
        const char* what;
        std::string switch_json;
        SatSwitch sw;
        std::vector<std::vector<std::uint8_t>> commands;  // the messages on the cable, in order (none: bursts)
    };
    const Case cases[] = {
        // Committed Fx: bits 3:2 the position, bit 1 horizontal, bit 0 high band.
        {"committed",
         R"(["A", "B"])",
         SatSwitch::committed,
         {{0xe0, 0x10, 0x38, 0xf4}, {0xe0, 0x10, 0x38, 0xf0}, {0xe0, 0x10, 0x38, 0xf3}}},
        {"uncommitted",
         R"({"type": "UNCOMMITTED", "inputs": ["A", "B"]})",
         SatSwitch::uncommitted,
         {{0xe0, 0x10, 0x39, 0xf1}, {0xe0, 0x10, 0x39, 0xf0}, {0xe0, 0x10, 0x39, 0xf0}}},
        {"tone burst", R"({"type": "TONE_BURST", "inputs": ["A", "B"]})", SatSwitch::tone_burst, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Receiver& r = rx(dish_scene(c.switch_json));
        EXPECT_EQ(host::apply_satellite_setting(r.fe(), {SEC_VOLTAGE_13, SEC_TONE_OFF, c.sw, 1}), 0);
        EXPECT_TRUE(r.locks(k_b_11470v));
        EXPECT_EQ(host::apply_satellite_setting(r.fe(), {SEC_VOLTAGE_13, SEC_TONE_OFF, c.sw, 0}), 0);
        EXPECT_FALSE(r.locks(k_b_11470v));
        EXPECT_TRUE(r.locks(k_a_11244v));
        EXPECT_EQ(host::apply_satellite_setting(r.fe(), {SEC_VOLTAGE_18, SEC_TONE_ON, c.sw, 0}), 0);
        EXPECT_TRUE(r.locks(k_a_12188h));

        const auto q = r.chip().quiet_times();
        ASSERT_EQ(q.size(), 3u) << sim::to_string(q);
        for (std::size_t i = 0; i < q.size(); ++i) {
            SCOPED_TRACE(i);
            if (c.commands.empty()) {
                EXPECT_EQ(q[i].signal, i == 0 ? sim::QuietTime::Signal::burst_b : sim::QuietTime::Signal::burst_a);
            } else {
                EXPECT_EQ(q[i].signal, sim::QuietTime::Signal::message);
                EXPECT_EQ(q[i].bytes, c.commands[i]);
            }
            EXPECT_GE(q[i].before.value_or(1h), host::k_sec_quiet) << sim::to_string(q);
        }
        // Each signal was followed by something: the next sequence's voltage, the last one's tone.
        for (const sim::QuietTime& t : q) {
            ASSERT_TRUE(t.after) << sim::to_string(q);
            EXPECT_GE(*t.after, host::k_sec_quiet) << sim::to_string(q);
        }
    }
}

// What the Linux DVB tools send for satellite 1 (the committed command, then burst B) moves a committed
// and a tone-burst switch alike to the other satellite; both signals reach the cable with their quiet.
TEST_F(SecOnSim, TheDvbToolsSequenceMovesEitherKindOfSwitch)
{
    for (const char* switch_json : {R"(["A", "B"])", R"({"type": "TONE_BURST", "inputs": ["A", "B"]})"}) {
        SCOPED_TRACE(switch_json);
        Receiver& r = rx(dish_scene(switch_json));
        EXPECT_FALSE(r.locks(k_b_11470v));
        EXPECT_EQ(host::apply_satellite_setting(r.fe(), {SEC_VOLTAGE_13, SEC_TONE_OFF, SatSwitch::dvb_tools, 1}), 0);
        EXPECT_TRUE(r.locks(k_b_11470v));
        const auto q = r.chip().quiet_times();
        ASSERT_EQ(q.size(), 2u) << sim::to_string(q);
        EXPECT_EQ(q[0].signal, sim::QuietTime::Signal::message);
        EXPECT_EQ(q[0].bytes, (std::vector<std::uint8_t>{0xe0, 0x10, 0x38, 0xf4}));
        EXPECT_EQ(q[1].signal, sim::QuietTime::Signal::burst_b);
        // The burst is the last activity on the cable: the tone stays off after it.
        for (const sim::QuietTime& t : q) {
            EXPECT_GE(t.before.value_or(1h), host::k_sec_quiet) << sim::to_string(q);
            EXPECT_GE(t.after.value_or(1h), host::k_sec_quiet) << sim::to_string(q);
        }
    }
}

// The same calls made back to back, as the adapter allows, leave the equipment no quiet time: the
// tone comes 6 ms after the command's end (54 ms on the cable, seen at the driver's 60 ms poll).
TEST_F(SecOnSim, CallsMadeBackToBackLeaveNoQuietTime)
{
    Receiver& r = rx(dish_scene(R"(["A", "B"])"));
    r.fe().set_voltage(SEC_VOLTAGE_13);
    r.fe().set_tone(SEC_TONE_ON);
    r.fe().diseqc_send_master_cmd(host::switch_command({SEC_VOLTAGE_13, SEC_TONE_ON, SatSwitch::committed, 1}));
    r.fe().set_tone(SEC_TONE_ON);
    const auto q = r.chip().quiet_times();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].before, 0ms);  // the continuous tone ran until the message replaced it
    // The driver's 6 ms, and the bus time of the register accesses that follow the message.
    EXPECT_GE(q[0].after, 6ms) << sim::to_string(q);
    EXPECT_LT(q[0].after, 7500us) << sim::to_string(q);
    r.fe().set_tone(SEC_TONE_OFF);
    EXPECT_TRUE(r.locks(k_b_11470v));  // the switch itself heard its command
}

// A master command that asks for a reply, then the slave reply as the DVB core collects it. The reply's
// framing and data come back; a reply that is late past the driver's wait, that never comes or that
// carries a parity error fails with the remote-I/O error and no bytes.
TEST_F(SecOnSim, AReplyIsReadBackAndItsFlagsHonoured)
{
    Receiver& r = rx(dish_scene(R"(["A", "B"])"));
    ASSERT_EQ(host::apply_satellite_setting(r.fe(), {SEC_VOLTAGE_13, SEC_TONE_OFF}), 0);
    using Kind = sim::ReplyBehaviour::Kind;
    struct Case {
        const char* what;
        sim::ReplyBehaviour behaviour;
        std::vector<std::uint8_t> command;
        int result;
        std::vector<std::uint8_t> reply;
    };
    const Case cases[] = {
        {"write N0", {}, {0xe2, 0x10, 0x38, 0xf4}, 0, {0xe4}},
        // N0 now holds 0100: position 1, vertical, low band.
        {"read N0", {}, {0xe2, 0x10, 0x14}, 0, {0xe4, 0x04}},
        {"read N0, 100 ms late", {Kind::late, 100ms}, {0xe2, 0x10, 0x14}, 0, {0xe4, 0x04}},
        {"an unknown command", {}, {0xe2, 0x10, 0x6b, 0x01}, 0, {0xe7}},
        // The driver waits for a reply's first byte 17 polls 10 ms apart.
        {"read N0, 200 ms late", {Kind::late, 200ms}, {0xe2, 0x10, 0x14}, k_remote_io, {}},
        {"never", {Kind::never}, {0xe2, 0x10, 0x14}, k_remote_io, {}},
        {"a parity error in the data byte", {Kind::parity_error, {}, 1}, {0xe2, 0x10, 0x14}, k_remote_io, {}},
        {"a parity error in the framing byte", {Kind::parity_error, {}, 0}, {0xe2, 0x10, 0x14}, k_remote_io, {}},
        {"no reply asked", {}, {0xe0, 0x10, 0x14}, k_remote_io, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        r.chip().set_reply_behaviour(sim::SecDevice::switcher, c.behaviour);
        dvb_diseqc_master_cmd cmd{};
        std::copy(c.command.begin(), c.command.end(), cmd.msg);
        cmd.msg_len = static_cast<__u8>(c.command.size());
        ASSERT_EQ(r.fe().diseqc_send_master_cmd(cmd), 0);
        dvb_diseqc_slave_reply reply{};
        reply.msg_len = 4;
        reply.timeout = 150;
        EXPECT_EQ(r.fe().diseqc_recv_slave_reply(&reply), c.result);
        EXPECT_EQ(std::vector<std::uint8_t>(reply.msg, reply.msg + reply.msg_len), c.reply);
        msleep(500);  // a late reply ends before the next command
    }
    EXPECT_TRUE(r.locks(k_b_11470v));
}

// The library's own exchange, as a host that calls it directly makes it: a message that asks for a
// reply, and the reply collected in the same call. A flagged reply still delivers its bytes.
TEST_F(SecLibraryOnSim, AMessageAndItsReplyInOneExchange)
{
    using Kind = sim::ReplyBehaviour::Kind;
    struct Case {
        const char* what;
        sim::ReplyBehaviour behaviour;
        int result;
        std::vector<std::uint8_t> reply;
    };
    // A switch fresh from the factory answers "read N0" (E2 10 14) with E4 and N0 = 0.
    const Case cases[] = {
        {"answered", {}, VX_FE_OK, {0xe4, 0x00}},
        {"a parity error in the data byte", {Kind::parity_error, {}, 1}, VX_FE_ERR_REPLY, {0xe4, 0x00}},
        {"never", {Kind::never}, VX_FE_ERR_TIMEOUT, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig board = rig(std::make_shared<sim::Sky>(sim::parse_scene(dish_scene(R"(["A", "B"])"), "scene")));
        board.init();
        board.chip().set_reply_behaviour(sim::SecDevice::switcher, c.behaviour);
        vx_fe_dmd_qz7k_set_LNB(board.h(), 1, 0, 0, 0);  // supply on at 13 V, no tone
        vx_fe_diseqc_msg msg{};
        msg.send_data[0] = 0xe2;
        msg.send_data[1] = 0x10;
        msg.send_data[2] = 0x14;
        msg.send_len = 3;
        msg.reply_wanted = 1;
        EXPECT_EQ(vx_fe_dmd_qz7k_DiSEqC_send_receive_msg(board.h(), &msg), c.result);
        EXPECT_EQ(std::vector<std::uint8_t>(msg.reply_data, msg.reply_data + msg.reply_len), c.reply);
        EXPECT_FALSE(board.chip().state().tone);
        EXPECT_EQ(board.chip().quiet_times().size(), 1u);
    }
}

// A single-cable installation: user bands at 1210, 1420, 1680 and 2040 MHz, the receiver on user band 2
// (1680 MHz) with bank 0 (position A, vertical, low band).
constexpr const char* k_single_cable_scene = R"({"seed": 4, "noise_dbm_hz": -150,
  "single_cable": {"user_bands_mhz": [1210, 1420, 1680, 2040]},
  "satellites": [
    {"name": "A", "transponders": [
      {"FREQUENCY": 11301000, "POLARIZATION": "VERTICAL", "DELIVERY_SYSTEM": "DVBS2", "SYMBOL_RATE": 27500000,
       "MODULATION": "PSK/8", "INNER_FEC": "3/4", "CN_DB": 12, "LEVEL_DBM": -45},
      {"FREQUENCY": 11303000, "POLARIZATION": "HORIZONTAL", "DELIVERY_SYSTEM": "DVBS", "SYMBOL_RATE": 27500000,
       "INNER_FEC": "5/6", "CN_DB": 10, "LEVEL_DBM": -45}]},
    {"name": "B"}]})";

// Connecting to 11301 V (IF 1551 MHz) with unicable_enabled: the library asks the router for user band
// 2 with T = (1551 + 1680) / 4 - 350 = 457 (truncated), which converts IF 1548 MHz to 1680 MHz; the
// transponder lands 3 MHz below the band's centre (the router's oscillator lies above the band). The
// tuner stays on 1680 MHz and the demodulator finds the carrier through the -3000 kHz the library adds
// to its offset.
TEST_F(SecOnSim, SingleCableConnectGoesThroughTheUserBand)
{
    Receiver& r = rx(k_single_cable_scene);
    vx_fe_qz7k_handle& h = r.state()->handle;
    mutex_lock(&r.state()->lock);
    h.unicable_enabled = 1;
    h.unicable_ub = 2;
    h.unicable_bank = 0;
    h.unicable_ub_freq_mhz = 1680;
    mutex_unlock(&r.state()->lock);
    ASSERT_EQ(host::apply_satellite_setting(r.fe(), {SEC_VOLTAGE_13, SEC_TONE_OFF}), 0);  // powers the router

    ASSERT_TRUE(r.locks({"A 11301 V", 1551000, 27500000, SYS_DVBS2}));
    const sim::Qz7000::State s = r.chip().state();
    EXPECT_EQ(s.lo_khz, 1680000);
    ASSERT_TRUE(s.locked);
    EXPECT_EQ(s.locked->frequency_khz, 1677000);
    EXPECT_NE(s.locked->label.find("11301.000 V"), std::string::npos) << s.locked->label;

    mutex_lock(&r.state()->lock);
    std::int32_t total = 0;
    _vx_fe_dmd_qz7k_get_total_carrier_offset(&h, &total);
    vx_fe_qz7k_channel_info info{};
    vx_fe_dmd_qz7k_get_channel_info(&h, &info);
    mutex_unlock(&r.state()->lock);
    EXPECT_NEAR(total, -3000, 20);
    EXPECT_EQ(info.spectrum, VX_FE_SPECTRUM_NORMAL);  // the router's inversion undone by the demodulator's

    // The channel change on the cable: E0 00 5A, user band 2 and bank 0 with T bits 9:8, T bits 7:0.
    const auto q = r.chip().quiet_times();
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q.back().bytes, (std::vector<std::uint8_t>{0xe0, 0x00, 0x5a, 0x41, 0xc9}));

    // Another bank (2: A, horizontal, low) puts the DVB-S transponder there; the first one is gone.
    mutex_lock(&r.state()->lock);
    h.unicable_bank = 2;
    mutex_unlock(&r.state()->lock);
    EXPECT_TRUE(r.locks({"A 11303 H", 1553000, 27500000, SYS_DVBS}));
    mutex_lock(&r.state()->lock);
    h.unicable_bank = 0;
    mutex_unlock(&r.state()->lock);
    EXPECT_FALSE(r.locks({"A 11303 H", 1553000, 27500000, SYS_DVBS}));
}

}  // namespace
}  // namespace orv7::test
