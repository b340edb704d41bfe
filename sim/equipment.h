// The outdoor equipment on the LNB cable as it hears the chip's DiSEqC messages and tone bursts: the
// switch that routes one of up to four satellites to the LNB input (committed, DiSEqC 1.0; uncommitted,
// DiSEqC 1.1; or tone burst A/B), or a single-cable router (EN 50494) in its place. The sky says what
// is installed; this keeps what the equipment was told, and decides what a device answers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "kernel/clock.h"
#include "sim/sec.h"
#include "sim/sky.h"

namespace orv7::sim {

// What a device sends back: its bytes, how long after the end of the message it starts, and which
// byte goes out with the wrong parity, if any.
struct SlaveReply {
    std::vector<std::uint8_t> bytes;
    kernel::Duration delay{};
    std::optional<unsigned> bad_parity;
};

// A slave starts its reply within about 150 ms of the message (Eutelsat DiSEqC bus standard); ours
// after the 15 ms of quiet the bus wants.
inline constexpr kernel::Duration k_reply_delay = std::chrono::milliseconds(15);

class Equipment {
public:
    // A complete message heard on the powered cable: the devices it addresses act on it; returns the
    // reply of the device that answers, if the framing asks for one.
    std::optional<SlaveReply> hear_message(const Sky& sky, const std::vector<std::uint8_t>& message);
    // A complete tone burst, A or B, heard on the powered cable.
    void hear_burst(const Sky& sky, bool burst_a);
    // The supply went off: the router forgets its user bands; switches keep their position.
    void power_lost();

    // The switch input routed to the LNB input, and what the router puts on each user band.
    unsigned port(const Sky& sky) const;
    const std::array<std::optional<UserBandTuning>, k_max_user_bands>& user_bands() const { return user_bands_; }

    void set_reply_behaviour(SecDevice device, ReplyBehaviour behaviour);

private:
    struct Answer {
        bool addressed = false;
        std::vector<std::uint8_t> reply;  // framing byte and data
    };
    Answer switch_command(const Sky& sky, std::uint8_t address, std::uint8_t command,
                          const std::vector<std::uint8_t>& data);
    Answer router_command(const Sky& sky, std::uint8_t address, std::uint8_t command,
                          const std::vector<std::uint8_t>& data);
    std::optional<SlaveReply> reply_of(SecDevice device, std::vector<std::uint8_t> bytes) const;

    std::uint8_t committed_ = 0x00;    // N0: the committed switches (bits 3:2 the port)
    std::uint8_t uncommitted_ = 0x00;  // N1: the uncommitted switches (bits 1:0 the port)
    unsigned burst_port_ = 0;
    std::array<std::optional<UserBandTuning>, k_max_user_bands> user_bands_{};
    std::array<ReplyBehaviour, 2> behaviour_{};
};

}  // namespace orv7::sim
