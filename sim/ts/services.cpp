/*
 * Plans a transponder's multiplex so that the same seed gives the same result every time. The
 * useful bit rate bounds how many TV and radio services fit. A splitmix64 generator, seeded from
 * the seed, frequency and polarisation, picks the counts and the names. plan_multiplex adds
 * network ids derived from the orbital position in the satellite's name. It also replans every
 * other transponder with the same seed, so its NIT service lists match what those multiplexes
 * carry.
 */
#include "sim/ts/services.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <regex>
#include <stdexcept>

#include "sim/physics.h"

namespace orv7::sim::ts {

namespace {

// splitmix64: one small generator per transponder, so a plan depends only on the seed and the index.
struct Draw {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // n must not be 0.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

constexpr std::array<const char*, 16> k_names = {"Aurora", "Cobalt", "Meridian", "Zenith", "Horizon",  "Polaris",
                                                 "Nimbus", "Vega",   "Atlas",    "Lumen",  "Solstice", "Tempo",
                                                 "Quasar", "Orbit",  "Boreal",   "Kestrel"};
constexpr std::array<const char*, 10> k_tv_words = {"One",  "Two",  "News", "Sport", "Movies",
                                                    "Kids", "Docs", "Plus", "Life",  "Select"};
constexpr std::array<const char*, 6> k_radio_words = {"Radio", "FM", "Classic", "Jazz", "Talk", "Hits"};

}  // namespace

std::uint64_t useful_rate_bit_s(const Transponder& tp)
{
    return static_cast<std::uint64_t>(std::llround(
        1000.0 * ts_rate_kbit_s(tp.system, tp.modulation, tp.code_rate, tp.pilots, tp.symbol_rate / 1000.0)));
}

std::optional<std::pair<std::uint16_t, bool>> orbital_position(const std::string& name)
{
    // "Astra 28.2E" matches 28, 2 and E, giving 282 tenths; the \b keeps a letter from directly
    // following E or W.
    static const std::regex k_position(R"((\d{1,3})(?:\.(\d))?\s*([EW])\b)");
    std::smatch m;
    if (!std::regex_search(name, m, k_position))
        return std::nullopt;
    const int tenths = std::stoi(m[1].str()) * 10 + (m[2].matched ? std::stoi(m[2].str()) : 0);
    // Positions beyond 180.0 degrees are rejected.
    if (tenths > 1800)
        return std::nullopt;
    return std::pair{static_cast<std::uint16_t>(tenths), m[3].str() == "E"};
}

std::vector<Service> plan_services(const Satellite& satellite, std::size_t index, std::uint64_t seed)
{
    if (index >= satellite.transponders.size())
        throw std::out_of_range("no transponder " + std::to_string(index) + " on " + satellite.name);
    const Transponder& tp = satellite.transponders[index];
    const auto tsid = static_cast<std::uint16_t>(index + 1);
    // The frequency is shifted left so that the low bit can hold the polarisation, keeping two
    // transponders at one frequency but of opposite polarisation apart.
    Draw draw{seed * 0x100000001b3ull ^ (static_cast<std::uint64_t>(tp.frequency_khz) << 1) ^
              (tp.polarisation == Polarisation::horizontal ? 1u : 0u)};
    const std::uint64_t rate = useful_rate_bit_s(tp);
    // 10% headroom after the tables' share. For 40 Mbit/s: (40,000,000 - 150,000) * 9/10 =
    // 35,865,000, so fits = 18 and tv lands between 9 and 18.
    std::uint64_t budget = rate > k_psi_budget_bit_s ? (rate - k_psi_budget_bit_s) * 9 / 10 : 0;
    // Between half and all of what the rate carries, as operators fill theirs, and at most 20.
    const std::size_t fits = std::min<std::size_t>(budget / k_tv_cost_bit_s, 20);
    std::size_t tv = fits == 0 ? 0 : std::max<std::size_t>(1, fits * (50 + draw.below(51)) / 100);
    std::size_t radio = draw.below(4);
    // Cannot underflow, since tv never exceeds fits.
    budget -= tv * k_tv_cost_bit_s;
    // With no TV, 1 to 4 radio services are wanted, yet the budget can still cut this to zero.
    radio = std::min<std::size_t>(tv == 0 ? 1 + radio : radio, budget / k_radio_cost_bit_s);
    const std::string network = satellite.name.empty() ? std::string("orv7") : satellite.name;
    const char* stem = k_names[draw.below(k_names.size())];
    std::vector<Service> out;
    for (std::size_t k = 0; k < tv + radio; ++k) {
        Service s;
        s.kind = k < tv ? ServiceKind::tv : ServiceKind::radio;
        // k is at most 22 (20 TV plus 3 radio), so each tsid's block of 64 ids stays distinct;
        // tsid 2 uses 130 to 152.
        s.id = static_cast<std::uint16_t>(tsid * 64 + k + 1);  // unique in the network: at most 23 a multiplex
        // The order of the draw calls fixes every plan for a seed; reordering them changes all
        // names.
        const char* word = s.kind == ServiceKind::tv ? k_tv_words[(k + draw.below(3)) % k_tv_words.size()]
                                                     : k_radio_words[(k - tv + draw.below(2)) % k_radio_words.size()];
        s.name = std::string(k_names[draw.below(k_names.size())]) + " " + word;
        // Unique within the multiplex: a repeated name takes its service number.
        for (const Service& o : out)
            if (o.name == s.name)
                s.name += " " + std::to_string(s.id);
        s.provider = std::string(stem) + " Broadcasting";
        // Service k gets PIDs from 0x100 + 0x10*k, so service 22 ends at 0x262.
        const auto base = static_cast<std::uint16_t>(0x100 + 0x10 * k);
        s.pmt_pid = base;
        s.video_pid = s.kind == ServiceKind::tv ? static_cast<std::uint16_t>(base + 1) : 0;
        s.audio_pid = static_cast<std::uint16_t>(base + 2);
        out.push_back(std::move(s));
    }
    return out;
}

MuxPlan plan_multiplex(const Satellite& satellite, std::size_t index, std::uint64_t seed)
{
    MuxPlan p;
    p.services = plan_services(satellite, index, seed);
    // The index was already checked by plan_services, which throws before this line is reached.
    p.transponder = satellite.transponders[index];
    p.transport_stream_id = static_cast<std::uint16_t>(index + 1);
    const auto position = orbital_position(satellite.name);
    p.orbital_position = position ? position->first : 0;
    // Without a position in the name, the plan uses 0 degrees east.
    p.east = position ? position->second : true;
    // One network per orbital position: its id follows from the position, as operators number theirs.
    p.network_id = static_cast<std::uint16_t>(0x1000 + (p.east ? 0 : 0x800) + p.orbital_position);
    p.original_network_id = p.network_id;
    p.network_name = satellite.name.empty() ? std::string("orv7 network") : satellite.name;
    p.rate_bit_s = useful_rate_bit_s(p.transponder);
    for (std::size_t i = 0; i < satellite.transponders.size(); ++i)
        p.network.push_back({static_cast<std::uint16_t>(i + 1), satellite.transponders[i],
                             i == index ? p.services : plan_services(satellite, i, seed)});
    return p;
}

}  // namespace orv7::sim::ts
