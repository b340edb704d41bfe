/*
 * Checks a sky read from a scene or channel file against its limits, stopping the run through the
 * shared contract check at the first value out of range. A direct-IF sky is checked only for its
 * noise and its IF transponders. Any other sky must have satellites with distinct non-empty names,
 * then its LNB, switch inputs, stated cable port and single-cable router are checked in turn. Both
 * paths share the transponder checks, which differ only in the frequency range.
 */
#include "tests/fuzz/support/sky_ranges.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "sim/defaults.h"
#include "sim/physics.h"
#include "tests/fuzz/support/fuzz_check.h"

namespace orv7::fuzz {

namespace {

using namespace orv7::sim;

// A NaN fails both comparisons on its own; isfinite also turns away infinities whatever the
// bounds.
bool between(double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; }

void expect_transponder(const Transponder& tp, bool direct_if)
{
    const char* n = tp.name.c_str();
    const std::uint32_t f = tp.frequency_khz;
    // Frequencies are in kHz: 100 MHz to 3 GHz for a direct-IF transponder, 1 to 40 GHz for a
    // satellite one, so 11778000 passes only as a satellite frequency.
    if (direct_if)
        ORV7_FUZZ_CHECK(f >= 100000 && f <= 3000000, "[%s] IF frequency %u kHz", n, f);
    else
        ORV7_FUZZ_CHECK(f >= 1000000 && f <= 40000000, "[%s] frequency %u kHz", n, f);
    ORV7_FUZZ_CHECK(tp.symbol_rate >= k_min_symbol_rate && tp.symbol_rate <= k_max_symbol_rate, "[%s] symbol rate %u",
                    n, tp.symbol_rate);
    // A value whose name() is "?" counts as lying outside its catalogue.
    ORV7_FUZZ_CHECK(name(tp.polarisation) != "?" && name(tp.system) != "?" && name(tp.modulation) != "?" &&
                        name(tp.code_rate) != "?" && name(tp.rolloff) != "?",
                    "[%s] a value outside its catalogue", n);
    // Each name is copied into a std::string so that %s gets NUL-terminated text.
    ORV7_FUZZ_CHECK(is_valid(tp.system, tp.modulation, tp.code_rate), "[%s] %s %s %s does not exist", n,
                    std::string(name(tp.system)).c_str(), std::string(name(tp.modulation)).c_str(),
                    std::string(name(tp.code_rate)).c_str());
    // DVB-S allows only roll-off 0.35 and no pilots.
    if (tp.system == DeliverySystem::dvbs)
        ORV7_FUZZ_CHECK(tp.rolloff == Rolloff::r35 && !tp.pilots, "[%s] DVB-S with roll-off %s or pilots", n,
                        std::string(name(tp.rolloff)).c_str());
    ORV7_FUZZ_CHECK(between(tp.cn_db, k_min_cn_db, k_max_cn_db), "[%s] C/N %g dB", n, tp.cn_db);
    ORV7_FUZZ_CHECK(between(tp.level_dbm, k_min_level_dbm, k_max_level_dbm), "[%s] level %g dBm", n, tp.level_dbm);
}

// An index is a named input when it is below the count of switch inputs: with two inputs, 1 passes
// and 2 fails.
bool named_port(const Sky& sky, unsigned port) { return port < sky.switch_ports.size(); }

}  // namespace

void expect_sky_in_range(const Sky& sky)
{
    ORV7_FUZZ_CHECK(between(sky.noise_dbm_hz, -174.0, -100.0), "noise %g dBm/Hz", sky.noise_dbm_hz);
    if (sky.direct_if) {
        // The early return leaves the LNB, the switch and any router unchecked for a direct-IF
        // sky.
        ORV7_FUZZ_CHECK(sky.satellites.empty() && !sky.single_cable, "a direct-IF sky with satellite equipment");
        for (const Transponder& tp : sky.if_transponders)
            expect_transponder(tp, true);
        return;
    }
    ORV7_FUZZ_CHECK(!sky.satellites.empty(), "a sky without satellites");
    std::set<std::string> names;
    for (const Satellite& sat : sky.satellites) {
        // insert's second is false for a name seen before, so an exact duplicate fails here.
        ORV7_FUZZ_CHECK(!sat.name.empty() && names.insert(sat.name).second, "satellite name \"%s\" empty or twice",
                        sat.name.c_str());
        for (const Transponder& tp : sat.transponders)
            expect_transponder(tp, false);
    }
    const Lnb& lnb = sky.lnb;
    // The low LO must be positive, no higher than the high LO and below the switch point, and the
    // LO error must lie within 20 MHz either way.
    ORV7_FUZZ_CHECK(lnb.lo_low_mhz > 0 && lnb.lo_low_mhz <= lnb.lo_high_mhz && lnb.lo_low_mhz < lnb.switch_mhz &&
                        std::isfinite(lnb.lo_high_mhz) && std::isfinite(lnb.switch_mhz) &&
                        between(lnb.lo_error_khz, -20000, 20000),
                    "LNB %g/%g MHz, switch %g MHz, error %g kHz", lnb.lo_low_mhz, lnb.lo_high_mhz, lnb.switch_mhz,
                    lnb.lo_error_khz);
    ORV7_FUZZ_CHECK(!sky.switch_ports.empty(), "no switch input");
    for (const std::string& port : sky.switch_ports)
        ORV7_FUZZ_CHECK(sky.find_satellite(port) != nullptr, "switch input \"%s\" names no satellite", port.c_str());
    // A tone burst selects only A or B, hence at most two inputs.
    if (sky.switch_kind == SwitchKind::tone_burst)
        ORV7_FUZZ_CHECK(sky.switch_ports.size() <= 2, "a tone-burst switch with %zu inputs", sky.switch_ports.size());
    if (sky.cable_control == CableControl::stated)
        ORV7_FUZZ_CHECK(named_port(sky, sky.cable.port), "the cable on input %u", sky.cable.port);
    if (const auto& router = sky.single_cable) {
        // There must be at least one user band and no more than k_max_user_bands, each between 900
        // and 2200 MHz.
        ORV7_FUZZ_CHECK(!router->user_bands_mhz.empty() && router->user_bands_mhz.size() <= k_max_user_bands,
                        "%zu user bands", router->user_bands_mhz.size());
        for (const double f : router->user_bands_mhz)
            ORV7_FUZZ_CHECK(between(f, 900, 2200), "user band at %g MHz", f);
        ORV7_FUZZ_CHECK(between(router->bandwidth_mhz, 1, 200), "user band width %g MHz", router->bandwidth_mhz);
        // EN 50494's own banks name positions A and B, whether the sky has a second one or not.
        const std::size_t positions = std::max<std::size_t>(sky.switch_ports.size(), 2);
        // With one switch input, positions is still 2, so a bank on port 1 passes and one on port
        // 2 fails; an empty bank slot passes.
        for (const auto& bank : router->banks)
            ORV7_FUZZ_CHECK(!bank || bank->port < positions, "a bank on input %u", bank ? bank->port : 0);
    }
}

}  // namespace orv7::fuzz
