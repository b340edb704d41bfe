/*
 * Formats a finished ScanReport: the names of polarisations and quarters, the finds ordered by
 * satellite, RF and polarisation, and their scan parameters in dvbv5 spellings. From these it
 * builds a text table and a JSON array. Both reach each find's quarter through
 * report.quarters[t.quarter], so every quarter index in `found` must be in range.
 */
#include "tools/orv7/scan_report.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>

#include "host/dvbcore/dvb_names.h"

namespace orv7::tool {

// Any value but horizontal reads as vertical.
std::string pol_letter(host::Polarisation p) { return p == host::Polarisation::horizontal ? "H" : "V"; }

std::string pol_name(host::Polarisation p) { return p == host::Polarisation::horizontal ? "HORIZONTAL" : "VERTICAL"; }

std::string quarter_name(const host::ScanQuarter& q)
{
    return "sat " + std::to_string(q.satellite) + " " + pol_letter(q.polarisation) + " " +
           (q.band == host::Band::low ? "low" : "high");
}

std::vector<FoundTransponder> sorted_by_frequency(const ScanReport& report)
{
    std::vector<FoundTransponder> out = report.found;
    // The key is built through the find's quarter, which is where the satellite and polarisation
    // are stored.
    auto key = [&](const FoundTransponder& t) {
        const host::ScanQuarter& q = report.quarters[t.quarter].quarter;
        return std::tuple(q.satellite, t.rf_khz, q.polarisation);
    };
    // The stable sort keeps the report's order among equal keys; it sorts a copy, leaving
    // report.found as it was.
    std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    return out;
}

Channel scanned_channel(const host::ScanEntry& e)
{
    Channel c;
    // Each field is looked up in its own table of names.
    c.delivery_system = host::dvb_name(host::k_dvb_delivery_systems, e.delivery_system);
    c.modulation = host::dvb_name(host::k_dvb_modulations, e.modulation);
    c.inner_fec = host::dvb_name(host::k_dvb_code_rates, e.fec);
    c.rolloff = host::dvb_name(host::k_dvb_rolloffs, e.rolloff);
    c.pilot = host::dvb_name(host::k_dvb_pilots, e.pilot);
    c.inversion = host::dvb_name(host::k_dvb_inversions, e.inversion);
    return c;
}

std::string scan_table(const ScanReport& report)
{
    std::set<unsigned> satellites;
    for (const QuarterResult& q : report.quarters)
        satellites.insert(q.quarter.satellite);
    // The Sat column appears only when the quarters span two or more satellites; with one
    // satellite, or none, there is no such column.
    const bool sat_column = satellites.size() > 1;

    std::string out;
    char line[256];
    // The header uses the same widths as each row, so the columns line up.
    std::snprintf(line, sizeof line, "%s%10s %3s %8s %-6s %-7s %-4s %-7s %-5s %6s %6s\n", sat_column ? "Sat " : "",
                  "RF MHz", "Pol", "kSym/s", "System", "Modul.", "FEC", "Rolloff", "Pilot", "C/N dB", "Signal");
    out += line;
    const std::vector<FoundTransponder> found = sorted_by_frequency(report);
    for (const FoundTransponder& t : found) {
        const host::ScanQuarter& q = report.quarters[t.quarter].quarter;
        const Channel c = scanned_channel(t.entry);
        // Every rolloff name but AUTO gets "0." in front, so a name "25" prints as 0.25.
        const std::string rolloff = c.rolloff == "AUTO" ? c.rolloff : "0." + c.rolloff;
        // A value the reading lacks shows as a dash.
        char cn[16] = "-", signal[16] = "-";
        if (t.reading.cnr_db)
            std::snprintf(cn, sizeof cn, "%.1f", *t.reading.cnr_db);
        if (t.reading.signal_pct)
            std::snprintf(signal, sizeof signal, "%.0f%%", *t.reading.signal_pct);
        char sat[16] = "";
        if (sat_column)
            std::snprintf(sat, sizeof sat, "%-3u ", q.satellite);
        // RF appears in MHz with three decimals (11494000 kHz as 11494.000), and the symbol rate
        // in whole kSym/s, truncated.
        std::snprintf(line, sizeof line, "%s%10.3f %3s %8u %-6s %-7s %-4s %-7s %-5s %6s %6s\n", sat, t.rf_khz / 1000.0,
                      pol_letter(q.polarisation).c_str(), t.entry.symbol_rate / 1000, c.delivery_system.c_str(),
                      c.modulation.c_str(), c.inner_fec.c_str(), rolloff.c_str(), c.pilot.c_str(), cn, signal);
        out += line;
    }
    std::size_t scanned = 0;
    // Only quarters marked scanned are counted; both counts take the singular word for exactly
    // one.
    for (const QuarterResult& q : report.quarters)
        scanned += q.scanned ? 1 : 0;
    out += std::to_string(found.size()) + (found.size() == 1 ? " transponder" : " transponders") + " in " +
           std::to_string(scanned) + (scanned == 1 ? " quarter" : " quarters") + " scanned" +
           (report.stopped ? " (stopped before the end)" : "") + "\n";
    return out;
}

nlohmann::json scan_json(const ScanReport& report)
{
    nlohmann::json out = nlohmann::json::array();
    for (const FoundTransponder& t : sorted_by_frequency(report)) {
        const host::ScanQuarter& q = report.quarters[t.quarter].quarter;
        nlohmann::json j = json_line(t.reading, t.rf_khz, t.entry.symbol_rate, scanned_channel(t.entry));
        // For a find never measured, the reading's keys are removed rather than left empty;
        // erasing a key that json_line did not set does nothing.
        if (!t.measured)
            for (const char* key : {"status", "lock", "cnr_db", "signal_pct", "quality", "post_ber", "ucb", "per"})
                j.erase(key);
        j["polarization"] = pol_name(q.polarisation);
        // The satellite is the quarter's number, the index that satellite_names uses, not a name.
        j["satellite"] = q.satellite;
        out.push_back(std::move(j));
    }
    return out;
}

}  // namespace orv7::tool
