// What the QZ7000 model shares with whoever holds it: where the chip answers on the bus, how the board
// around it is built, and the snapshot of what the chip is doing. The model's inside (device.h) and its
// public face (qz7000.h) both build on these records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "kernel/clock.h"
#include "sim/sec.h"
#include "sim/sky.h"
#include "sim/tuner_pll.h"

namespace orv7::sim {

// The demodulator answers at 0x69; the tuner, behind the demodulator's gate, at 0x21, or at 0x20 when
// the board strap (demodulator reg 0x29 bit 7) says so.
inline constexpr std::uint16_t k_demod_address = 0x69;
inline constexpr std::uint16_t k_tuner_address = 0x21;
inline constexpr std::uint16_t k_tuner_strap_address = 0x20;

struct Qz7000Config {
    bool tuner_strap = false;                    // the board strap: the tuner answers at 0x20
    VcoChoice vco_choice = VcoChoice::by_range;  // how the VCO calibration picks its candidate
    std::uint64_t seed = 0;                      // told apart from the other chips under the same sky
    LnbWiring lnb{};                             // how the board wires the LNB supply lines
};

// What the transport-stream output delivers: the packets of the carrier the demodulator is locked to,
// from the moment of the lock on, decoded at a margin over the quasi-error-free point (which says how
// many packets come out damaged). `lock` counts the locks: a new one is a new stream.
struct TsDelivery {
    Carrier carrier;
    kernel::TimePoint from{};
    double margin_db = 0;
    std::uint64_t lock = 0;
};

// What the chip is doing, for tests and tools; reading it changes nothing.
struct Qz7000State {
    bool microcontroller_running = false;
    bool microcontroller_held = false;
    std::size_t microcode_bytes = 0;  // received during the current hold
    bool asleep = false;              // demodulator or tuner in standby: no signal path
    bool outputs_driven = false;      // reg 0x29 bit 0: TS outputs driven, else high impedance
    double lo_khz = 0;                // 0 before the first tuning
    unsigned filter_mhz = 0;
    std::uint32_t master_clock_khz = 0;
    std::uint32_t ts_master_clock_khz = 0;
    // The transport-stream interface: its mode (reg 0xfd: 1 serial, 2 parallel, 3 slow parallel),
    // the clock on it (serial: the bit clock, the TS master clock itself; parallel: the byte clock,
    // the TS master clock over the divide pair of the current bank), the stream that clock can carry,
    // and the stream the locked carrier delivers (0 while unlocked). An output whose capacity is
    // below the payload loses packets.
    std::uint8_t ts_mode = 0;
    std::uint32_t ts_clock_khz = 0;
    double ts_capacity_kbit_s = 0;
    double ts_payload_kbit_s = 0;
    std::optional<TsDelivery> ts;        // while the outputs carry a locked carrier's stream
    std::uint8_t acquisition_state = 0;  // reg 0xb3
    std::optional<Carrier> locked;       // the carrier the demodulator is locked to
    double in_band_power_dbm = 0;        // what the AGC sees inside the baseband filter
    double agc_gain_db = 0;              // the total gain it set
    // What the satellite-equipment block drives onto the cable.
    bool lnb_powered = false;
    bool lnb_18v = false;
    bool tone = false;  // the continuous 22 kHz tone
};

}  // namespace orv7::sim
