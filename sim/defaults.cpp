/*
 * Completes a transponder from a scene entry. It checks the required fields and the ranges, then
 * fills every missing optional field with a default drawn from weighted tables. The generator is
 * seeded by the scene seed, the satellite name, the frequency and the polarisation. pick turns a
 * weight table into one value, default_code_rate chooses which table to use, and
 * complete_transponder validates as it fills. The first rule broken throws SkyError.
 */
#include "sim/defaults.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "sim/physics.h"
#include "sim/rng.h"

namespace orv7::sim {

namespace {

// Weights are relative and need not add up to 100.
template <class T>
struct Weighted {
    T value;
    double weight;
};

template <class T, std::size_t N>
T pick(Rng& rng, const std::array<Weighted<T>, N>& choices)
{
    double total = 0;
    for (const auto& c : choices)
        total += c.weight;
    // With weights 55, 15, 15, 10 and 5 and a draw giving x = 62, x is 55 or more, so it drops to
    // 7, which is below 15, and the result is r2_3.
    double x = rng.uniform() * total;
    for (const auto& c : choices) {
        if (x < c.weight)
            return c.value;
        x -= c.weight;
    }
    // Reached only if x is still at or above the last weight after every subtraction.
    return choices.back().value;
}

// Code rates operators use, by delivery system and modulation: DVB-S overwhelmingly 3/4, DVB-S2 8PSK
// mostly 2/3 and 3/4, QPSK spread over the lower rates.
CodeRate default_code_rate(Rng& rng, DeliverySystem system, Modulation modulation)
{
    // DVB-S allows only QPSK, so the modulation is not consulted here.
    if (system == DeliverySystem::dvbs)
        return pick(rng, std::array<Weighted<CodeRate>, 5>{{{CodeRate::r3_4, 55},
                                                            {CodeRate::r2_3, 15},
                                                            {CodeRate::r5_6, 15},
                                                            {CodeRate::r7_8, 10},
                                                            {CodeRate::r1_2, 5}}});
    switch (modulation) {
    case Modulation::qpsk:
        return pick(rng, std::array<Weighted<CodeRate>, 5>{{{CodeRate::r3_4, 40},
                                                            {CodeRate::r2_3, 20},
                                                            {CodeRate::r3_5, 15},
                                                            {CodeRate::r5_6, 15},
                                                            {CodeRate::r9_10, 10}}});
    case Modulation::psk8:
        return pick(rng, std::array<Weighted<CodeRate>, 4>{
                             {{CodeRate::r2_3, 45}, {CodeRate::r3_4, 30}, {CodeRate::r5_6, 15}, {CodeRate::r3_5, 10}}});
    case Modulation::apsk16:
        return pick(rng, std::array<Weighted<CodeRate>, 2>{{{CodeRate::r2_3, 50}, {CodeRate::r3_4, 50}}});
    case Modulation::apsk32:
        return pick(rng, std::array<Weighted<CodeRate>, 2>{{{CodeRate::r3_4, 50}, {CodeRate::r4_5, 50}}});
    }
    return CodeRate::r3_4;
}

std::string describe(double v)
{
    char buf[32];
    // %g prints 2.5 rather than 2.500000, keeping the range messages short.
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

Transponder complete_transponder(const TransponderEntry& given, std::uint64_t seed, std::string_view satellite,
                                 bool direct_if)
{
    if (!given.frequency_khz)
        throw SkyError("FREQUENCY is missing");
    if (!given.symbol_rate)
        throw SkyError("SYMBOL_RATE is missing");
    // A direct-IF scene may omit the polarisation; it then defaults to vertical for the seed.
    if (!given.polarisation && !direct_if)
        throw SkyError("POLARIZATION is missing (HORIZONTAL or VERTICAL)");

    const std::uint32_t f = *given.frequency_khz;
    if (direct_if && (f < 100000 || f > 3000000))
        throw SkyError("FREQUENCY " + std::to_string(f) +
                       " kHz is not a frequency on the cable of a direct-IF scene (100000 to 3000000 kHz)");
    if (!direct_if && (f < 1000000 || f > 40000000))
        throw SkyError("FREQUENCY " + std::to_string(f) + " kHz is not a satellite frequency (give it in kHz)");
    const std::uint32_t sr = *given.symbol_rate;
    if (sr < k_min_symbol_rate || sr > k_max_symbol_rate)
        throw SkyError("SYMBOL_RATE " + std::to_string(sr) + " Sym/s is outside " + std::to_string(k_min_symbol_rate) +
                       " to " + std::to_string(k_max_symbol_rate) + " Sym/s");

    // One generator per transponder, seeded by its identity: defaults do not depend on reading order.
    const Polarisation pol = given.polarisation.value_or(Polarisation::vertical);
    // value_or evaluates its argument every time, so the code-rate, roll-off, pilot, weak, C/N and
    // level draws always happen in this order. A given field therefore never shifts the defaults
    // drawn after it, but reordering these draws changes the defaults of every scene.
    Rng rng(hash_combine(hash_combine(hash_combine(seed, hash_string(satellite)), f), static_cast<std::uint64_t>(pol)));

    Transponder tp{};
    tp.name = given.name;
    tp.frequency_khz = f;
    tp.polarisation = pol;
    tp.symbol_rate = sr;
    // A transponder without a delivery system is DVB-S unless its modulation says otherwise.
    tp.system = given.system.value_or(given.modulation && *given.modulation != Modulation::qpsk ? DeliverySystem::dvbs2
                                                                                                : DeliverySystem::dvbs);
    tp.modulation = given.modulation.value_or(Modulation::qpsk);
    // Only an explicit DVB-S with a non-QPSK modulation reaches this check.
    if (tp.system == DeliverySystem::dvbs && tp.modulation != Modulation::qpsk)
        throw SkyError("MODULATION " + std::string(name(tp.modulation)) + " does not exist in DVB-S (QPSK only)");
    tp.code_rate = given.code_rate.value_or(default_code_rate(rng, tp.system, tp.modulation));
    if (!is_valid(tp.system, tp.modulation, tp.code_rate))
        throw SkyError("INNER_FEC " + std::string(name(tp.code_rate)) + " with " + std::string(name(tp.modulation)) +
                       " does not exist in " + std::string(name(tp.system)));

    if (tp.system == DeliverySystem::dvbs) {
        // DVB-S has one roll-off and no pilots.
        tp.rolloff = given.rolloff.value_or(Rolloff::r35);
        if (tp.rolloff != Rolloff::r35)
            throw SkyError("ROLLOFF " + std::string(name(tp.rolloff)) + " does not exist in DVB-S (35 only)");
        tp.pilots = given.pilots.value_or(false);
        if (tp.pilots)
            throw SkyError("PILOT ON does not exist in DVB-S");
    } else {
        // Roll-off 0.35 is still the most common; pilots are the rule above QPSK (phase noise).
        tp.rolloff = given.rolloff.value_or(
            pick(rng, std::array<Weighted<Rolloff>, 3>{{{Rolloff::r35, 50}, {Rolloff::r25, 25}, {Rolloff::r20, 25}}}));
        // One uniform is drawn whatever the modulation: QPSK gets pilots half the time, higher
        // orders 85% of the time.
        tp.pilots =
            given.pilots.value_or(tp.modulation == Modulation::qpsk ? rng.uniform() < 0.5 : rng.uniform() < 0.85);
    }
    tp.inverted = given.inverted.value_or(false);

    // Clear-sky link margins of 2.5 to 8 dB over the QEF point; one transponder in ten is weak (a spot
    // beam's edge, a low-power carrier): -1 to +1.5 dB, some of them below what can be received.
    const bool weak = rng.uniform() < 0.10;
    const double threshold = qef_threshold_db(tp.system, tp.modulation, tp.code_rate);
    tp.cn_db = given.cn_db.value_or(
        std::round((threshold + (weak ? rng.uniform(-1.0, 1.5) : rng.uniform(2.5, 8.0))) * 10) / 10);
    tp.level_dbm =
        given.level_dbm.value_or(std::round((weak ? rng.uniform(-72.0, -62.0) : rng.uniform(-58.0, -38.0)) * 10) / 10);
    // The negated form also rejects NaN. Given values are checked here as well as drawn ones.
    if (!(tp.cn_db >= k_min_cn_db && tp.cn_db <= k_max_cn_db))
        throw SkyError("CN_DB " + describe(tp.cn_db) + " is outside " + describe(k_min_cn_db) + " to " +
                       describe(k_max_cn_db) + " dB");
    if (!(tp.level_dbm >= k_min_level_dbm && tp.level_dbm <= k_max_level_dbm))
        throw SkyError("LEVEL_DBM " + describe(tp.level_dbm) + " is outside " + describe(k_min_level_dbm) + " to " +
                       describe(k_max_level_dbm) + " dBm");
    return tp;
}

}  // namespace orv7::sim
