// Reaching a satellite, polarisation and band through the dish's equipment the way the Linux DVB tools
// switch satellites: the LNB voltage, the tone off, the switch's DiSEqC commands or tone burst, then the
// tone, one after another with the quiet time DiSEqC equipment wants between them (about 15 ms before
// and after a message or burst, Eutelsat DiSEqC bus standard). The waits go through the process
// clock, so under the virtual clock they cost nothing.
//
// A single-cable installation (EN 50494) has a router instead: the cable stays at 13 V without the tone,
// and the receiver's user band and the bank (position, polarisation, band) go to the frontend's driver,
// whose tunes and scans then send the router its channel change themselves.
#pragma once

#include <linux/dvb/frontend.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "host/dvbcore/frontend.h"

namespace orv7::host {

// What sits between the LNBs and the receiver, and so what selects position N:
//   none          nothing (position 0 only): the voltage and the tone
//   committed     a committed switch (DiSEqC 1.0) alone: E0 10 38 Fx, positions 0 to 3
//   uncommitted   an uncommitted switch (DiSEqC 1.1): E0 10 39 Fx, positions 0 to 3
//   tone_burst    a tone-burst switch: burst A (0) or B (1)
//   dvb_tools     what the Linux DVB tools (libdvbv5) send for a satellite number: the committed command,
//                 then the burst, A for an even number and B for an odd one, so that either kind of
//                 switch follows; positions 0 to 3
//   cascade       an uncommitted switch ahead of committed ones: positions 0 to 15, the uncommitted
//                 command (port: bits 3:2 of the position) first, then the committed one (bits 1:0)
//   single_cable  an EN 50494 router: positions A (0) and B (1), with `SatelliteSetting::select_bank`
enum class SatSwitch { none, committed, uncommitted, tone_burst, dvb_tools, cascade, single_cable };

// The positions a switch of that kind selects.
unsigned switch_positions(SatSwitch sw);

// How a single-cable setting reaches the frontend's driver: it is given the bank (EN 50494: bit 2 the
// position, bit 1 horizontal, bit 0 high band) that its tunes and scans then reach through the
// receiver's user band, which the caller knows for that frontend; 0 or the driver's error.
using BankSelect = std::function<int(Frontend& fe, unsigned bank)>;

struct SatelliteSetting {
    fe_sec_voltage voltage = SEC_VOLTAGE_13;  // universal LNB: 13 V vertical, 18 V horizontal
    fe_sec_tone_mode tone = SEC_TONE_OFF;     // universal LNB: the tone selects the high band
    SatSwitch sw = SatSwitch::none;
    unsigned position = 0;     // the switch input (see SatSwitch)
    BankSelect select_bank{};  // with SatSwitch::single_cable
};

inline constexpr std::chrono::milliseconds k_sec_quiet{15};

// The switch command of a committed switch, E0 10 38 Fx (x: bits 3:2 the position, bit 1 horizontal,
// bit 0 high band), or of an uncommitted one, E0 10 39 Fx (x: the position). Eutelsat DiSEqC: framing
// E0 (no reply), address 10 (any LNB, switcher or SMATV). The other kinds' commands: the committed one.
dvb_diseqc_master_cmd switch_command(const SatelliteSetting& setting);

// The EN 50494 bank of a single-cable setting: bit 2 the position, bit 1 horizontal (18 V), bit 0 the
// high band (tone on).
unsigned single_cable_bank(const SatelliteSetting& setting);

// One or more signals for the equipment (DiSEqC messages, with a reply if one is wanted, or tone
// bursts) as the Linux DVB tools send them: the LNB supply at `voltage` first, the tone off, then each
// signal, then `tone`, with `quiet` between the steps. Without a signal: the voltage, then the tone.
// Returns 0 or the first failing call's result (the remaining steps are not made).
int send_on_powered_cable(Frontend& fe, fe_sec_voltage voltage, fe_sec_tone_mode tone,
                          const std::vector<std::function<int()>>& signals,
                          std::chrono::milliseconds quiet = k_sec_quiet);
int send_on_powered_cable(Frontend& fe, fe_sec_voltage voltage, fe_sec_tone_mode tone,
                          const std::function<int()>& signal, std::chrono::milliseconds quiet = k_sec_quiet);

// Applies the setting: voltage; tone off; the switch's commands or burst; the tone, with `quiet`
// between the steps. A single-cable setting powers the router (13 V, no tone) and then selects the bank.
// Returns 0, -EINVAL for a position the switch does not have or a single-cable setting without its
// selection (nothing done), or the first failing call's result (the remaining steps are not made).
int apply_satellite_setting(Frontend& fe, const SatelliteSetting& setting,
                            std::chrono::milliseconds quiet = k_sec_quiet);

}  // namespace orv7::host
