// The quarters of a dish scan: for each satellite, polarisation and band of an LNB, the equipment
// setting that puts it on the cable and the IF range that carries it (inside the tuner's 950 to 2150
// MHz and an RF window), and the way back from an IF found there to the RF on the satellite.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host/scan/lnb.h"
#include "host/scan/scan_client.h"
#include "host/scan/sec_sequence.h"

namespace orv7::host {

struct ScanQuarter {
    unsigned satellite = 0;
    Polarisation polarisation = Polarisation::horizontal;
    Band band = Band::low;
    SatelliteSetting setting;      // voltage, tone and switch input
    ScanRange range;               // the IF range to scan, with the symbol-rate range
    std::uint32_t rf_min_khz = 0;  // the RF of the band (inside the window) this quarter stands for
    std::uint32_t rf_max_khz = 0;
    // The IF range reaches this far past the quarter's own on either side (inside 950 to 2150 MHz), so that
    // a carrier centred near an end is seen whole: the sweep stops at its range's end.
    std::uint32_t margin_khz = 0;
    std::uint32_t lo_khz = 0;  // the band's oscillator
    bool inverted = false;     // the oscillator lies above the band: the band arrives mirrored
};

struct ScanPlanRequest {
    const LnbType* lnb = nullptr;
    std::vector<unsigned> satellites{0};
    std::vector<Polarisation> polarisations{Polarisation::horizontal, Polarisation::vertical};
    std::vector<Band> bands{Band::low, Band::high};
    std::optional<std::uint32_t> rf_min_khz;  // an RF window; none: the LNB's whole band
    std::optional<std::uint32_t> rf_max_khz;
    std::uint32_t sr_min_msps = k_scan_sr_min_msps;
    std::uint32_t sr_max_msps = k_scan_sr_max_msps;
    SatSwitch sw = SatSwitch::committed;
    // How far past each end of a quarter to scan: half the widest carrier looked for (see
    // edge_margin_khz); what is found there belongs to the quarter that holds its RF, if one does.
    std::uint32_t margin_khz = 0;
};

// The widest roll-off of DVB-S and DVB-S2 (0.35).
inline constexpr std::uint32_t k_widest_rolloff_percent = 35;
// Half the occupied band of the widest carrier of the symbol-rate range: sr_max x (1 + roll-off) / 2.
std::uint32_t edge_margin_khz(std::uint32_t sr_max_sym_s);

// Satellite by satellite, then polarisation, then band, as asked. Each RF frequency belongs to one band
// (the first that converts it, as tuning chooses), so where an LNB's bands overlap the overlap is
// scanned once. A band the LNB does not have, or one that leaves nothing inside the IF range and the
// RF window, gives no quarter.
std::vector<ScanQuarter> plan_scan(const ScanPlanRequest& request);

// The RF of a transponder found at an IF in the quarter, kHz.
std::uint32_t quarter_rf_khz(const ScanQuarter& quarter, std::uint32_t if_khz);
// Whether an RF is the quarter's: the IF range reaches beyond its band by the margin and the rounding to
// whole MHz, into the next band or past the RF window.
bool quarter_holds(const ScanQuarter& quarter, std::uint32_t rf_khz);

}  // namespace orv7::host
