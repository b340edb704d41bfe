// The tuner's automatic gain control. It brings the power inside the baseband filter to the ADC's
// reference level, so the total gain follows the input level: G = reference - P_in. The gain is spread
// over the stages as a real AGC spreads it: the RF stages (LNA, RF amplifier) take as much as the
// wideband power at their output allows, for the best noise figure, and the baseband stages (mixer
// amplifier, filter gain, attenuator, baseband code) make up the rest, the baseband code last, as the
// fine step.
#pragma once

#include <cstdint>

namespace orv7::sim {

// Power at the tuner's input (dBm) that needs 0 dB of total gain: the ADC's reference level. With it a
// strong transponder (-25 dBm) needs 25 dB and a weak one (-75 dBm) 75 dB.
inline constexpr double k_agc_reference_dbm = 0.0;
// The RF stages keep the wideband power at their output below this (dBm): the LNA's compression margin.
inline constexpr double k_rf_output_limit_dbm = -8.0;

struct AgcCodes {
    std::uint8_t a = 0;     // stage 1 (LNA), tuner reg 0x5a bits 3:0, 0..12
    std::uint8_t b = 0;     // stage 2 (RF amplifier), reg 0x5f bits 3:0, 0..11
    std::uint8_t c = 0;     // attenuator, reg 0x3f bits 6:4, 0..7 (about -2.9 dB a step)
    std::uint8_t d = 0;     // stage 3 (mixer amplifier), reg 0x77 bits 7:4, 0..13
    std::uint8_t e_hi = 0;  // filter gain fine steps, reg 0x76 bits 5:2 (about 0.46 dB a step)
    std::uint8_t e_lo = 0;  // filter gain coarse steps, reg 0x76 bits 1:0 (about 2.9 dB a step)
    std::uint8_t n = 1;     // baseband code, reg 0x96
};

// The gain (0.01 dB) the stage settings give at an LO frequency, by the chip's characterisation.
std::int32_t agc_gain_centi_db(const AgcCodes& codes, double lo_mhz);

// Stage settings for a wanted total gain (dB), given the wideband power at the tuner input (dBm).
AgcCodes distribute_gain(double total_db, double wideband_dbm, double lo_mhz);

}  // namespace orv7::sim
