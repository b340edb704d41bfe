// The demodulator's satellite-equipment-control block: the LNB supply lines, the 22 kHz output and the
// DiSEqC transmitter and receiver behind regs 0xa1..0xab, in virtual time, with the equipment on the
// cable that hears it.
//
// Reg 0xa2 (control): bit 1 the supply on/off line, bit 0 the 13/18 V select line (their meaning is
// the board's wiring), bit 5 the envelope form of the 22 kHz output (the board makes the tone either
// way), bits 7:6 00 while the tone output is active (10 or 11: idle). Idling the output ends whatever
// it sends.
//
// Reg 0xa1 (command and status). Written: bits 2:0 the function (001 burst B, 010 burst A, 100 the
// continuous tone, 111 a message of bits 5:3 + 1 bytes from regs 0xa3..), started by bit 6 = 0; bit 6
// = 1 stops the block's function (and starts none); function 000 starts none and leaves a running one
// alone, so that the driver may write back what it read. A tone started while the output is idle does
// not sound. Read: bit 7 as written, bit 6 = 1 while a burst or message is on the air, bits 5:3 the
// number of reply bytes received since the last burst or message, bits 2:0 the function running now
// (000 when none).
//
// The receiver listens whenever the block does not transmit: a slave's reply after a message lands in
// regs 0xa3.. byte by byte as each byte's 13.5 ms end passes, and reg 0xab bit i flags a parity error
// in reply byte i. A write of 0xa1 that only listens (0xff: message, reply expected, nothing started)
// therefore finds a reply that began before it.
//
// Timing (Eutelsat DiSEqC bus standard): a bit is 1.5 ms of 22 kHz tone and silence, a byte 8 bits
// and odd parity, so a message of n bytes takes 13.5 n ms; burst A is 12.5 ms of unmodulated tone,
// burst B nine 1-bits (13.5 ms). The equipment acts on a message or burst when its end has passed.
// The quiet time around each message and burst is recorded as it happens (quiet_times.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernel/clock.h"
#include "sim/block.h"
#include "sim/equipment.h"
#include "sim/model_log.h"
#include "sim/quiet_times.h"
#include "sim/sec.h"
#include "sim/sky.h"

namespace orv7::sim {

class SecBlock final : public Block {
public:
    // Power-on values of regs 0xa1 and 0xa2: nothing running, output idle, both lines high.
    static constexpr std::uint8_t k_cmd_reset = 0x40;
    static constexpr std::uint8_t k_ctrl_reset = 0x83;

    SecBlock(DeviceEvents& events, LnbWiring wiring, ModelLog& log);

    static std::span<const RegDesc> demod_rows();

    // The installation on the cable (nullptr: none).
    void set_sky(const Sky* sky) { sky_ = sky; }

    // Register face at the model's time, regs 0xa1..0xab. A write that may change what the cable
    // carries raises equipment_changed.
    void write(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now);
    std::uint8_t read(const RegDesc& r, kernel::TimePoint now);

    // The end of the burst or message on the air when it comes by `limit`; reached, the equipment acts on
    // what it heard.
    std::optional<kernel::TimePoint> due(kernel::TimePoint limit) const override;
    void reach(kernel::TimePoint at) override;
    void report(Qz7000State& s, kernel::TimePoint now) const override;

    // What the block drives onto the cable.
    struct Line {
        bool powered = false;
        bool volt18 = false;
        bool tone = false;  // the continuous 22 kHz tone
        friend bool operator==(const Line&, const Line&) = default;
    };
    Line line() const { return line_; }
    // What the equipment then selects: the universal LNB's polarisation and band, the switch input, the
    // router's user bands.
    CableState cable_state() const;

    const std::vector<QuietTime>& quiet_times() const { return quiet_.records(); }
    void clear_quiet_times() { quiet_.clear(); }
    void set_reply_behaviour(SecDevice device, ReplyBehaviour behaviour);

private:
    enum class Function { none, tone, burst_a, burst_b, message };
    struct Transmission {
        QuietTime::Signal signal;
        std::vector<std::uint8_t> bytes;
        kernel::TimePoint end;
        std::optional<QuietTimes::Id> record;  // none: the output was idle, nothing reached the cable
    };
    struct Reception {
        std::vector<std::uint8_t> bytes;
        std::optional<unsigned> bad_parity;
        kernel::TimePoint start;
        std::size_t sent;  // bytes that go out whole (fewer once the reply is cut)
        kernel::TimePoint message_end;
        QuietTimes::Id record;  // the message it answers
    };

    bool apply(const RegDesc& r, std::uint8_t value, kernel::TimePoint now);
    bool finish(kernel::TimePoint at);
    Line line_now() const;
    void update_line(kernel::TimePoint at, const RegDesc& by);
    bool transmitting() const { return tx_.has_value(); }
    std::size_t received(kernel::TimePoint now) const;
    kernel::TimePoint reply_end() const;
    void take_reply(kernel::TimePoint now);
    void start(Function f, const RegDesc& r, std::uint8_t value, kernel::TimePoint at);
    void cut(kernel::TimePoint at, const RegDesc& by, const char* how);
    void activity(kernel::TimePoint at, const RegDesc& by);
    void settle_reply(kernel::TimePoint at, const RegDesc& by);

    DeviceEvents& events_;
    LnbWiring wiring_;
    ModelLog& log_;
    const Sky* sky_ = nullptr;
    Equipment equipment_;

    std::uint8_t cmd_ = k_cmd_reset;
    std::uint8_t ctrl_ = k_ctrl_reset;
    std::array<std::uint8_t, 8> data_{};
    std::uint8_t flags_ = 0;
    Function function_ = Function::none;
    std::optional<Transmission> tx_;
    std::optional<Reception> rx_;
    std::size_t taken_ = 0;  // reply bytes already in data_
    Line line_;
    QuietTimes quiet_;
};

}  // namespace orv7::sim
