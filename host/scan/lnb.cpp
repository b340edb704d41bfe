/*
 * Reads libdvbv5's LNB table once into band lists in kHz and converts a satellite frequency to the
 * tuner's intermediate frequency. Entries without a low oscillator or a first range, and
 * band-stacking ones, are left out, so find_lnb returns null for them even when libdvbv5 knows the
 * name.
 */
#include "host/scan/lnb.h"

#include <libdvbv5/dvb-sat.h>

namespace orv7::host {

namespace {

constexpr std::uint32_t k_khz_per_mhz = 1000;

std::vector<LnbType> read_libdvbv5_table()
{
    std::vector<LnbType> out;
    // dvb_sat_get_lnb returns null past the last entry, which ends the loop.
    for (int i = 0;; ++i) {
        const dvb_sat_lnb* l = dvb_sat_get_lnb(i);
        if (l == nullptr)
            break;
        // Band-stacking entries give two oscillators and no switch frequency; some give no table at all.
        const bool stacked = l->highfreq != 0 && l->rangeswitch == 0;
        if (l->lowfreq == 0 || stacked || l->freqrange[0].low == 0)
            continue;
        LnbType t{l->alias, l->name, {}};
        // The table is in MHz. Example: a 9750 oscillator becomes 9750000 kHz.
        t.bands.push_back(
            {l->freqrange[0].low * k_khz_per_mhz, l->freqrange[0].high * k_khz_per_mhz, l->lowfreq * k_khz_per_mhz});
        if (l->highfreq != 0 && l->freqrange[1].low != 0)
            t.bands.push_back({l->freqrange[1].low * k_khz_per_mhz, l->freqrange[1].high * k_khz_per_mhz,
                               l->highfreq * k_khz_per_mhz});
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace

fe_sec_voltage voltage_for(Polarisation polarisation)
{
    // Horizontal gives 18 V; every other polarisation gives 13 V.
    return polarisation == Polarisation::horizontal ? SEC_VOLTAGE_18 : SEC_VOLTAGE_13;
}

fe_sec_tone_mode tone_for(Band band) { return band == Band::high ? SEC_TONE_ON : SEC_TONE_OFF; }

const std::vector<LnbType>& lnb_types()
{
    static const std::vector<LnbType> types = read_libdvbv5_table();
    return types;
}

const LnbType* find_lnb(std::string_view name)
{
    const std::string wanted(name);
    const int index = dvb_sat_search_lnb(wanted.c_str());
    const dvb_sat_lnb* l = index < 0 ? nullptr : dvb_sat_get_lnb(index);
    if (l == nullptr)
        return nullptr;
    for (const LnbType& t : lnb_types())
        if (t.name == l->alias)
            return &t;
    return nullptr;
}

std::optional<LnbConversion> rf_to_if(const LnbType& lnb, std::uint32_t rf_khz)
{
    for (std::size_t i = 0; i < lnb.bands.size(); ++i) {
        const LnbBand& b = lnb.bands[i];
        if (rf_khz < b.min_khz || rf_khz > b.max_khz)
            continue;
        LnbConversion c;
        c.band = i == 0 ? Band::low : Band::high;
        // A local oscillator above the frequency mirrors the spectrum. Example: lo 9750000 and rf
        // 11000000 give IF 1250000, not inverted; lo 5150000 and rf 3800000 give 1350000,
        // inverted.
        c.inverted = b.lo_khz > rf_khz;
        c.if_khz = c.inverted ? b.lo_khz - rf_khz : rf_khz - b.lo_khz;
        return c;
    }
    return std::nullopt;
}

std::string lnb_ranges(const LnbType& lnb)
{
    std::string out;
    for (const LnbBand& b : lnb.bands)
        out += (out.empty() ? "" : " and ") + std::to_string(b.min_khz / k_khz_per_mhz) + " to " +
               std::to_string(b.max_khz / k_khz_per_mhz);
    return out + " MHz";
}

}  // namespace orv7::host
