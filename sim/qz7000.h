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
// recorded in log(), with the register's name where a register is concerned, never fatal. One model is
// one chip; all its functions may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel/i2c.h"
#include "sim/model_log.h"
#include "sim/qz7000_types.h"
#include "sim/sec.h"
#include "sim/sky.h"

namespace orv7::sim {

class Device;

class Qz7000 {
public:
    static constexpr std::uint16_t k_demod_address = sim::k_demod_address;
    static constexpr std::uint16_t k_tuner_address = sim::k_tuner_address;
    static constexpr std::uint16_t k_tuner_strap_address = sim::k_tuner_strap_address;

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
    using State = Qz7000State;
    State state() const;
    // A register's stored value (what was written, or its reset value), without the effects of a read.
    std::uint8_t peek_demod(std::uint8_t reg) const;
    std::uint8_t peek_tuner(std::uint8_t reg) const;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<Device> device_;
};

}  // namespace orv7::sim
