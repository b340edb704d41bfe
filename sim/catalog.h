// The catalogues of the sky: delivery systems, modulations, code rates, roll-offs, polarisations,
// each with its dvbv5 channel-file spelling. One table per catalogue, read by the scene parser, the
// scan-table reader and the messages alike.
#pragma once

#include <array>
#include <string_view>

#include "common/spelling.h"

namespace orv7::sim {

using orv7::name_of;
using orv7::parse_name;
using orv7::Spelling;
using orv7::spellings;

enum class DeliverySystem { dvbs, dvbs2 };
enum class Modulation { qpsk, psk8, apsk16, apsk32 };
// In ascending order of rate over the union of the DVB-S and DVB-S2 rates.
enum class CodeRate { r1_4, r1_3, r2_5, r1_2, r3_5, r2_3, r3_4, r4_5, r5_6, r7_8, r8_9, r9_10 };
enum class Rolloff { r35, r25, r20 };
enum class Polarisation { horizontal, vertical };
enum class Band { low, high };

inline constexpr std::array<Spelling<DeliverySystem>, 2> k_delivery_systems = {{
    {DeliverySystem::dvbs, "DVBS"},
    {DeliverySystem::dvbs2, "DVBS2"},
}};

inline constexpr std::array<Spelling<Modulation>, 4> k_modulations = {{
    {Modulation::qpsk, "QPSK"},
    {Modulation::psk8, "PSK/8"},
    {Modulation::apsk16, "APSK/16"},
    {Modulation::apsk32, "APSK/32"},
}};

inline constexpr std::array<Spelling<CodeRate>, 12> k_code_rates = {{
    {CodeRate::r1_4, "1/4"},
    {CodeRate::r1_3, "1/3"},
    {CodeRate::r2_5, "2/5"},
    {CodeRate::r1_2, "1/2"},
    {CodeRate::r3_5, "3/5"},
    {CodeRate::r2_3, "2/3"},
    {CodeRate::r3_4, "3/4"},
    {CodeRate::r4_5, "4/5"},
    {CodeRate::r5_6, "5/6"},
    {CodeRate::r7_8, "7/8"},
    {CodeRate::r8_9, "8/9"},
    {CodeRate::r9_10, "9/10"},
}};

inline constexpr std::array<Spelling<Rolloff>, 3> k_rolloffs = {{
    {Rolloff::r35, "35"},
    {Rolloff::r25, "25"},
    {Rolloff::r20, "20"},
}};

inline constexpr std::array<Spelling<Polarisation>, 2> k_polarisations = {{
    {Polarisation::horizontal, "HORIZONTAL"},
    {Polarisation::vertical, "VERTICAL"},
}};

inline constexpr std::array<Spelling<Band>, 2> k_bands = {{
    {Band::low, "LOW"},
    {Band::high, "HIGH"},
}};

// The switch between the dish's LNBs and the cable (sim/sky.h): scene spellings.
enum class SwitchKind { committed, uncommitted, tone_burst };
inline constexpr std::array<Spelling<SwitchKind>, 3> k_switch_kinds = {{
    {SwitchKind::committed, "COMMITTED"},
    {SwitchKind::uncommitted, "UNCOMMITTED"},
    {SwitchKind::tone_burst, "TONE_BURST"},
}};

inline constexpr std::array<Spelling<bool>, 2> k_on_off = {{
    {true, "ON"},
    {false, "OFF"},
}};

inline std::string_view name(DeliverySystem v) { return name_of(k_delivery_systems, v); }
inline std::string_view name(Modulation v) { return name_of(k_modulations, v); }
inline std::string_view name(CodeRate v) { return name_of(k_code_rates, v); }
inline std::string_view name(Rolloff v) { return name_of(k_rolloffs, v); }
inline std::string_view name(Polarisation v) { return name_of(k_polarisations, v); }
inline std::string_view name(Band v) { return name_of(k_bands, v); }

}  // namespace orv7::sim
