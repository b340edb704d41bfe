// Talking to the simulated chip from the driver's side of the bus, message by message, for the model's
// own tests: register writes and reads at the demodulator, tuner accesses behind the gate, and a
// small direct-IF sky.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/qz7000.h"

namespace orv7::test {

inline int write_regs(sim::Qz7000& chip, std::uint16_t addr, std::uint8_t reg, std::vector<std::uint8_t> values)
{
    std::vector<std::uint8_t> buf{reg};
    buf.insert(buf.end(), values.begin(), values.end());
    struct i2c_msg m = {addr, 0, static_cast<__u16>(buf.size()), buf.data()};
    return chip.transfer(&m, 1);
}

inline int write_reg(sim::Qz7000& chip, std::uint16_t addr, std::uint8_t reg, std::uint8_t value)
{
    return write_regs(chip, addr, reg, {value});
}

inline int read_regs(sim::Qz7000& chip, std::uint16_t addr, std::uint8_t reg, std::uint8_t* out, std::uint16_t n)
{
    struct i2c_msg m[2] = {{addr, 0, 1, &reg}, {addr, I2C_M_RD, n, out}};
    return chip.transfer(m, 2);
}

inline std::uint8_t read_reg(sim::Qz7000& chip, std::uint16_t addr, std::uint8_t reg)
{
    std::uint8_t v = 0;
    read_regs(chip, addr, reg, &v, 1);
    return v;
}

constexpr std::uint16_t k_demod = sim::Qz7000::k_demod_address;
constexpr std::uint16_t k_tuner = sim::Qz7000::k_tuner_address;

inline void dmd_w(sim::Qz7000& chip, std::uint8_t reg, std::uint8_t value) { write_reg(chip, k_demod, reg, value); }
inline std::uint8_t dmd_r(sim::Qz7000& chip, std::uint8_t reg) { return read_reg(chip, k_demod, reg); }

inline int tn_w(sim::Qz7000& chip, std::uint8_t reg, std::uint8_t value, std::uint16_t addr = k_tuner)
{
    write_reg(chip, k_demod, 0x03, 0x11);
    return write_reg(chip, addr, reg, value);
}

inline std::uint8_t tn_r(sim::Qz7000& chip, std::uint8_t reg, std::uint16_t addr = k_tuner)
{
    write_reg(chip, k_demod, 0x03, 0x11);
    return read_reg(chip, addr, reg);
}

// The project's placeholder image format: 8188 seeded bytes and their CRC-32, little-endian.
std::vector<std::uint8_t> make_microcode(std::uint32_t seed = 0x0007000d);

// Holds the microcontroller, writes the image in 30-byte chunks to reg 0xb0 and releases it.
void download(sim::Qz7000& chip, const std::vector<std::uint8_t>& image);

}  // namespace orv7::test
