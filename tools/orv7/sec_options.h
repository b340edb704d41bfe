// The satellite-equipment options that tune, scan and serve share: the kind of switch that --sat
// addresses, and a single-cable installation's user bands. Declared on a command with
// add_sec_options, turned into the host's setting with parse_equipment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/scan/sec_sequence.h"

namespace CLI {
class App;
}

namespace orv7::tool {

struct SecOptions {
    std::string sat_switch = "auto";   // auto (as the Linux DVB tools), committed, uncommitted, burst, cascade, none
    std::vector<unsigned> user_bands;  // single cable: the receivers' user bands, one per frontend
    std::vector<std::string> user_band_freqs;  // and their centre frequencies
};

// --switch; with `single_cable`, --user-band and --user-band-freq as well.
void add_sec_options(CLI::App* cmd, SecOptions& options, bool single_cable);

// A single-cable receiver's user band.
struct UserBand {
    unsigned number = 0;
    std::uint32_t frequency_mhz = 0;
};

struct Equipment {
    host::SatSwitch sw = host::SatSwitch::dvb_tools;
    std::vector<UserBand> user_bands;  // single cable: one, or one per frontend
};

// The equipment the options name. Throws UsageError for an unknown switch, a user band or frequency out
// of range, a user band without its frequency, or a switch named beside a single-cable installation.
Equipment parse_equipment(const SecOptions& options);

// "the DiSEqC switch" and the like, for messages.
std::string switch_words(host::SatSwitch sw);

// Throws UsageError when the equipment has no such position ("satellite 4: ...").
void check_position(const Equipment& equipment, unsigned position);

// How a single-cable setting reaches each frontend's driver: the frontend's own user band (the n-th of
// `equipment` for frontends[n]) with the bank of the setting, as the adapter's single-cable setting.
host::BankSelect single_cable_select(const Equipment& equipment, const std::vector<host::Frontend*>& frontends);

}  // namespace orv7::tool
