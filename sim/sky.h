// The sky face of the simulator: satellites and their transponders, the universal LNB that converts
// them to the cable's IF band, and what the satellite equipment selects onto the cable (the cable
// state). The chip model asks the sky for the signal on its cable and never looks further.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/catalog.h"

namespace orv7::sim {

struct Transponder {
    std::string name;             // for messages: the channel name, or "11362 H"
    std::uint32_t frequency_khz;  // RF frequency; in a direct-IF scene, the frequency on the cable
    Polarisation polarisation;
    DeliverySystem system;
    std::uint32_t symbol_rate;  // Sym/s
    Modulation modulation;
    CodeRate code_rate;
    Rolloff rolloff;
    bool pilots;
    bool inverted;     // transmitted with inverted spectrum
    double cn_db;      // carrier to noise in the symbol-rate bandwidth (Es/N0), dB
    double level_dbm;  // carrier power at the receiver's input, dBm
};

struct Satellite {
    std::string name;
    std::vector<Transponder> transponders;
};

// An LNB, a universal Ku-band one by default: low band with the 9750 MHz oscillator (22 kHz tone off),
// high band with 10600 MHz (tone on); 13 V selects vertical and 18 V horizontal polarisation. An LNB
// with one oscillator has it in both bands. IF = |RF - LO|: an oscillator above the RF (C band, 5150
// MHz) puts the band on the cable mirrored, each carrier with its spectrum inverted.
struct Lnb {
    double lo_low_mhz = 9750.0;
    double lo_high_mhz = 10600.0;
    double switch_mhz = 11700.0;
    double lo_error_khz = 0.0;  // the oscillator's actual frequency minus its nominal one

    double lo_khz(Band band) const { return (band == Band::low ? lo_low_mhz : lo_high_mhz) * 1000.0 + lo_error_khz; }
    double if_khz(double rf_khz, Band band) const { return std::abs(rf_khz - lo_khz(band)); }
    bool inverts(double rf_khz, Band band) const { return lo_khz(band) > rf_khz; }
};

// EN 50494 gives a channel-change command three bits of user band.
inline constexpr std::size_t k_max_user_bands = 8;

// What a single-cable router was last told for one user band (EN 50494 channel change): the bank (which
// LNB output it takes: position, polarisation, band) and the tuning word T = round((f_IF + f_UB) / 4) - 350,
// from which it converts the IF (T + 350) x 4 - f_UB MHz to the user band's centre f_UB.
struct UserBandTuning {
    unsigned bank = 0;
    unsigned word = 0;
    friend bool operator==(const UserBandTuning&, const UserBandTuning&) = default;
};

// What the satellite equipment puts on the cable: LNB supply, polarisation (13/18 V), band (22 kHz
// tone), the switch input (DiSEqC committed or uncommitted port, tone burst A/B) and, in a single-cable
// installation, what the router puts on each user band. A scene may state it (Sky::cable); otherwise the
// chip's satellite-equipment block drives it.
struct CableState {
    bool lnb_powered = true;
    Polarisation polarisation = Polarisation::vertical;
    Band band = Band::low;
    unsigned port = 0;
    std::array<std::optional<UserBandTuning>, k_max_user_bands> user_bands{};
    friend bool operator==(const CableState&, const CableState&) = default;
};

// The switch between the dish's LNBs and the cable (SwitchKind, sim/catalog.h): a committed switch
// (DiSEqC 1.0, E0 10 38 Fx, up to four inputs), an uncommitted one (DiSEqC 1.1, E0 10 39 Fx, up to four
// inputs), or a tone-burst switch (burst A or B, two inputs).

// A single-cable router (EN 50494) in place of the switch: it takes the LNB outputs of up to two
// positions and moves the one transponder each receiver asks for to that receiver's user band.
struct SingleCable {
    // What a bank selects: the satellite position (switch input), polarisation and band.
    struct Bank {
        unsigned port = 0;
        Polarisation polarisation = Polarisation::vertical;
        Band band = Band::low;
    };
    std::vector<double> user_bands_mhz;  // centre frequency f_UB of user band 0, 1, ...; at most 8
    double bandwidth_mhz = 40.0;         // a user band passes what lies within half of it, cutting carriers
    bool replies = true;                 // answers a message that asks for a reply (framing 0xE2/0xE3)
    // EN 50494 numbers the banks by position (bit 2: A, B), polarisation (bit 1: vertical, horizontal)
    // and band (bit 0: low, high); a bank without an entry is not connected.
    std::array<std::optional<Bank>, k_max_user_bands> banks = standard_banks();

    static std::array<std::optional<Bank>, k_max_user_bands> standard_banks();
    // The IF (kHz) that the router converts to the user band's centre for a tuning word.
    static double converted_if_khz(unsigned word, double user_band_mhz);
};

// Who decides what is on the cable: the scene (Sky::cable, fixed; for tests without satellite
// equipment), or the chip's satellite-equipment block and the equipment on the cable.
enum class CableControl { stated, equipment };

// One transponder as it arrives on the cable.
struct Carrier {
    std::string label;
    double frequency_khz;  // centre frequency on the cable
    double symbol_rate_ksps;
    DeliverySystem system;
    Modulation modulation;
    CodeRate code_rate;
    Rolloff rolloff;
    bool pilots;
    bool inverted;
    double cn_db;
    double level_dbm;
};

// The signal on one cable: the carriers in frequency order, and the noise under them.
struct Cable {
    std::vector<Carrier> carriers;
    double noise_dbm_hz = -174.0;  // noise density on the cable
    bool mirrored = false;         // the cable carries the band spectrally inverted
    // Where the cable carries anything at all, noise included (kHz, low and high edge); empty: the whole
    // IF band. A single-cable router puts only its user bands on the cable.
    std::vector<std::pair<double, double>> passbands;
};

// Noise density an LNB delivers at the receiver: about 55 dB of LNB gain over kT (-174 dBm/Hz) with a
// 0.3 dB noise figure, less 18 dB of cable and splitter loss.
inline constexpr double k_default_noise_dbm_hz = -136.0;

// The cable's IF band that the LNB's output filter passes (MHz).
inline constexpr double k_if_min_khz = 900000.0;
inline constexpr double k_if_max_khz = 2200000.0;

class Sky {
public:
    std::uint64_t seed = 1;
    double noise_dbm_hz = k_default_noise_dbm_hz;

    // A direct-IF scene (for tests): these transponders are on the cable at their own frequency,
    // whatever the cable state.
    bool direct_if = false;
    std::vector<Transponder> if_transponders;

    // A satellite scene: the dish's satellites, the LNB, which satellite is on which switch input
    // (empty: the first satellite on every input, and no switch), the kind of switch and whether it
    // answers messages that ask for a reply, or a single-cable router instead of the switch.
    std::vector<Satellite> satellites;
    Lnb lnb;
    std::vector<std::string> switch_ports;
    SwitchKind switch_kind = SwitchKind::committed;
    bool switch_replies = true;
    std::optional<SingleCable> single_cable;

    // Who decides what is on the cable, and the cable a scene states.
    CableControl cable_control = CableControl::stated;
    CableState cable;

    // The signal on the cable for a cable state.
    Cable signal(const CableState& state) const;

    // Where a carrier on the cable comes from: its satellite (the direct-IF transponders as one satellite
    // without a name) and the transponder's index there, found by the carrier's label; nothing for a
    // carrier of no transponder of this sky.
    std::optional<std::pair<Satellite, std::size_t>> origin_of(const Carrier& carrier) const;

    // The satellite on a switch input, or nullptr.
    const Satellite* satellite_on(unsigned port) const;
    Satellite* find_satellite(std::string_view name);
    const Satellite* find_satellite(std::string_view name) const;
};

}  // namespace orv7::sim
