#include "sim/acquisition.h"

#include <algorithm>
#include <cmath>

#include "sim/physics.h"

namespace orv7::sim {

namespace {

using Ms = std::chrono::duration<double, std::milli>;

kernel::Duration ms(double v) { return std::chrono::duration_cast<kernel::Duration>(Ms(v)); }

// Duration of a number of symbols at a symbol rate, in ms (symbols per kSym/s).
double symbols_ms(double symbols, double sr_ksps) { return symbols / sr_ksps; }

// The microcontroller steps its acquisition program on a 1 ms tick.
constexpr double k_tick_ms = 1.0;
constexpr double k_agc_ms = 1.0;
constexpr double k_timing_symbols = 10000.0;
constexpr double k_bin_dwell_symbols = 2048.0;
constexpr double k_viterbi_symbols_per_rate = 4096.0;
constexpr double k_blind_viterbi_symbols_per_rate = 1024.0;
constexpr double k_min_no_signal_ms = 20.0;
constexpr std::uint32_t k_longest_plframe = 33282;  // QPSK with pilots

// Position of a DVB-S rate in the Viterbi decoder's search order.
int viterbi_search_index(CodeRate rate)
{
    switch (rate) {
    case CodeRate::r1_2:
        return 0;
    case CodeRate::r2_3:
        return 1;
    case CodeRate::r3_4:
        return 2;
    case CodeRate::r5_6:
        return 3;
    default:
        return 4;
    }
}

double db_or(double ratio, double floor_db) { return ratio > 0 ? ratio_to_db(ratio) : floor_db; }

// Equaliser taps: the centre tap at 256, the side energy spread over the neighbours with a decaying
// envelope and random phases.
void make_taps(Plan& p, Rng& rng)
{
    constexpr double k_centre = 256.0;
    double weights[21];
    double total = 0;
    for (int k = 0; k < 21; ++k) {
        weights[k] = k == 10 ? 0.0 : std::exp(-std::abs(k - 10) / 2.5);
        total += weights[k];
    }
    for (int k = 0; k < 21; ++k) {
        double re = 0, im = 0;
        if (k == 10) {
            re = k_centre;
        } else {
            const double amplitude = k_centre * std::sqrt(p.spread * weights[k] / total);
            const double phase = rng.uniform(0.0, 6.283185307179586);
            re = amplitude * std::cos(phase);
            im = amplitude * std::sin(phase);
        }
        p.taps[k] = static_cast<std::int16_t>(std::clamp(std::lround(re), -512L, 511L));
        p.taps[21 + k] = static_cast<std::int16_t>(std::clamp(std::lround(im), -512L, 511L));
    }
}

// Rate hops of a blind timing loop, each of twice the loop's own pull-in, alternately above and below
// the programmed rate, until it meets a rate `error` (a share of the programmed rate) away.
double rate_hops(double error)
{
    const double beyond = std::max(0.0, std::abs(error) - k_symbol_rate_tolerance);
    return 1.0 + 2.0 * std::ceil(beyond / (2.0 * k_symbol_rate_tolerance));
}

}  // namespace

double symbol_rate_pull_in(const AcquisitionSetup& setup)
{
    return setup.blind ? std::max(k_symbol_rate_tolerance, setup.sr_search) : k_symbol_rate_tolerance;
}

Reception reception_of(const Carrier& wanted, const Cable& cable, bool cci_cancel)
{
    Reception r;
    const double alpha = rolloff_value(wanted.rolloff);
    const double c_mw = db_to_ratio(wanted.level_dbm);
    const double tuner_noise_mw = db_to_ratio(k_tuner_noise_dbm_hz) * wanted.symbol_rate_ksps * 1000.0;
    double interference_mw = 0;
    double strongest = 0;
    for (const Carrier& other : cable.carriers) {
        if (&other == &wanted || (other.frequency_khz == wanted.frequency_khz && other.label == wanted.label))
            continue;
        const double df = other.frequency_khz - wanted.frequency_khz;
        const double leak = matched_filter_leak(df, wanted.symbol_rate_ksps, alpha, other.symbol_rate_ksps,
                                                rolloff_value(other.rolloff));
        const double i_mw = db_to_ratio(other.level_dbm) * leak;
        if (i_mw > strongest) {
            strongest = i_mw;
            r.interferer_offset_khz = df;
        }
        interference_mw += i_mw;
    }
    if (cci_cancel)
        interference_mw /= db_to_ratio(k_cci_suppression_db);
    r.isr_db = db_or(strongest / c_mw, -99.0);
    const double inverse = 1.0 / db_to_ratio(wanted.cn_db) + tuner_noise_mw / c_mw + interference_mw / c_mw;
    r.cn_db = ratio_to_db(1.0 / inverse);
    return r;
}

Plan plan_acquisition(kernel::TimePoint start, const AcquisitionSetup& setup, const Cable& cable, Rng& rng)
{
    Plan p;
    p.start = start;
    p.setup = setup;
    p.mirror = (cable.mirrored != setup.iq_swap) ? -1.0 : 1.0;
    auto jitter = [&rng] { return 1.0 + 0.1 * rng.uniform(-1.0, 1.0); };
    auto stage = [](double v) { return std::max(v, k_tick_ms); };

    const double sr_p = setup.symbol_rate_ksps;
    const double bin_khz = std::max(sr_p / 4.0, 1.0);
    const double dwell_ms = sr_p > 0 ? symbols_ms(k_bin_dwell_symbols, sr_p) : 1.0;
    double t = k_agc_ms * jitter();
    p.agc_end = ms(t);

    // The carrier the sweep meets first: nearest the search point, inside the filter, detectable, with
    // a symbol rate the timing loop can pull in.
    const double search_khz = setup.lo_khz - p.mirror * setup.offset_khz;
    const Carrier* found = nullptr;
    if (setup.tuner_awake && setup.lo_khz > 0 && sr_p > 0) {
        for (const Carrier& c : cable.carriers) {
            if (std::abs(c.frequency_khz - search_khz) > k_capture_khz)
                continue;
            if (std::abs(c.frequency_khz - setup.lo_khz) >= setup.filter_khz)
                continue;
            if (std::abs(c.symbol_rate_ksps - sr_p) > symbol_rate_pull_in(setup) * sr_p)
                continue;
            if (reception_of(c, cable, setup.cci_cancel).cn_db < k_detection_limit_db)
                continue;
            if (!found || std::abs(c.frequency_khz - search_khz) < std::abs(found->frequency_khz - search_khz))
                found = &c;
        }
    }

    if (!found) {
        const double sweep_ms = (1.0 + 2.0 * std::ceil(k_capture_khz / bin_khz)) * dwell_ms;
        const double hops = setup.blind ? rate_hops(symbol_rate_pull_in(setup)) : 1.0;
        const double timing_ms = sr_p > 0 ? symbols_ms(hops * k_timing_symbols, sr_p) : 1.0;
        p.outcome = Outcome::no_signal;
        p.timing_end = p.carrier_end = p.sync_end = p.lock_end = kernel::Duration::max();
        p.flag_at = ms(std::max(k_min_no_signal_ms, t + 2.0 * (timing_ms + sweep_ms)) * jitter());
        p.restart_at = p.agc_end + (p.flag_at - p.agc_end) / 2;
        return p;
    }

    const Carrier& c = *found;
    p.carrier = c;
    p.reception = reception_of(c, cable, setup.cci_cancel);
    p.margin_db = p.reception.cn_db - qef_threshold_db(c.system, c.modulation, c.code_rate);
    p.sync_possible = p.margin_db >= k_sync_margin_db;

    const double hops = setup.blind ? rate_hops(c.symbol_rate_ksps / sr_p - 1.0) : 1.0;
    t += stage(symbols_ms(hops * k_timing_symbols, sr_p) * jitter());
    p.timing_end = ms(t);
    const double bins = 1.0 + 2.0 * std::ceil(std::abs(c.frequency_khz - search_khz) / bin_khz);
    t += stage(bins * dwell_ms * jitter());
    p.carrier_end = ms(t);

    const bool right_standard = setup.dvbs2 == (c.system == DeliverySystem::dvbs2);
    const double sr = c.symbol_rate_ksps;
    // When the demodulator, having tried to synchronise from the carrier's finding on, gives up.
    const double found_at = t;
    const double viterbi_dwell = setup.blind ? k_blind_viterbi_symbols_per_rate : k_viterbi_symbols_per_rate;
    auto search_failed_at = [&] {
        const double search = setup.dvbs2 ? 4.0 * k_longest_plframe : 5.0 * viterbi_dwell;
        return ms(found_at + stage(symbols_ms(search, sr) * jitter()));
    };
    if (!right_standard) {
        p.outcome = Outcome::wrong_standard;
        p.flag_at = search_failed_at();
        p.sync_end = p.lock_end = kernel::Duration::max();
    } else {
        p.flag_at = kernel::Duration::max();
        if (setup.dvbs2) {
            const double frame = plframe_symbols(c.modulation, c.pilots);
            t += stage(symbols_ms(2.0 * frame, sr) * jitter());
            p.sync_end = ms(t);
            t += stage(symbols_ms(2.0 * frame, sr) * jitter());
            p.lock_end = ms(t);
        } else {
            t += stage(symbols_ms((viterbi_search_index(c.code_rate) + 1) * viterbi_dwell, sr) * jitter());
            p.sync_end = ms(t);
            // 8 packets of 204 bytes, 2 x rate bits per symbol.
            t += stage(symbols_ms(8.0 * 204 * 8 / (2.0 * code_rate_value(c.code_rate)), sr) * jitter());
            p.lock_end = ms(t);
        }
        if (!p.sync_possible) {
            p.sync_end = p.lock_end = kernel::Duration::max();
            p.flag_at = search_failed_at();
        }
        p.outcome = p.margin_db >= k_lock_margin_db ? Outcome::locked : Outcome::no_lock;
        if (p.outcome != Outcome::locked)
            p.lock_end = kernel::Duration::max();
    }

    // The timing loop estimates the rate to about 1e-4; the carrier loop leaves an error of about 2e-4
    // of the symbol rate, which the residual (selector 6) shows.
    p.measured_sr_ksps = sr * (1.0 + 1e-4 * rng.normal());
    p.residual_khz = (2e-4 * sr + 0.3) * rng.normal();
    p.derotator_khz = p.mirror * (setup.lo_khz - c.frequency_khz) + p.residual_khz;

    // Equaliser spread: inter-symbol interference where the baseband filter cuts the carrier's spectrum
    // (a wide equaliser removes most of it), plus tap noise from averaging over 1024 symbols.
    const double inside =
        power_fraction(setup.lo_khz - setup.filter_khz - c.frequency_khz,
                       setup.lo_khz + setup.filter_khz - c.frequency_khz, sr, rolloff_value(c.rolloff));
    const double isi = 2.0 * std::max(0.0, 1.0 - inside) * (setup.wide_equaliser ? 0.1 : 1.0);
    p.spread = isi + 40.0 / (db_to_ratio(p.reception.cn_db) * 1024.0);
    make_taps(p, rng);
    return p;
}

Progress progress_at(const Plan& p, kernel::TimePoint now)
{
    Progress g;
    const kernel::Duration e = now - p.start;
    if (e < p.agc_end) {
        g.state = state::agc;
        return g;
    }
    g.agc = true;
    if (p.outcome == Outcome::no_signal) {
        g.no_signal = e >= p.flag_at;
        g.state = e >= p.restart_at ? state::search_restart : state::sweep;
        return g;
    }
    if (e < p.timing_end) {
        g.state = state::timing;
        return g;
    }
    g.timing = true;
    if (e < p.carrier_end) {
        g.state = state::sweep;
        return g;
    }
    g.carrier = true;
    const bool s2 = p.setup.dvbs2;
    g.wrong_standard = e >= p.flag_at;
    g.sync = e >= p.sync_end;
    g.locked = e >= p.lock_end;
    if (g.locked)
        g.state = s2 ? state::s2_locked : state::s_locked;
    else if (g.sync)
        g.state = s2 ? state::s2_decoding : state::s_sync;
    else
        g.state = s2 ? state::s2_header : state::s_viterbi;
    return g;
}

}  // namespace orv7::sim
