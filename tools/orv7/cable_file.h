// What `orv7 serve` has put on each frontend's cable, as the read-only file "cable" beside the
// control files shows it: one line of words a script can split, e.g.
//   satellite=0 polarization=HORIZONTAL band=LOW lnb=UNIVERSAL switch=auto voltage=18 tone=off
// or, when the serving process powered nothing, "voltage=off tone=off". Polarisation and band are
// spelled as in dvbv5 channel files. `orv7 scan --mount` reads it to check its --pol and --band.
#pragma once

#include <linux/dvb/frontend.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/scan/control_file.h"
#include "host/scan/lnb.h"

namespace orv7::tool {

struct CableFacts {
    std::optional<unsigned> satellite;
    std::optional<host::Polarisation> polarisation;
    std::optional<host::Band> band;
    std::string lnb;         // the LNB type's name; empty when none was given
    std::string sat_switch;  // --switch as given
    fe_sec_voltage voltage = SEC_VOLTAGE_OFF;
    fe_sec_tone_mode tone = SEC_TONE_OFF;
};

// The line, ending in a newline; the facts not known are left out.
std::string cable_line(const CableFacts& facts);

// The facts of a line (unknown words are skipped, for later additions); throws std::runtime_error naming
// the word that is not a known spelling.
CableFacts parse_cable_line(std::string_view line);

// A read-only file (0444) that always reads `text`; writes are refused with EACCES.
std::shared_ptr<host::ControlFile> text_file(std::string name, std::string text);

}  // namespace orv7::tool
