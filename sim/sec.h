// The satellite-equipment side of the QZ7000 model as tests and tools see it: how the board wires the
// LNB supply lines, how the equipment on the cable answers, and the quiet time around every DiSEqC
// message and tone burst that the model measured.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kernel/clock.h"

namespace orv7::sim {

// How the board connects the chip's LNB control lines (reg 0xa2 bit 1: supply on/off, bit 0: 13/18 V
// select) to its LNB power supply. The defaults are the common board's, which the driver's handle
// assumes by default: supply on at 18 V is bits 00, at 13 V 01, off 11.
struct LnbWiring {
    bool lnb_en_pol = false;         // true: the supply is on while bit 1 is 1; false: while it is 0
    bool lnb_vsel_pol = true;        // true: 18 V while bit 0 is 0 (13 V while 1); false: the opposite
    bool lnb_vsel_off_level = true;  // the level this board wants on the select line while the supply is off
};

// The DiSEqC devices on the cable (Eutelsat DiSEqC bus standard): the switch (committed or
// uncommitted) and the single-cable router. A tone-burst switch has no DiSEqC receiver.
enum class SecDevice { switcher, router };

// How a device answers a message that asks for a reply (framing 0xE2/0xE3); a test knob.
struct ReplyBehaviour {
    enum class Kind { normal, late, never, parity_error };
    Kind kind = Kind::normal;
    kernel::Duration late{};  // late: this much after the usual start of the reply
    unsigned byte = 0;        // parity_error: the reply byte sent with even parity
};

// One DiSEqC message or tone burst on the cable and the silence around it. Equipment wants about 15 ms
// of quiet before and after (Eutelsat DiSEqC bus standard). Activity is anything that changes what
// the cable carries: the supply switched, 13/18 V changed, the continuous tone started or stopped, a
// message, burst or slave reply. A message that got a reply ends with the reply.
struct QuietTime {
    enum class Signal { message, burst_a, burst_b };
    Signal signal = Signal::message;
    std::vector<std::uint8_t> bytes;  // the message as sent (none for a burst)
    kernel::TimePoint start{};
    kernel::TimePoint end{};
    std::optional<kernel::Duration> before;  // none: nothing happened on the cable before it
    std::optional<kernel::Duration> after;   // none: nothing has happened since
};

// One line per entry, "12.345 ms: message e0 10 38 f0, quiet 15.000 ms before, 16.000 ms after".
std::string to_string(const std::vector<QuietTime>& entries);

}  // namespace orv7::sim
