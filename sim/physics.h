// Numbers of the physical layer the model computes with: code rates, constellations, frame sizes,
// the quasi-error-free thresholds of the two standards, the error-rate curves around them, and the
// raised-cosine spectrum that sets how much neighbouring carriers overlap.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/catalog.h"

namespace orv7::sim {

double db_to_ratio(double db);
double ratio_to_db(double ratio);

double code_rate_value(CodeRate rate);
int bits_per_symbol(Modulation modulation);
double rolloff_value(Rolloff rolloff);

// Whether the standard defines this combination (EN 300 421: QPSK with 1/2, 2/3, 3/4, 5/6, 7/8 and
// roll-off 0.35 only; EN 302 307: the modulation and code-rate pairs of its table of MODCODs).
bool is_valid(DeliverySystem system, Modulation modulation, CodeRate rate);

// Ideal Es/N0 (dB) for quasi-error-free reception on an AWGN channel, or nothing for a combination the
// standard does not define.
std::optional<double> ideal_qef_esn0_db(DeliverySystem system, Modulation modulation, CodeRate rate);

// A real demodulator needs somewhat more than the ideal figures; this model's implementation loss.
inline constexpr double k_implementation_loss_db = 0.5;

// The C/N (Es/N0, dB) at which this model receives a transponder quasi error free: the ideal figure
// plus the implementation loss. NaN for a combination the standard does not define.
double qef_threshold_db(DeliverySystem system, Modulation modulation, CodeRate rate);

// The decoders keep frame and packet synchronisation a little below the QEF point, where errors become
// visible in the counters; below this margin (dB relative to the QEF threshold) the demodulator does
// not lock.
inline constexpr double k_lock_margin_db = -0.3;

// DVB-S bit error rate after the Viterbi decoder at a margin (dB) over the QEF threshold.
double post_viterbi_ber(double margin_db);
// DVB-S2 FECFRAME error rate after LDPC and BCH at a margin (dB) over the QEF threshold.
double frame_error_rate(double margin_db);

// Data bits of a normal FECFRAME after the 80-bit BBHEADER: K_bch - 80 (EN 302 307, table 5a).
std::uint32_t fecframe_data_bits(CodeRate rate);
// Symbols of a PLFRAME carrying one normal FECFRAME (EN 302 307, 5.5): 90 per slot, a 90-symbol
// header, and with pilots a 36-symbol pilot block after every 16 slots.
std::uint32_t plframe_symbols(Modulation modulation, bool pilots);

// The transport stream a carrier delivers (kbit/s, symbol rate in kSym/s): in DVB-S two bits a symbol
// times the inner code rate times the Reed-Solomon 188/204 (EN 300 421); in DVB-S2 the data field of
// each FECFRAME, K_bch - 80 bits, once per PLFRAME (EN 302 307).
double ts_rate_kbit_s(DeliverySystem system, Modulation modulation, CodeRate rate, bool pilots, double sr_ksps);

// Raised-cosine power spectral density, peak 1, at x symbol rates from the carrier's centre.
double raised_cosine_shape(double x, double alpha);

// Share of a raised-cosine carrier's power (symbol rate sr, roll-off alpha) that lies between lo and
// hi, frequencies relative to the carrier's centre (kHz, kSym/s).
double power_fraction(double lo_khz, double hi_khz, double sr_ksps, double alpha);

// Share of an interfering carrier's power (centre df_khz from the wanted one) that passes the wanted
// carrier's matched filter: the interferer adds (returned value) x (its power) to the noise power that
// the matched filter passes (N0 x the wanted symbol rate). 0 when the spectra do not overlap.
double matched_filter_leak(double df_khz, double sr_wanted, double alpha_wanted, double sr_other, double alpha_other);

}  // namespace orv7::sim
