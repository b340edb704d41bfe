// Transponders as scene files and scan tables state them, and the seeded, realistic defaults that
// complete them. Scan tables list only frequency, polarisation, symbol rate and usually the code rate
// and modulation; the rest (C/N, level, roll-off, pilots) is drawn here, from the scene's seed and the
// transponder's identity, so a sky is the same whatever order it is read in.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/sky.h"

namespace orv7::sim {

// Bad sky input: the message says what is wrong; the reader adds where (file, satellite, transponder).
class SkyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TransponderEntry {
    std::string name;
    std::optional<std::uint32_t> frequency_khz;
    std::optional<Polarisation> polarisation;
    std::optional<DeliverySystem> system;
    std::optional<std::uint32_t> symbol_rate;
    std::optional<Modulation> modulation;
    std::optional<CodeRate> code_rate;
    std::optional<Rolloff> rolloff;
    std::optional<bool> pilots;
    std::optional<bool> inverted;
    std::optional<double> cn_db;
    std::optional<double> level_dbm;
};

// Limits of what a transponder can be.
inline constexpr std::uint32_t k_min_symbol_rate = 100000;    // Sym/s
inline constexpr std::uint32_t k_max_symbol_rate = 72000000;  // a 36 MHz-wide DVB-S2 carrier and more
inline constexpr double k_min_cn_db = -10.0;
inline constexpr double k_max_cn_db = 40.0;
inline constexpr double k_min_level_dbm = -100.0;
inline constexpr double k_max_level_dbm = 0.0;

// Completes a transponder (seeded defaults for what is missing) and checks it. frequency_khz and
// symbol_rate are required; so is the polarisation unless direct_if. Throws SkyError naming the key.
Transponder complete_transponder(const TransponderEntry& given, std::uint64_t seed, std::string_view satellite,
                                 bool direct_if);

}  // namespace orv7::sim
