// What the tool shows of a frontend: its status and statistics, as dvbv5-zap status lines or as JSON
// objects, and the received channel's parameters once locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/dvbcore/frontend.h"

namespace orv7::tool {

struct Reading {
    fe_status status = static_cast<fe_status>(0);
    std::optional<double> signal_pct;
    std::optional<double> cnr_db;
    std::optional<std::uint64_t> post_errors;
    std::optional<std::uint64_t> post_total;
    std::optional<std::uint64_t> block_errors;  // uncorrected blocks (UCB), when the frontend counts them
    std::optional<std::uint64_t> block_total;
    std::optional<double> post_ber() const;
    std::optional<double> per() const;
};

// The received channel, spelled as in dvbv5 channel files.
struct Channel {
    std::string delivery_system, modulation, inner_fec, rolloff, pilot, inversion;
};

Reading read_status(host::Frontend& fe);
// Waits on the frontend's events for a status with lock, up to `timeout` on the process clock.
bool wait_for_lock(host::Frontend& fe, std::chrono::nanoseconds timeout);
// The parameters the driver reports for the channel it receives (meaningful once locked).
Channel read_channel(host::Frontend& fe);

// "Poor", "Ok" or "Good" as dvbv5-zap rates a reception: the C/N's margin over the QEF point of the
// channel's standard, modulation and code rate (below it: Poor; up to 3 dB above: Ok; more: Good); none
// without a C/N or a known channel.
std::optional<std::string> quality_word(const Reading& r, const std::optional<Channel>& channel);

// As dvbv5-zap's status line: "Lock   (0x1f) Quality= Good Signal= 68.00% C/N= 12.34dB UCB= 0 postBER= 0
// PER= 0", each figure only when it was measured.
std::string zap_line(const Reading& r, const std::optional<Channel>& channel = std::nullopt);
// "DELIVERY_SYSTEM = DVBS2 MODULATION = PSK/8 ..."
std::string channel_line(const Channel& c);

// One JSON object of the tune command's output.
nlohmann::json json_line(const Reading& r, std::uint32_t frequency_khz, std::uint32_t symbol_rate,
                         const std::optional<Channel>& channel);

}  // namespace orv7::tool
