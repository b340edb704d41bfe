/*
 * Plans the quarters of a dish scan, one for each requested satellite, polarisation and band, in
 * that nesting order. plan_quarter cuts the LNB band to the RF window and converts it to IF,
 * mirrored when the oscillator lies above the band. It rounds the IF outwards to whole MHz within
 * the tuner's range and maps that back to the RF the quarter owns. The scanned range is then
 * widened by the margin. quarter_rf_khz turns an IF found in the scan back into RF, and
 * quarter_holds decides which quarter owns that RF.
 */
#include "host/scan/scan_plan.h"

#include <algorithm>

namespace orv7::host {

namespace {

constexpr std::uint32_t k_khz_per_mhz = 1000;

std::optional<ScanQuarter> plan_quarter(const ScanPlanRequest& request, unsigned satellite, Polarisation pol, Band band)
{
    const std::vector<LnbBand>& bands = request.lnb->bands;
    const std::size_t index = band == Band::low ? 0 : 1;
    if (index >= bands.size())
        return std::nullopt;
    const LnbBand& b = bands[index];
    std::uint32_t rf_min = b.min_khz;
    std::uint32_t rf_max = b.max_khz;
    if (index > 0)
        rf_min = std::max(rf_min, bands[0].max_khz + 1);
    if (request.rf_min_khz)
        rf_min = std::max(rf_min, *request.rf_min_khz);
    if (request.rf_max_khz)
        rf_max = std::min(rf_max, *request.rf_max_khz);
    if (rf_min > rf_max)
        return std::nullopt;

    ScanQuarter q;
    q.satellite = satellite;
    q.polarisation = pol;
    q.band = band;
    q.lo_khz = b.lo_khz;
    // When the oscillator lies above the band, IF = lo - RF, so the band's top RF becomes the
    // lowest IF.
    q.inverted = b.lo_khz > rf_max;
    // The RF edges in IF, rounded outwards to whole MHz so that neighbouring bands leave no gap, inside
    // what the tuner takes; what the rounding adds is not the quarter's (quarter_holds).
    const std::uint32_t if_low_khz = q.inverted ? b.lo_khz - rf_max : rf_min - b.lo_khz;
    const std::uint32_t if_high_khz = q.inverted ? b.lo_khz - rf_min : rf_max - b.lo_khz;
    // Example: lo 9750000 and RF 10700000..11700000 give IF 950000..1950000 kHz, which becomes
    // 950..1950 MHz. The low end rounds down and the high end rounds up.
    const std::uint32_t if_min = std::max(if_low_khz / k_khz_per_mhz, k_scan_if_min_mhz);
    const std::uint32_t if_max = std::min((if_high_khz + k_khz_per_mhz - 1) / k_khz_per_mhz, k_scan_if_max_mhz);
    if (if_min > if_max)
        return std::nullopt;
    const std::uint32_t rf_a = quarter_rf_khz(q, if_min * k_khz_per_mhz);
    const std::uint32_t rf_b = quarter_rf_khz(q, if_max * k_khz_per_mhz);
    // rf_a and rf_b swap order when the band is inverted. Clipping them to the window leaves out
    // the RF that only the rounding added.
    q.rf_min_khz = std::max(rf_min, std::min(rf_a, rf_b));
    q.rf_max_khz = std::min(rf_max, std::max(rf_a, rf_b));
    if (q.rf_min_khz > q.rf_max_khz)
        return std::nullopt;
    // The scanned range reaches the margin further on either side, inside what the tuner takes.
    q.margin_khz = request.margin_khz;
    const std::uint32_t margin_mhz = (request.margin_khz + k_khz_per_mhz - 1) / k_khz_per_mhz;
    // The comparison keeps the unsigned subtraction from wrapping below the tuner's minimum IF.
    q.range = {if_min > k_scan_if_min_mhz + margin_mhz ? if_min - margin_mhz : k_scan_if_min_mhz,
               std::min(if_max + margin_mhz, k_scan_if_max_mhz), request.sr_min_msps, request.sr_max_msps};

    q.setting.voltage = voltage_for(pol);
    // A single-band LNB gets no tone.
    q.setting.tone = bands.size() > 1 ? tone_for(band) : SEC_TONE_OFF;
    q.setting.sw = request.sw;
    q.setting.position = satellite;
    return q;
}

}  // namespace

std::vector<ScanQuarter> plan_scan(const ScanPlanRequest& request)
{
    std::vector<ScanQuarter> quarters;
    if (request.lnb == nullptr)
        return quarters;
    for (unsigned sat : request.satellites)
        for (Polarisation pol : request.polarisations)
            for (Band band : request.bands)
                if (auto q = plan_quarter(request, sat, pol, band))
                    quarters.push_back(*q);
    return quarters;
}

std::uint32_t edge_margin_khz(std::uint32_t sr_max_sym_s)
{
    // Example: 45000000 sym/s × 1.35 = 60750000 Hz occupied, half rounded up to 30375 kHz. The
    // product is 64-bit because it overflows 32 bits.
    const std::uint64_t occupied_hz = std::uint64_t{sr_max_sym_s} * (100 + k_widest_rolloff_percent) / 100;
    return static_cast<std::uint32_t>((occupied_hz / 2 + 999) / 1000);
}

std::uint32_t quarter_rf_khz(const ScanQuarter& quarter, std::uint32_t if_khz)
{
    return quarter.inverted ? quarter.lo_khz - if_khz : quarter.lo_khz + if_khz;
}

bool quarter_holds(const ScanQuarter& quarter, std::uint32_t rf_khz)
{
    return rf_khz >= quarter.rf_min_khz && rf_khz <= quarter.rf_max_khz;
}

}  // namespace orv7::host
