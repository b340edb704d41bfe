// Real satellites' transponder lists in the dvbv5 channel-file format (Debian's dtv-scan-tables),
// read with libdvbv5 and completed with seeded defaults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "sim/sky.h"

namespace orv7::sim {

// Where dtv-scan-tables keeps the satellite lists.
std::filesystem::path scan_tables_dir();

// A scan table by name ("Astra-19.2E", looked up in scan_tables_dir()) or by path (anything with a '/').
std::filesystem::path scan_table_path(std::string_view name_or_path);

// The transponders of a dvbv5 channel file. Throws SkyError naming the file, the entry and the problem.
std::vector<Transponder> read_scan_table(const std::filesystem::path& file, std::uint64_t seed,
                                         std::string_view satellite);

// A one-satellite sky from a scan table, with a universal LNB and the cable on that satellite.
Sky sky_from_scan_table(const std::filesystem::path& file, std::uint64_t seed, std::string_view satellite);

}  // namespace orv7::sim
