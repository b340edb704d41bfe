#include "sim/sky.h"

#include "sim/physics.h"

#include <algorithm>
#include <cmath>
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

// A single-cable router converts each user band's transponder with its oscillator above the band
// (EN 50494: f_osc = f_IF + f_UB), so the user band carries the IF spectrum mirrored around f_UB: a
// carrier above the converted IF lands below the band's centre, with its spectrum inverted. The band's
// filter passes every carrier that reaches into it, whole or cut by its edge.
void add_user_band(const Sky& sky, const SingleCable& router, std::size_t index, const UserBandTuning& tuning,
                   Cable& out)
{
    if (index >= router.user_bands_mhz.size() || tuning.bank >= router.banks.size() || !router.banks[tuning.bank])
        return;
    const SingleCable::Bank& bank = *router.banks[tuning.bank];
    const Satellite* sat = sky.satellite_on(bank.port);
    if (sat == nullptr)
        return;
    const double centre_khz = router.user_bands_mhz[index] * 1000.0;
    out.passbands.emplace_back(centre_khz - router.bandwidth_mhz * 500.0, centre_khz + router.bandwidth_mhz * 500.0);
    const double converted_khz = SingleCable::converted_if_khz(tuning.word, router.user_bands_mhz[index]);
    for (const Transponder& tp : sat->transponders) {
        if (tp.polarisation != bank.polarisation)
            continue;
        const double f_if = sky.lnb.if_khz(tp.frequency_khz, bank.band);
        if (f_if < k_if_min_khz || f_if > k_if_max_khz)
            continue;
        const double f_out = centre_khz - (f_if - converted_khz);
        // The user band's filter passes what lies inside it: a carrier centred outside the band but
        // reaching into it is on the cable too, cut by the band's edge (the search's window ends there).
        const double half_width_khz = (1.0 + rolloff_value(tp.rolloff)) * tp.symbol_rate / 2000.0;
        if (std::abs(f_out - centre_khz) > router.bandwidth_mhz * 500.0 + half_width_khz)
            continue;
        Carrier c = carrier_of(tp, f_out, label_of(sat->name, tp));
        c.inverted = c.inverted == sky.lnb.inverts(tp.frequency_khz, bank.band);
        out.carriers.push_back(std::move(c));
    }
}

}  // namespace

std::array<std::optional<SingleCable::Bank>, k_max_user_bands> SingleCable::standard_banks()
{
    std::array<std::optional<Bank>, k_max_user_bands> banks;
    for (unsigned b = 0; b < k_max_user_bands; ++b)
        banks[b] =
            Bank{b >> 2, (b & 2) ? Polarisation::horizontal : Polarisation::vertical, (b & 1) ? Band::high : Band::low};
    return banks;
}

// EN 50494: T = round((f_IF + f_UB) / 4) - 350, f in MHz.
double SingleCable::converted_if_khz(unsigned word, double user_band_mhz)
{
    return ((word + 350.0) * 4.0 - user_band_mhz) * 1000.0;
}

std::optional<std::pair<Satellite, std::size_t>> Sky::origin_of(const Carrier& carrier) const
{
    if (direct_if) {
        for (std::size_t i = 0; i < if_transponders.size(); ++i)
            if (label_of("", if_transponders[i]) == carrier.label)
                return std::pair{Satellite{"", if_transponders}, i};
        return std::nullopt;
    }
    for (const Satellite& sat : satellites)
        for (std::size_t i = 0; i < sat.transponders.size(); ++i)
            if (label_of(sat.name, sat.transponders[i]) == carrier.label)
                return std::pair{sat, i};
    return std::nullopt;
}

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
    } else if (state.lnb_powered && single_cable) {
        // The router is powered from the cable too; each user band carries what it was told to.
        out.noise_dbm_hz = noise_dbm_hz;
        for (std::size_t i = 0; i < state.user_bands.size(); ++i)
            if (state.user_bands[i])
                add_user_band(*this, *single_cable, i, *state.user_bands[i], out);
    } else if (state.lnb_powered) {
        // An unpowered LNB delivers nothing, not even its noise.
        out.noise_dbm_hz = noise_dbm_hz;
        if (const Satellite* sat = satellite_on(state.port)) {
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
                const double f_if = lnb.if_khz(tp.frequency_khz, state.band);
                if (f_if < k_if_min_khz || f_if > k_if_max_khz)
                    continue;
                Carrier c = carrier_of(tp, f_if, label_of(sat->name, tp));
                c.inverted = c.inverted != lnb.inverts(tp.frequency_khz, state.band);
                out.carriers.push_back(std::move(c));
            }
        }
    }
    std::sort(out.carriers.begin(), out.carriers.end(),
              [](const Carrier& a, const Carrier& b) { return a.frequency_khz < b.frequency_khz; });
    return out;
}

}  // namespace orv7::sim
