// What one transponder's multiplex carries: its identities in the network (network, original network and
// transport stream ids), the satellite's orbital position, and its services (TV: video, audio and PCR;
// radio: audio only) with their names and PIDs. Drawn from the sky's seed, the same for a seed every run,
// unless the scene states the services; as many as the transponder's useful bit rate carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/sky.h"

namespace orv7::sim::ts {

enum class ServiceKind { tv, radio };

struct Service {
    std::uint16_t id = 0;  // program_number / service_id
    std::string name;
    std::string provider;
    ServiceKind kind = ServiceKind::tv;
    std::uint16_t pmt_pid = 0;
    std::uint16_t video_pid = 0;  // 0 for a radio service
    std::uint16_t audio_pid = 0;
    std::uint16_t pcr_pid() const { return kind == ServiceKind::tv ? video_pid : audio_pid; }
};

// A transponder as the NIT lists it.
struct NetworkEntry {
    std::uint16_t transport_stream_id = 0;
    Transponder transponder;
    std::vector<Service> services;  // for the service list descriptor
};

struct MuxPlan {
    std::uint16_t network_id = 0;
    std::uint16_t original_network_id = 0;
    std::uint16_t transport_stream_id = 0;
    std::string network_name;
    std::uint16_t orbital_position = 0;  // tenths of a degree
    bool east = true;
    Transponder transponder;
    std::uint64_t rate_bit_s = 0;  // the useful bit rate the transponder carries
    std::vector<Service> services;
    std::vector<NetworkEntry> network;  // every transponder of the satellite, this one included
};

// What a service costs of the multiplex, its PSI/SI share included (bit/s).
inline constexpr std::uint64_t k_tv_cost_bit_s = 1'900'000;
inline constexpr std::uint64_t k_radio_cost_bit_s = 260'000;
// What the tables and the null packets' margin take before services are planned.
inline constexpr std::uint64_t k_psi_budget_bit_s = 150'000;

// The useful bit rate of a transponder (EN 300 421 / EN 302 307 framing), bit/s.
std::uint64_t useful_rate_bit_s(const Transponder& tp);

// The orbital position a satellite's name states ("Astra 28.2E", "Thor 0.8W"), or nothing.
std::optional<std::pair<std::uint16_t, bool>> orbital_position(const std::string& name);

// The plan of transponder `index` of `satellite`. Throws std::out_of_range for a bad index.
MuxPlan plan_multiplex(const Satellite& satellite, std::size_t index, std::uint64_t seed);

// The services alone (what the NIT's service lists name), without the rest of the plan.
std::vector<Service> plan_services(const Satellite& satellite, std::size_t index, std::uint64_t seed);

}  // namespace orv7::sim::ts
