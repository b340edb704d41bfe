// The Linux DVB enumerations with their dvbv5 channel-file spellings: one table per catalogue, read by
// the tool's parsing, its help text and its output alike.
#pragma once

#include <linux/dvb/frontend.h>

#include <array>
#include <string>

#include "common/spelling.h"

namespace orv7::host {

template <class T>
using DvbName = Spelling<T>;
using orv7::name_of;
using orv7::parse_name;
using orv7::spellings;

inline constexpr std::array<DvbName<fe_delivery_system>, 2> k_dvb_delivery_systems = {{
    {SYS_DVBS, "DVBS"},
    {SYS_DVBS2, "DVBS2"},
}};

inline constexpr std::array<DvbName<fe_modulation>, 4> k_dvb_modulations = {{
    {QPSK, "QPSK"},
    {PSK_8, "PSK/8"},
    {APSK_16, "APSK/16"},
    {APSK_32, "APSK/32"},
}};

inline constexpr std::array<DvbName<fe_code_rate>, 13> k_dvb_code_rates = {{
    {FEC_NONE, "NONE"},
    {FEC_1_2, "1/2"},
    {FEC_2_3, "2/3"},
    {FEC_3_4, "3/4"},
    {FEC_4_5, "4/5"},
    {FEC_5_6, "5/6"},
    {FEC_6_7, "6/7"},
    {FEC_7_8, "7/8"},
    {FEC_8_9, "8/9"},
    {FEC_AUTO, "AUTO"},
    {FEC_3_5, "3/5"},
    {FEC_9_10, "9/10"},
    {FEC_2_5, "2/5"},
}};

inline constexpr std::array<DvbName<fe_rolloff>, 4> k_dvb_rolloffs = {{
    {ROLLOFF_35, "35"},
    {ROLLOFF_20, "20"},
    {ROLLOFF_25, "25"},
    {ROLLOFF_AUTO, "AUTO"},
}};

inline constexpr std::array<DvbName<fe_pilot>, 3> k_dvb_pilots = {{
    {PILOT_ON, "ON"},
    {PILOT_OFF, "OFF"},
    {PILOT_AUTO, "AUTO"},
}};

inline constexpr std::array<DvbName<fe_spectral_inversion>, 3> k_dvb_inversions = {{
    {INVERSION_OFF, "OFF"},
    {INVERSION_ON, "ON"},
    {INVERSION_AUTO, "AUTO"},
}};

// The last value of each Linux enumeration as the installed UAPI header defines it: a number outside 0
// to last is no value of the enum, and casting it in would be undefined.
inline constexpr fe_delivery_system k_dvb_last_delivery_system = SYS_DVBC_ANNEX_C;
inline constexpr fe_spectral_inversion k_dvb_last_inversion = INVERSION_AUTO;
inline constexpr fe_pilot k_dvb_last_pilot = PILOT_AUTO;
inline constexpr fe_code_rate k_dvb_last_code_rate = FEC_2_5;
inline constexpr fe_modulation k_dvb_last_modulation = QAM_4_NR;
inline constexpr fe_rolloff k_dvb_last_rolloff = ROLLOFF_AUTO;

template <class E>
constexpr bool dvb_enum_holds(long long value, E last)
{
    return value >= 0 && value <= static_cast<long long>(last);
}

// The spelling of a value, or "UNKNOWN(n)"; parse_name and spellings read these tables too.
template <class T, std::size_t N>
std::string dvb_name(const std::array<DvbName<T>, N>& table, T value)
{
    for (const auto& e : table)
        if (e.value == value)
            return std::string(e.name);
    return "UNKNOWN(" + std::to_string(static_cast<long>(value)) + ")";
}

}  // namespace orv7::host
