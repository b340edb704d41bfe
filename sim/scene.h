// Scene files: a sky written as JSON. Transponder keys and values are spelled as in dvbv5 channel
// files, plus CN_DB and LEVEL_DBM:
//
//   {
//     "seed": 7,
//     "noise_dbm_hz": -136,
//     "lnb": {"lo_low_mhz": 9750, "lo_high_mhz": 10600, "switch_mhz": 11700, "lo_error_khz": 850},
//     "switch": ["Astra 19.2E", "Hotbird 13.0E"],
//     "cable": {"satellite": "Astra 19.2E", "polarization": "HORIZONTAL", "band": "HIGH"},
//     "satellites": [
//       {"name": "Astra 19.2E", "scan_table": "Astra-19.2E",
//        "transponders": [{"FREQUENCY": 11362000, "POLARIZATION": "HORIZONTAL", "DELIVERY_SYSTEM": "DVBS2",
//                          "SYMBOL_RATE": 22000000, "MODULATION": "PSK/8", "INNER_FEC": "2/3",
//                          "ROLLOFF": "35", "PILOT": "ON", "INVERSION": "OFF",
//                          "CN_DB": 11.5, "LEVEL_DBM": -48}]},
//       {"name": "Hotbird 13.0E", "scan_table": "Hotbird-13.0E"}
//     ]
//   }
//
// "switch" lists the satellite on each DiSEqC switch input (default: the satellites in their order);
// "cable" says what is on the cable until the chip's satellite-equipment block selects it. A test
// scene may instead put transponders straight on the cable: {"seed": 1, "direct_if": [{...}, ...]},
// FREQUENCY then being the frequency on the cable. A scan table is a dtv-scan-tables name or a path
// (relative to the scene file). Missing transponder values get seeded defaults (sim/defaults.h).
#pragma once

#include <filesystem>
#include <string_view>

#include "sim/sky.h"

namespace orv7::sim {

// Reads a scene file. Throws SkyError whose message names the file, the satellite and transponder
// where it applies, and the problem.
Sky load_scene(const std::filesystem::path& file);

// The same from text; source names it in messages, base_dir resolves relative scan-table paths.
Sky parse_scene(std::string_view text, std::string_view source, const std::filesystem::path& base_dir = {});

}  // namespace orv7::sim
