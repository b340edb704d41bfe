// Acquisition in virtual time. When the microcontroller starts the demodulator (hold released, awake)
// the model plans the whole acquisition at once from what the demodulator was programmed with and what
// is on the cable: which carrier it will find, whether it locks, and when each stage ends. Everything
// the status registers show later is read off that plan at the virtual time of the access; nothing runs
// in between.
//
// The model's choices, and why:
// - The demodulator looks for a carrier at LO - (programmed carrier offset) with the programmed symbol
//   rate and standard. Its frequency search sweeps +-10 MHz around that point (k_capture_khz): an LNB
//   oscillator may be off by 2 MHz and more, and the search must reach beyond the driver's 6 MHz
//   acceptance window, so that a carrier found too far off is locked and then rejected by the driver
//   rather than silently missed. A carrier must also lie inside the tuner's baseband filter.
// - The timing loop pulls in a symbol-rate error of +-2 % (k_symbol_rate_tolerance): the timing error
//   detector averages to nothing beyond that. A master clock stale by one step (93, 96, 99 MHz are 3 %
//   apart) therefore makes the programmed rate miss, as it would on the chip.
// - A carrier is detected down to an Es/N0 of -5 dB (the PL-header correlator and the DVB-S timing
//   detector), frame or Viterbi synchronisation holds to 3 dB under the QEF point, and the decoders
//   lock down to 0.3 dB under it (k_lock_margin_db), where errors show in the counters.
// - Lock time: 1 ms of AGC settling, 10000 symbols of timing recovery, 2048 symbols per frequency bin of
//   a quarter of the symbol rate out to the carrier, then for DVB-S the code-rate and phase search
//   (4096 symbols per rate tried, in the order 1/2, 2/3, 3/4, 5/6, 7/8) and 8 packets of byte and packet
//   sync, for DVB-S2 two PLFRAMEs to find and confirm the PL header and two more to decode. Each stage
//   takes at least one 1 ms tick of the microcontroller's control loop, and the whole is spread +-10 %
//   by the seed. About 6 ms at 27.5 MSym/s DVB-S2, 150 ms at 1 MSym/s.
// - Flags in reg 0xb3: bit 7 (no signal) once two full sweeps found no carrier, at least 20 ms after the
//   start; while the second sweep runs the state reads 0x38 (the sweep starts over). Bit 6 (the search
//   in this standard failed) once every DVB-S code rate and phase was tried (20480 symbols), or four of
//   the longest PLFRAMEs (4 x 33282 symbols) passed without a PL header: the demodulator cannot tell a
//   carrier of the other standard from one too weak to synchronise, so both raise it.
// - A blind-scan acquisition (the blind-scan programs set reg 0xbe bit 0, a tune's programs clear it) is
//   given a candidate's rate from the spectrum search: a word of mclk/512 (about 190 kSym/s) less the
//   search's bias, a few hundred kSym/s off, which is a large share of a low rate. Its timing loop
//   therefore searches the rate: it hops by twice its own +-2 % pull-in, alternately above and below the
//   programmed rate, out to the span the blind-scan program writes into reg 0xc7 (bits 4:0, in 1/128 of
//   the rate: 0x1b up to 2500 kSym/s, +-21 %; 0x0b up to 5000, +-8.6 %; 0x16 above, +-17 %; a tune
//   writes 0x00), each hop 10000 symbols. So a candidate locks and the read-backs show the true rate and
//   offset. The blind-scan programs also shorten the DVB-S code-rate search (reg 0xc6 = 0x40 where a
//   tune writes 0xff) to 1024 symbols a rate: a DVB-S attempt that meets a DVB-S2 carrier raises reg
//   0xb3 bit 6 after 5120 symbols of Viterbi search, 2.6 ms at 2 MSym/s, long before the driver's first
//   poll, and the driver goes on to DVB-S2 at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "kernel/clock.h"
#include "sim/rng.h"
#include "sim/sky.h"

namespace orv7::sim {

inline constexpr double k_capture_khz = 10000.0;
inline constexpr double k_symbol_rate_tolerance = 0.02;
inline constexpr double k_detection_limit_db = -5.0;
inline constexpr double k_sync_margin_db = -3.0;
// The tuner's noise referred to its input: kT (-174 dBm/Hz) plus a 7 dB noise figure.
inline constexpr double k_tuner_noise_dbm_hz = -167.0;
// What the co-channel canceller takes off an interferer's power.
inline constexpr double k_cci_suppression_db = 10.0;

// What the demodulator was programmed with when it started.
struct AcquisitionSetup {
    bool dvbs2 = false;
    double symbol_rate_ksps = 0;
    double offset_khz = 0;  // programmed carrier offset: how far the LO lies above the carrier
    double lo_khz = 0;      // 0: the tuner was never tuned
    double filter_khz = 0;  // baseband filter cut-off
    bool iq_swap = false;   // reg 0x4d bit 1
    bool wide_equaliser = false;
    bool cci_cancel = true;  // reg 0x56 bit 0 clear
    bool tuner_awake = true;
    bool blind = false;    // reg 0xbe bit 0: a blind-scan acquisition
    double sr_search = 0;  // blind: the rate searched on each side, a share of the rate (reg 0xc7 & 0x1f) / 128
};

// The symbol-rate error the timing loop pulls in, a share of the programmed rate.
double symbol_rate_pull_in(const AcquisitionSetup& setup);

enum class Outcome { no_signal, wrong_standard, no_lock, locked };

// How a carrier arrives at the demodulator.
struct Reception {
    double cn_db = -99;   // effective Es/N0: the sky's C/N, the tuner's noise, interference
    double isr_db = -99;  // strongest interferer over the carrier, after the matched filter
    double interferer_offset_khz = 0;
};

Reception reception_of(const Carrier& wanted, const Cable& cable, bool cci_cancel);

struct Plan {
    kernel::TimePoint start{};
    AcquisitionSetup setup;
    Outcome outcome = Outcome::no_signal;
    std::optional<Carrier> carrier;
    double mirror = 1.0;  // -1 when the demodulator sees the band spectrally inverted
    Reception reception;
    double margin_db = 0;  // effective Es/N0 over the QEF threshold
    bool sync_possible = false;
    // Ends of the stages, from the start; restart_at: no carrier in the first sweep, the second begins.
    kernel::Duration agc_end{}, timing_end{}, carrier_end{}, sync_end{}, lock_end{}, restart_at{}, flag_at{};
    double measured_sr_ksps = 0;
    double derotator_khz = 0;             // at lock: mirror x (LO - carrier) plus the loop's error
    double residual_khz = 0;              // the loop's error
    double spread = 0;                    // equaliser side-tap energy over centre-tap energy
    std::array<std::int16_t, 42> taps{};  // 21 complex taps, real then imaginary, 10-bit
};

Plan plan_acquisition(kernel::TimePoint start, const AcquisitionSetup& setup, const Cable& cable, Rng& rng);

// What the demodulator shows at a moment of its plan.
struct Progress {
    std::uint8_t state = 0x00;  // reg 0xb3 bits 5:0
    bool agc = false;
    bool timing = false;
    bool carrier = false;
    bool sync = false;  // DVB-S: Viterbi sync; DVB-S2: PL header
    bool locked = false;
    bool no_signal = false;       // reg 0xb3 bit 7
    bool wrong_standard = false;  // reg 0xb3 bit 6: the search in the programmed standard failed
};

Progress progress_at(const Plan& plan, kernel::TimePoint now);

// reg 0xb3 state codes (bits 5:0); the co-channel check waits while a state is below 4 or 0x38, and the
// DVB-S2 spread check runs from 0x21 on.
namespace state {
inline constexpr std::uint8_t idle = 0x00;            // held, asleep, or no program
inline constexpr std::uint8_t agc = 0x01;             // AGC settling
inline constexpr std::uint8_t timing = 0x02;          // symbol timing recovery
inline constexpr std::uint8_t sweep = 0x03;           // frequency search
inline constexpr std::uint8_t s_viterbi = 0x10;       // DVB-S code-rate and phase search
inline constexpr std::uint8_t s_sync = 0x11;          // DVB-S Viterbi synchronised, byte/packet sync
inline constexpr std::uint8_t s_locked = 0x12;        // DVB-S tracking
inline constexpr std::uint8_t s2_header = 0x20;       // DVB-S2 PL header search
inline constexpr std::uint8_t s2_decoding = 0x21;     // DVB-S2 frames found, decoders converging
inline constexpr std::uint8_t s2_locked = 0x22;       // DVB-S2 tracking
inline constexpr std::uint8_t search_restart = 0x38;  // no carrier in a full sweep: it starts over
}  // namespace state

}  // namespace orv7::sim
