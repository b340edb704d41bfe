// The receiver's words for what sits on the dish: polarisation, band, and the LNB types users name, as
// the Linux DVB tools know them from libdvbv5's table (UNIVERSAL, EXTENDED, C-BAND, ...), with the RF to
// IF conversion of each. An oscillator above the band (C band) puts the band on the cable mirrored.
#pragma once

#include <linux/dvb/frontend.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv7::host {

enum class Polarisation { horizontal, vertical };
// The band of a two-band LNB; the 22 kHz tone selects the high one.
enum class Band { low, high };

// 13 V selects vertical, 18 V horizontal polarisation.
fe_sec_voltage voltage_for(Polarisation polarisation);
fe_sec_tone_mode tone_for(Band band);

struct LnbBand {
    std::uint32_t min_khz = 0;  // the RF range the band converts
    std::uint32_t max_khz = 0;
    std::uint32_t lo_khz = 0;  // its oscillator
};

struct LnbType {
    std::string name;            // what users type: "UNIVERSAL"
    std::string description;     // "Old European Universal. ..."
    std::vector<LnbBand> bands;  // the low band, then the high band the tone switches in (if any)
};

// Where an RF frequency arrives on the cable through an LNB.
struct LnbConversion {
    std::uint32_t if_khz = 0;
    Band band = Band::low;
    bool inverted = false;  // the oscillator lies above the RF: the spectrum arrives mirrored
};

// libdvbv5's LNB types whose band the tone selects, in its order. Its band-stacking types, whose
// oscillator follows the polarisation instead, are left out: the voltage and tone cannot select them.
const std::vector<LnbType>& lnb_types();

// The type of that name, in any case, or nullptr.
const LnbType* find_lnb(std::string_view name);

// The band whose range holds the RF (the first, where two overlap, as libdvbv5 chooses), or none when
// the LNB does not convert that frequency.
std::optional<LnbConversion> rf_to_if(const LnbType& lnb, std::uint32_t rf_khz);

// "10700 to 11700 MHz" or "10800 to 11800 and 11600 to 12700 MHz".
std::string lnb_ranges(const LnbType& lnb);

}  // namespace orv7::host
