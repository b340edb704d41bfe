#include "sim/sky.h"

#include <algorithm>
#include <cstdio>

namespace orv7::sim {

namespace {

Carrier carrier_of(const Transponder& tp, double frequency_khz, std::string label)
{
    return {std::move(label), frequency_khz, tp.symbol_rate / 1000.0,
            tp.system,        tp.modulation, tp.code_rate,
            tp.rolloff,       tp.pilots,     tp.inverted,
            tp.cn_db,         tp.level_dbm};
}

std::string label_of(std::string_view satellite, const Transponder& tp)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f %c", tp.frequency_khz / 1000.0,
                  tp.polarisation == Polarisation::horizontal ? 'H' : 'V');
    std::string label(satellite);
    if (!label.empty())
        label += ' ';
    label += buf;
    if (!tp.name.empty() && tp.name != "CHANNEL") {
        label += " (" + tp.name + ")";
    }
    return label;
}

}  // namespace

const Satellite* Sky::satellite_on(unsigned port) const
{
    if (switch_ports.empty())
        return satellites.empty() ? nullptr : &satellites.front();
    if (port >= switch_ports.size())
        return nullptr;
    return find_satellite(switch_ports[port]);
}

Satellite* Sky::find_satellite(std::string_view name)
{
    for (Satellite& s : satellites)
        if (s.name == name)
            return &s;
    return nullptr;
}

const Satellite* Sky::find_satellite(std::string_view name) const
{
    return const_cast<Sky*>(this)->find_satellite(name);
}

Cable Sky::signal(const CableState& state) const
{
    Cable out;
    if (direct_if) {
        out.noise_dbm_hz = noise_dbm_hz;
        for (const Transponder& tp : if_transponders)
            out.carriers.push_back(carrier_of(tp, tp.frequency_khz, label_of("", tp)));
    } else if (state.lnb_powered) {
        // An unpowered LNB delivers nothing, not even its noise.
        out.noise_dbm_hz = noise_dbm_hz;
        if (const Satellite* sat = satellite_on(state.port)) {
            const double lo = lnb.lo_khz(state.band);
            for (auto it = sat->transponders.begin(); it != sat->transponders.end(); ++it) {
                const Transponder& tp = *it;
                if (tp.polarisation != state.polarisation)
                    continue;
                // Scan lists name some transponders twice; the satellite sends each once.
                const auto same_place = [&tp](const Transponder& other) {
                    return other.frequency_khz == tp.frequency_khz && other.polarisation == tp.polarisation;
                };
                if (std::any_of(sat->transponders.begin(), it, same_place))
                    continue;
                const double f_if = tp.frequency_khz - lo;
                if (f_if >= k_if_min_khz && f_if <= k_if_max_khz)
                    out.carriers.push_back(carrier_of(tp, f_if, label_of(sat->name, tp)));
            }
        }
    }
    std::sort(out.carriers.begin(), out.carriers.end(),
              [](const Carrier& a, const Carrier& b) { return a.frequency_khz < b.frequency_khz; });
    return out;
}

}  // namespace orv7::sim
