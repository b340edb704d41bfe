// What a dish scan found, and the ways the tool shows it: a table sorted by frequency, a JSON array, a
// dvbv5 channel file (written with libdvbv5) and an SVG picture of the scanned bands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/scan/scan_client.h"
#include "host/scan/scan_plan.h"
#include "tools/orv7/status.h"

namespace orv7::tool {

struct FoundTransponder {
    std::size_t quarter = 0;  // index into ScanReport::quarters
    std::uint32_t rf_khz = 0;
    host::ScanEntry entry;  // as bs_info gave it (IF)
    Reading reading;        // what bs_quality showed, or a tune after the scan: lock, C/N, strength
    bool measured = true;   // false: bs_quality had nothing and no frontend here tuned it again
};

struct QuarterResult {
    host::ScanQuarter quarter;
    bool scanned = false;  // the scan of this quarter ran to its end (or to a stop)
    std::string error;     // why it could not, in words
};

struct ScanReport {
    std::vector<QuarterResult> quarters;
    std::vector<std::string> satellite_names;  // by switch input, where the sky names them
    std::vector<FoundTransponder> found;
    bool stopped = false;  // the user stopped the scan
};

// "H" or "V"; "HORIZONTAL" or "VERTICAL" as dvbv5 channel files spell it.
std::string pol_letter(host::Polarisation p);
std::string pol_name(host::Polarisation p);
// "sat 0 H low" for progress and pictures.
std::string quarter_name(const host::ScanQuarter& q);

// The transponders by satellite, then RF frequency, then polarisation.
std::vector<FoundTransponder> sorted_by_frequency(const ScanReport& report);

// The received channel as the scan gave it, spelled as in dvbv5 channel files.
Channel scanned_channel(const host::ScanEntry& entry);

// One line per transponder under a header, and a closing count.
std::string scan_table(const ScanReport& report);
// One object per transponder with the keys of `tune --json`, `polarization` and `satellite`; without the
// reading's keys (status, lock, cnr_db, signal_pct, post_ber) for a transponder not measured.
nlohmann::json scan_json(const ScanReport& report);
// scan_dvbv5.cpp: a dvbv5 channel file of every transponder found, RF frequencies, for the LNB named,
// into `text`. Returns an empty string, or what went wrong.
std::string dvbv5_file_text(const ScanReport& report, const std::string& lnb_name, std::string* text);
// scan_svg.cpp: one row per quarter on an RF axis in MHz; each transponder a bar as wide as its occupied
// bandwidth and as high as its C/N, coloured by delivery system.
std::string scan_svg(const ScanReport& report);

}  // namespace orv7::tool
