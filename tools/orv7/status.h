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
    std::optional<double> post_ber() const;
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

// "Lock   (0x1f) Signal= 68.00% C/N= 12.34dB postBER= 0"
std::string zap_line(const Reading& r);
// "DELIVERY_SYSTEM = DVBS2 MODULATION = PSK/8 ..."
std::string channel_line(const Channel& c);

// One JSON object of the tune command's output.
nlohmann::json json_line(const Reading& r, std::uint32_t frequency_khz, std::uint32_t symbol_rate,
                         const std::optional<Channel>& channel);

}  // namespace orv7::tool
