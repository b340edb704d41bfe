// Reaching a satellite, polarisation and band through the dish's equipment the way the Linux DVB tools
// switch satellites: the LNB voltage, the tone off, the switch's DiSEqC command or tone burst, then the
// tone, one after another with the quiet time DiSEqC equipment wants between them (about 15 ms before
// and after a message or burst, Eutelsat DiSEqC bus standard). The waits go through the process
// clock, so under the virtual clock they cost nothing.
#pragma once

#include <linux/dvb/frontend.h>

#include <chrono>
#include <functional>

#include "host/dvbcore/frontend.h"

namespace orv7::host {

// What sits between the LNBs and the receiver: nothing, a committed switch (DiSEqC 1.0), an uncommitted
// one (DiSEqC 1.1), or a tone-burst switch (satellite A or B).
enum class SatSwitch { none, committed, uncommitted, tone_burst };

struct SatelliteSetting {
    fe_sec_voltage voltage = SEC_VOLTAGE_13;  // universal LNB: 13 V vertical, 18 V horizontal
    fe_sec_tone_mode tone = SEC_TONE_OFF;     // universal LNB: the tone selects the high band
    SatSwitch sw = SatSwitch::none;
    unsigned position = 0;  // switch input 0 to 3; for a tone-burst switch 0 (A) or 1 (B)
};

inline constexpr std::chrono::milliseconds k_sec_quiet{15};

// The switch command of a committed switch, E0 10 38 Fx (x: bits 3:2 the position, bit 1 horizontal,
// bit 0 high band), or of an uncommitted one, E0 10 39 Fx (x: the position). Eutelsat DiSEqC: framing
// E0 (no reply), address 10 (any LNB, switcher or SMATV).
dvb_diseqc_master_cmd switch_command(const SatelliteSetting& setting);

// One signal for the equipment (a DiSEqC message, with its reply if one is wanted, or a tone burst) as
// the Linux DVB tools send it: the LNB supply at `voltage` first, the tone off, then `signal`, then
// `tone`, with `quiet` between the steps. Without a signal: the voltage, then the tone. Returns 0 or
// the first failing call's result (the remaining steps are not made).
int send_on_powered_cable(Frontend& fe, fe_sec_voltage voltage, fe_sec_tone_mode tone,
                          const std::function<int()>& signal, std::chrono::milliseconds quiet = k_sec_quiet);

// Applies the setting: voltage; tone off; the switch command or burst; the tone, with `quiet` between
// the steps. Returns 0, -EINVAL for a position the switch does not have (nothing done), or the first
// failing call's result (the remaining steps are not made).
int apply_satellite_setting(Frontend& fe, const SatelliteSetting& setting,
                            std::chrono::milliseconds quiet = k_sec_quiet);

}  // namespace orv7::host
