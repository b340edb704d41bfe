// One transponder's transport stream, generated packet by packet at its useful bit rate: the services'
// pre-encoded elementary-stream loops (elementary.h) sent again and again with new PTS, a PCR per service
// every 40 ms, the PSI/SI tables at their repetition rates, and null packets for the rest. Packet n
// leaves at n x 1504 / rate seconds from the start: the stream is constant bit rate, as the demodulator
// delivers it, and PCR follows the packets' own times. Continuity counters run per PID; table versions
// are kept (EIT p/f changes its version with each programme).
//
// Reception: set_reception() gives the margin over the quasi-error-free point the demodulator works at,
// and the packets are damaged as the decoders would leave them (reception.h).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sim/rng.h"
#include "sim/ts/psi.h"
#include "sim/ts/reception.h"
#include "sim/ts/services.h"

namespace orv7::sim::ts {

inline constexpr std::size_t k_packet = 188;
using Packet = std::array<std::uint8_t, k_packet>;

// 27 MHz system clock ticks.
inline constexpr std::int64_t k_pcr_hz = 27'000'000;

// An elementary-stream loop cut into TS packets once, with the places its time stamps go.
struct PacketLoop {
    std::vector<Packet> packets;       // PID 0, CC 0: the multiplex stamps both
    std::vector<std::int32_t> pts_at;  // per packet: the offset of its PTS field, or -1
    std::vector<std::int64_t> pts;     // per packet: the PTS from the loop's start (90 kHz), where pts_at >= 0
    std::int64_t delay = 0;            // 27 MHz: how long after its first byte each unit is presented at the earliest
};
const PacketLoop& video_packets();
const PacketLoop& audio_packets();

class Multiplex {
public:
    // utc_start: the UTC time (seconds since the epoch, with fractions) of the first packet, for the TDT,
    // TOT and EIT. seed: the damage's draws.
    Multiplex(MuxPlan plan, double utc_start, std::uint64_t seed = 1);
    ~Multiplex();
    Multiplex(const Multiplex&) = delete;
    Multiplex& operator=(const Multiplex&) = delete;

    const MuxPlan& plan() const { return plan_; }
    std::uint64_t rate_bit_s() const { return plan_.rate_bit_s; }

    // Appends the next `count` packets to `out`.
    void generate(std::size_t count, std::vector<std::uint8_t>& out);
    // The packets sent so far, and how many are due by `seconds` after the start.
    std::uint64_t sent() const { return next_; }
    std::uint64_t packets_by(double seconds) const;
    // The time of packet n from the start, in 27 MHz ticks.
    std::int64_t ticks_of(std::uint64_t n) const;

    // From now on: the decoders' margin over their QEF point (nothing: error free).
    void set_reception(std::optional<Reception> reception);
    // The packets damaged so far (marked with transport_error_indicator).
    std::uint64_t damaged() const { return damaged_; }

private:
    struct Feed;
    void add_psi(std::uint16_t pid, std::int64_t interval, std::function<std::vector<Section>(double)> make);
    void emit(Feed& f, std::int64_t now, std::uint8_t* out);
    void damage(std::uint8_t* packet);

    MuxPlan plan_;
    double utc_start_;
    std::uint64_t next_ = 0;
    std::int64_t pts_base_ = 0;  // 27 MHz: where the clock starts
    std::vector<std::unique_ptr<Feed>> feeds_;
    std::int64_t earliest_ = 0;  // no feed is due before this
    std::array<std::uint8_t, 0x2000> cc_{};
    std::optional<Reception> reception_;
    std::optional<ErrorProcess> errors_;
    Rng rng_;
    std::uint64_t damaged_ = 0;
};

}  // namespace orv7::sim::ts
