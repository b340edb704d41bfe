// The QZ7000 device model: a combined DVB-S/DVB-S2 demodulator and RF tuner as it answers on the I2C
// bus, with a satellite sky behind its RF input.
//
// Bus face: the demodulator answers at 0x69; the tuner at 0x21 (0x20 when the board strap, demodulator
// reg 0x29 bit 7, says so) and only in the transfer that follows a write of 0x11 to demodulator reg 0x03;
// anything else is not acknowledged (-ENXIO). A register read is a one-byte write of the register and a
// read with repeated start; writes and reads of several bytes step through consecutive registers, except
// at the microcode port reg 0xb0, which takes every byte of a message.
//
// Sky face: the signal on the cable comes from a Sky and the cable state: what the satellite-equipment
// block (regs 0xa1..0xab, sim/sec_block.h) and the equipment on the cable select, or what the scene
// states. Everything the chip does follows virtual time (orv7::kernel::clock()), evaluated at each
// access; the model runs no thread of its own.
//
// Misuse (undefined registers, writes at the wrong time, tuner accesses without the gate, ...) is
// recorded in log(), never fatal. One model is one chip; all its functions may be called from any
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kernel/i2c.h"
#include "sim/model_log.h"
#include "sim/sec.h"
#include "sim/sky.h"
#include "sim/tuner_pll.h"

namespace orv7::sim {

class Device;

struct Qz7000Config {
    bool tuner_strap = false;                    // the board strap: the tuner answers at 0x20
    VcoChoice vco_choice = VcoChoice::by_range;  // how the VCO calibration picks its candidate
    std::uint64_t seed = 0;                      // told apart from the other chips under the same sky
    LnbWiring lnb{};                             // how the board wires the LNB supply lines
};

class Qz7000 {
public:
    static constexpr std::uint16_t k_demod_address = 0x69;
    static constexpr std::uint16_t k_tuner_address = 0x21;
    static constexpr std::uint16_t k_tuner_strap_address = 0x20;

    // Without a sky the cable carries nothing.
    explicit Qz7000(std::shared_ptr<const Sky> sky = nullptr, Qz7000Config config = {});
    ~Qz7000();
    Qz7000(const Qz7000&) = delete;
    Qz7000& operator=(const Qz7000&) = delete;

    // ---- bus face ----
    // One combined transfer: returns num, or a negative errno (-ENXIO for a message nobody acknowledges,
    // -EOPNOTSUPP for flags the chip does not support, -EINVAL for bad arguments).
    int transfer(struct i2c_msg* msgs, int num);

    // ---- sky face ----
    // A new sky; the cable state becomes the one the scene states. A sky is not changed while a chip
    // holds it: to change one (a C/N, a level), change a copy, or the sky between two set_sky calls
    // on the same thread. A lock follows its carrier through the change while the margin allows.
    void set_sky(std::shared_ptr<const Sky> sky);
    std::shared_ptr<const Sky> sky() const;
    // What is on the cable. Under a sky whose cable the equipment decides, the satellite-equipment block
    // and the equipment select it (LNB supply, polarisation, band, switch input, user bands); a cable set
    // here then lasts until the block next changes something.
    void set_cable_state(const CableState& state);
    CableState cable_state() const;

    // ---- the satellite equipment ----
    // The quiet time around every DiSEqC message and tone burst so far (the first thousand).
    std::vector<QuietTime> quiet_times() const;
    void clear_quiet_times();
    // How a device answers messages that ask for a reply, from now on (a test knob).
    void set_reply_behaviour(SecDevice device, ReplyBehaviour behaviour);

    // ---- the model log ----
    ModelLog& log();
    const ModelLog& log() const;

    // ---- what the chip is doing, for tests and tools; reading it changes nothing ----
    struct State {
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
        std::uint8_t acquisition_state = 0;  // reg 0xb3
        std::optional<Carrier> locked;       // the carrier the demodulator is locked to
        double in_band_power_dbm = 0;        // what the AGC sees inside the baseband filter
        double agc_gain_db = 0;              // the total gain it set
        // What the satellite-equipment block drives onto the cable.
        bool lnb_powered = false;
        bool lnb_18v = false;
        bool tone = false;  // the continuous 22 kHz tone
    };
    State state() const;
    // A register's stored value (what was written, or its reset value), without the effects of a read.
    std::uint8_t peek_demod(std::uint8_t reg) const;
    std::uint8_t peek_tuner(std::uint8_t reg) const;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<Device> device_;
};

}  // namespace orv7::sim
