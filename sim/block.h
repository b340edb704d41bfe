// The chip as a set of blocks. A block is one part of the QZ7000 with registers and a life of its own:
// it owns its register rows (a table of descriptors whose hooks are its own member functions, with one
// signature for every write and one for every read, register_file.h), its state and its hooks, and it
// hears the device's events. What it needs of the rest of the chip comes as values with those events (the
// demodulator's mode, the tuner's output, the cable, the lock) and what it changes for the rest it raises
// through DeviceEvents; a block never reaches into another. The Device routes every register access to the
// block whose row it is, and passes the events on to every block, in the order of its block list.
//
// How to add a block: derive it from Block, give it static tables of its rows (demodulator and tuner
// space) naming its own hooks, override the events it needs and report() what tests and tools should see;
// then make it a member of Device and list it and its tables in the Device's constructor, and among its
// timed_ blocks when it has work in time of its own. A block that produces data over time (the transport
// stream while the chip is locked) follows lock_changed() for what it carries and from when, and
// time_advanced() for how far the model's time has come.
#pragma once

#include <cstdint>
#include <optional>

#include "kernel/clock.h"
#include "sim/qz7000_types.h"
#include "sim/register_file.h"
#include "sim/sky.h"
#include "sim/tuner_pll.h"

namespace orv7::sim {

// What the demodulator's control registers set the demodulator doing.
struct DemodMode {
    bool awake = false;    // reg 0x04 bit 0 and reg 0x23 bit 4 clear, reg 0x08 bit 0 set
    bool running = false;  // awake, its microcontroller running a valid program, the core not held
    bool search = false;   // reg 0x08 bit 7: the spectrum search instead of an acquisition
    bool dvbs2 = false;    // reg 0x08 bit 2: the DVB-S2 program, and the bank of the banked registers
    bool iq_swap = false;  // reg 0x4d bit 1: the spectrum the demodulator expects is inverted
    bool acquiring() const { return running && !search; }
    bool searching() const { return running && search; }
    unsigned bank() const { return dvbs2 ? 1 : 0; }
};

// What the tuner hands the demodulator: the baseband around its LO, and the chip's clocks.
struct TunerOutput {
    double lo_khz = 0;                      // 0: never tuned, or the PLL did not lock
    unsigned filter_mhz = 0;                // reg 0x40 as written
    std::uint32_t master_clock_khz = 0;     // as the clock generator's registers set it now
    std::uint32_t ts_master_clock_khz = 0;  // likewise, the transport stream's
    bool awake = false;
    // The filter's one-sided cut-off as the baseband sees it: the filter has no setting below 6 MHz.
    double filter_khz() const { return (filter_mhz < k_filter_min_mhz ? k_filter_min_mhz : filter_mhz) * 1000.0; }
};

// Why the demodulator's loops start over.
enum class Restart {
    tuning,  // a new LO (the tuner's start strobe), a new master clock, the tuner's power
    reset,   // reg 0x07 bit 7: the data path reset, which also restarts the error counters
};

// What the demodulator delivers: the carrier it is locked to, or will be from `from` on by its plan (none:
// it is not and will not be locked until the next lock_changed()).
struct Lock {
    std::optional<Carrier> carrier;
    kernel::TimePoint from{};
    double margin_db = 0;  // the carrier's effective Es/N0 over its quasi-error-free point
};

// What a block raises from inside a register access or at its own moment. The Device passes each on to
// every block: the mode and the tuner's output as values (then restart(Restart::tuning) when the loops
// start over), the data-path reset as restart(Restart::reset), the signal and the lock as they are; what
// the equipment selects becomes signal_changed() when it changes the cable.
class DeviceEvents {
public:
    virtual void mode_changed() = 0;               // the control registers may have changed the mode
    virtual void tuner_changed(bool restart) = 0;  // restart: the demodulator's loops start over
    virtual void data_path_reset() = 0;            // Restart::reset
    virtual void signal_changed() = 0;             // what the demodulator takes of the cable (the canceller)
    virtual void lock_changed(const Lock& lock) = 0;
    virtual void equipment_changed() = 0;  // what the satellite equipment selects may have changed

protected:
    ~DeviceEvents() = default;
};

class Block {
public:
    virtual ~Block() = default;

    // The registers hold their power-on values: a block sets up what follows from them.
    virtual void power_on(kernel::TimePoint) {}

    // ---- device events; `now` is the model's time of the event ----
    virtual void mode_changed(const DemodMode&, kernel::TimePoint) {}
    virtual void tuner_changed(const TunerOutput&, kernel::TimePoint) {}
    virtual void restart(Restart, kernel::TimePoint) {}
    // The signal on the cable changed (the sky, the cable state, what the equipment selects, the
    // co-channel canceller). The cable stays valid until the next signal_changed().
    virtual void signal_changed(const Cable&, kernel::TimePoint) {}
    virtual void lock_changed(const Lock&, kernel::TimePoint) {}

    // ---- time; asked at every bus transfer of the blocks the Device lists as timed ----
    // Work that ends at its own time and changes the chip (a DiSEqC message's end): the first such moment
    // up to `limit`, and the work done at it. The Device runs the blocks' moments in time order.
    virtual std::optional<kernel::TimePoint> due(kernel::TimePoint) const { return std::nullopt; }
    virtual void reach(kernel::TimePoint) {}
    // The model's time moved on to `now` (before any access at that time).
    virtual void time_advanced(kernel::TimePoint) {}

    // What the block is doing, into the chip's snapshot for tests and tools.
    virtual void report(Qz7000State&, kernel::TimePoint) const {}
};

}  // namespace orv7::sim
