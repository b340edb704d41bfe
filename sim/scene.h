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
// "switch" lists the satellites on the DiSEqC switch inputs, in order (default: the satellites in their
// order), for a committed switch that answers messages asking for a reply; the long form names the kind
// and whether it answers: {"type": "UNCOMMITTED", "inputs": [...], "replies": false}, with type
// COMMITTED (DiSEqC 1.0, up to four inputs), UNCOMMITTED (DiSEqC 1.1, up to four) or TONE_BURST (inputs
// A and B).
//
// "cable" states what is on the cable, fixed whatever the chip does: for tests without satellite
// equipment. Without it the chip's satellite-equipment block decides: the LNB supply and 13/18 V
// (vertical/horizontal) and the 22 kHz tone (high band) as the driver sets them, the switch input as the
// DiSEqC commands or tone bursts select it; until the driver switches the supply on, nothing arrives.
//
// "single_cable" puts an EN 50494 router in place of the switch: {"user_bands_mhz": [1210, 1420, 1680,
// 2040], "bandwidth_mhz": 40, "replies": true, "banks": [...]}. The user bands' centre frequencies come
// in order of their number; a user band passes what lies within half its bandwidth of its centre (default
// 40 MHz). Each bank is {"satellite": ..., "polarization": ..., "band": ...} or null (not connected);
// without "banks" they are EN 50494's: bank bit 2 the position (A: the first satellite of "switch", B:
// the second), bit 1 horizontal, bit 0 high band. A single-cable scene states no "cable".
//
// A test scene may instead put transponders straight on the cable: {"seed": 1, "direct_if": [{...}, ...]},
// FREQUENCY then being the frequency on the cable. A scan table is a dtv-scan-tables name or a path
// (relative to the scene file). Missing transponder values get seeded defaults (sim/defaults.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "sim/sky.h"

namespace orv7::sim {

// A scene nests five levels deep (the scene, its satellites, a satellite, its transponders, a
// transponder); deeper text is refused before it is read. A scene file is at most this large.
inline constexpr int k_deepest_scene = 16;
inline constexpr std::size_t k_largest_scene_bytes = std::size_t{4} << 20;

// Reads a scene file. Throws SkyError whose message names the file, the satellite and transponder
// where it applies, and the problem; a message shows at most a few dozen bytes of any value.
Sky load_scene(const std::filesystem::path& file);

// The same from text; source names it in messages, base_dir resolves relative scan-table paths.
Sky parse_scene(std::string_view text, std::string_view source, const std::filesystem::path& base_dir = {});

}  // namespace orv7::sim
