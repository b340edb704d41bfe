#include "sim/physics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace orv7::sim {

namespace {

constexpr double k_pi = 3.14159265358979323846;

struct RateInfo {
    CodeRate rate;
    int num;
    int den;
    std::uint32_t kbch;            // EN 302 307 table 5a, normal FECFRAME
    std::array<double, 4> s2_qef;  // EN 302 307 ideal Es/N0 by modulation; NaN: not defined
    double s_ebn0;                 // EN 300 421 Eb/N0 for BER 2e-4 after Viterbi; NaN: not defined
};

constexpr double k_none = std::numeric_limits<double>::quiet_NaN();

// Ideal QEF Es/N0 of EN 302 307 (QPSK, 8PSK, 16APSK, 32APSK) and the Eb/N0 of EN 300 421 after the
// inner Viterbi decoder (BER 2e-4, which the Reed-Solomon code turns into quasi-error-free).
constexpr std::array<RateInfo, 12> k_rates = {{
    {CodeRate::r1_4, 1, 4, 16008, {-2.35, k_none, k_none, k_none}, k_none},
    {CodeRate::r1_3, 1, 3, 21408, {-1.24, k_none, k_none, k_none}, k_none},
    {CodeRate::r2_5, 2, 5, 25728, {-0.30, k_none, k_none, k_none}, k_none},
    {CodeRate::r1_2, 1, 2, 32208, {1.00, k_none, k_none, k_none}, 4.5},
    {CodeRate::r3_5, 3, 5, 38688, {2.23, 5.50, k_none, k_none}, k_none},
    {CodeRate::r2_3, 2, 3, 43040, {3.10, 6.62, 8.97, k_none}, 5.0},
    {CodeRate::r3_4, 3, 4, 48408, {4.03, 7.91, 10.21, 12.73}, 5.5},
    {CodeRate::r4_5, 4, 5, 51648, {4.68, k_none, 11.03, 13.64}, k_none},
    {CodeRate::r5_6, 5, 6, 53840, {5.18, 9.35, 11.61, 14.28}, 6.0},
    {CodeRate::r7_8, 7, 8, 0, {k_none, k_none, k_none, k_none}, 6.4},
    {CodeRate::r8_9, 8, 9, 57472, {6.20, 10.69, 12.89, 15.69}, k_none},
    {CodeRate::r9_10, 9, 10, 58192, {6.42, 10.98, 13.13, 16.05}, k_none},
}};

const RateInfo& info(CodeRate rate) { return k_rates[static_cast<std::size_t>(rate)]; }

// Cumulative power of a unit raised-cosine spectrum of unit symbol rate from -infinity to x.
double rc_cumulative(double x, double alpha)
{
    const double flat = (1.0 - alpha) / 2.0;
    const double edge = (1.0 + alpha) / 2.0;
    const double a = std::abs(x);
    double half = 0.0;  // power between 0 and |x|
    if (a <= flat) {
        half = a;
    } else {
        const double t = std::min(a, edge) - flat;
        // integral of (1 + cos(pi t / alpha)) / 2 over the taper
        half = flat + t / 2.0 + (alpha / (2.0 * k_pi)) * std::sin(k_pi * t / alpha);
    }
    return x < 0 ? 0.5 - half : 0.5 + half;
}

}  // namespace

double raised_cosine_shape(double x, double alpha)
{
    const double a = std::abs(x);
    const double flat = (1.0 - alpha) / 2.0;
    if (a <= flat)
        return 1.0;
    if (a >= (1.0 + alpha) / 2.0)
        return 0.0;
    return 0.5 * (1.0 + std::cos(k_pi / alpha * (a - flat)));
}

double db_to_ratio(double db) { return std::pow(10.0, db / 10.0); }
double ratio_to_db(double ratio) { return 10.0 * std::log10(ratio); }

double code_rate_value(CodeRate rate) { return static_cast<double>(info(rate).num) / info(rate).den; }

int bits_per_symbol(Modulation modulation)
{
    switch (modulation) {
    case Modulation::qpsk:
        return 2;
    case Modulation::psk8:
        return 3;
    case Modulation::apsk16:
        return 4;
    case Modulation::apsk32:
        return 5;
    }
    return 2;
}

double rolloff_value(Rolloff rolloff)
{
    switch (rolloff) {
    case Rolloff::r35:
        return 0.35;
    case Rolloff::r25:
        return 0.25;
    case Rolloff::r20:
        return 0.20;
    }
    return 0.35;
}

bool is_valid(DeliverySystem system, Modulation modulation, CodeRate rate)
{
    return ideal_qef_esn0_db(system, modulation, rate).has_value();
}

std::optional<double> ideal_qef_esn0_db(DeliverySystem system, Modulation modulation, CodeRate rate)
{
    const RateInfo& r = info(rate);
    if (system == DeliverySystem::dvbs) {
        if (modulation != Modulation::qpsk || std::isnan(r.s_ebn0))
            return std::nullopt;
        // Es/N0 = Eb/N0 + 10 log10(2 x rate x 188/204): two bits per QPSK symbol, the inner rate and
        // the Reed-Solomon (204,188) overhead (EN 300 421).
        return r.s_ebn0 + ratio_to_db(2.0 * code_rate_value(rate) * 188.0 / 204.0);
    }
    const double v = r.s2_qef[static_cast<std::size_t>(modulation)];
    if (std::isnan(v))
        return std::nullopt;
    return v;
}

double qef_threshold_db(DeliverySystem system, Modulation modulation, CodeRate rate)
{
    const auto ideal = ideal_qef_esn0_db(system, modulation, rate);
    return ideal ? *ideal + k_implementation_loss_db : std::numeric_limits<double>::quiet_NaN();
}

// Soft-decision Viterbi decoding of the K = 7 convolutional code falls by about one decade of bit error
// rate per 0.6 dB around its operating point; at the QEF threshold the rate is 2e-4 by definition.
double post_viterbi_ber(double margin_db)
{
    const double log_ber = std::log10(2e-4) - margin_db / 0.6;
    return std::clamp(std::pow(10.0, log_ber), 1e-15, 0.5);
}

// The LDPC code's waterfall is very steep: from a frame error rate of 0.1 to the QEF point (about 1e-7)
// in 0.3 dB, and on at the same slope.
double frame_error_rate(double margin_db)
{
    const double log_fer = -7.0 - margin_db * (6.0 / 0.3);
    return std::clamp(std::pow(10.0, log_fer), 0.0, 1.0);
}

std::uint32_t fecframe_data_bits(CodeRate rate)
{
    const std::uint32_t kbch = info(rate).kbch;
    return kbch == 0 ? 0 : kbch - 80;
}

std::uint32_t plframe_symbols(Modulation modulation, bool pilots)
{
    const std::uint32_t slots = 64800 / (static_cast<std::uint32_t>(bits_per_symbol(modulation)) * 90);
    std::uint32_t symbols = 90 * (slots + 1);
    if (pilots)
        symbols += 36 * ((slots - 1) / 16);
    return symbols;
}

double ts_rate_kbit_s(DeliverySystem system, Modulation modulation, CodeRate rate, bool pilots, double sr_ksps)
{
    if (system == DeliverySystem::dvbs)
        return sr_ksps * 2.0 * code_rate_value(rate) * 188.0 / 204.0;
    return sr_ksps * fecframe_data_bits(rate) / plframe_symbols(modulation, pilots);
}

double power_fraction(double lo_khz, double hi_khz, double sr_ksps, double alpha)
{
    if (hi_khz <= lo_khz || sr_ksps <= 0)
        return 0.0;
    return rc_cumulative(hi_khz / sr_ksps, alpha) - rc_cumulative(lo_khz / sr_ksps, alpha);
}

double matched_filter_leak(double df_khz, double sr_wanted, double alpha_wanted, double sr_other, double alpha_other)
{
    const double w_edge = (1.0 + alpha_wanted) * sr_wanted / 2.0;
    const double o_edge = (1.0 + alpha_other) * sr_other / 2.0;
    const double lo = std::max(-w_edge, df_khz - o_edge);
    const double hi = std::min(w_edge, df_khz + o_edge);
    if (hi <= lo)
        return 0.0;
    // Midpoint rule over the overlap; both shapes are smooth, 256 steps are plenty.
    constexpr int k_steps = 256;
    const double step = (hi - lo) / k_steps;
    double sum = 0.0;
    for (int i = 0; i < k_steps; ++i) {
        const double f = lo + (i + 0.5) * step;
        sum += raised_cosine_shape(f / sr_wanted, alpha_wanted) *
               raised_cosine_shape((f - df_khz) / sr_other, alpha_other) / sr_other;
    }
    // Interferer PSD (power / sr_other per kHz) through the matched filter: the power it adds to the
    // noise the matched filter lets through (N0 x sr_wanted).
    return sum * step;
}

}  // namespace orv7::sim
