// Inside the QZ7000 model: the chip as a set of blocks (block.h) behind one router. The Device is the bus
// face (I2C messages, the tuner gate, bus_face.cpp), the register routing (every register of the two
// address spaces goes to the block whose row it is) and the device events (each event a block raises is
// passed on to every block, in the order of blocks_), with the sky face that puts a signal on the cable.
// Qz7000 wraps one Device behind its lock; the Device itself is single-threaded.
//
// The blocks and their files:
//   control_block      the demodulator's control and power: identification, holds, resets, power, the
//                      program it runs, the microcode port (microcontroller.h), the tuner gate
//   tuner_block        PLL (tuner_pll.h), clock generator (clock_gen.h), baseband filter, AGC
//                      (tuner_agc.h) and the level detector
//   acquisition_block  acquisition (acquisition.h) and what it reports (acquisition_readback.cpp): lock
//                      bits and state, read-backs and their latches, SNR and counters (quality.h),
//                      co-channel detector, equaliser taps
//   search_block       the spectrum search of a blind scan
//   sec_block          the satellite-equipment block: LNB supply, tone, DiSEqC, the equipment on the cable
//   ts_block           the transport-stream output: the locked carrier's stream, from when, at what margin
// Adding a block is adding a member below and listing it and its tables in the constructor (device.cpp),
// and in timed_ when it has work in time of its own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "kernel/i2c.h"
#include "sim/acquisition_block.h"
#include "sim/block.h"
#include "sim/control_block.h"
#include "sim/model_log.h"
#include "sim/qz7000_types.h"
#include "sim/register_file.h"
#include "sim/rng.h"
#include "sim/search_block.h"
#include "sim/sec_block.h"
#include "sim/sky.h"
#include "sim/ts_block.h"
#include "sim/tuner_block.h"

namespace orv7::sim {

class Device final : private DeviceEvents {
public:
    Device(std::shared_ptr<const Sky> sky, Qz7000Config config);
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // bus face
    int transfer(struct i2c_msg* msgs, int num);

    // sky face
    void set_sky(std::shared_ptr<const Sky> sky);
    std::shared_ptr<const Sky> sky() const { return sky_; }
    void set_cable_state(const CableState& state);
    CableState cable_state() const { return cable_state_; }

    ModelLog& log() { return log_; }
    Qz7000State state();
    std::uint8_t peek_demod(std::uint8_t reg) const { return demod_.file.stored(reg, control_.bank()); }
    std::uint8_t peek_tuner(std::uint8_t reg) const { return tuner_.file.stored(reg); }

    // Moves the model's time to the process clock's (never backwards), running the blocks' own moments
    // in between at their time.
    void sync_time();

    // The satellite-equipment block, for its records and test knobs.
    SecBlock& sec() { return sec_; }

private:
    // One address space: its register file, and for each register the block that owns its row. A
    // read-only status register may be shared by two blocks that each drive it only while their own
    // program runs (reg 0x0d: the acquisition's lock bits, the search's done bit); a read ORs them.
    struct Route {
        Block* block = nullptr;
        const RegDesc* shared_row = nullptr;
        Block* shared_block = nullptr;
    };
    struct Space {
        const char* name;
        RegisterFile file;
        std::array<Route, 256> routes{};
        std::uint8_t pointer = 0;
    };
    void route(Space& space, std::span<const RegDesc> rows, Block& block);

    // ---- bus face (bus_face.cpp) ----
    bool demod_message(struct i2c_msg& msg);
    bool tuner_message(struct i2c_msg& msg);
    std::uint8_t read_reg(Space& space, std::uint8_t reg, unsigned bank);
    void write_reg(Space& space, std::uint8_t reg, std::uint8_t value, unsigned bank);
    std::uint16_t tuner_address() const;

    // ---- device events (device.cpp) ----
    void mode_changed() override;
    void tuner_changed(bool restart) override;
    void data_path_reset() override;
    void signal_changed() override;
    void lock_changed(const Lock& lock) override;
    void equipment_changed() override;

    // ---- the signal on the cable (device.cpp) ----
    // The cable the scene states, or the one the satellite equipment selects.
    CableState wanted_cable() const;
    void change_cable(const CableState& state);

    Qz7000Config config_;
    std::shared_ptr<const Sky> sky_;
    CableState cable_state_;
    Cable cable_;
    ModelLog log_;
    kernel::TimePoint now_{};
    Rng rng_;
    std::uint64_t seed_ = 0;
    bool seeded_ = false;

    Space demod_{"demodulator", {}, {}, 0};
    Space tuner_{"tuner", {}, {}, 0};

    // ---- the blocks ----
    ControlBlock control_;
    TunerBlock tuner_block_;
    AcquisitionBlock acquisition_;
    SearchBlock search_;
    SecBlock sec_;
    TsBlock ts_;
    // The order in which the blocks hear each event: the search before the acquisition, so the model's
    // noise is drawn in the same order whichever program a change starts or stops.
    std::array<Block*, 6> blocks_;
    // The blocks with work in time of their own (due/reach, time_advanced), asked at every bus transfer.
    std::array<Block*, 1> timed_;
};

}  // namespace orv7::sim
