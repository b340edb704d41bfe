// The register files of the model. Register knowledge is data: each address space has a table of named
// descriptors (reset value, which bits the chip drives, which bits clear themselves, whether a write is
// allowed, and the model functions a write or read triggers), written with designated initialisers in
// demod_registers.cpp and tuner_registers.cpp. Registers that are not in a table do not exist, and
// touching them is logged.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace orv7::sim {

class Device;
struct RegDesc;

// A hook is told the register it serves, so that one hook can serve a block of registers and its misuse
// lines can name the register.
using WriteHook = void (Device::*)(const RegDesc& r, std::uint8_t old_value, std::uint8_t value);
using ReadHook = std::uint8_t (Device::*)(const RegDesc& r);

struct RegDesc {
    std::uint8_t reg;
    const char* name;             // what the register is, as the model's log names it
    std::uint8_t reset = 0;       // power-on value
    std::uint8_t chip_bits = 0;   // a read takes these bits from on_read; a write does not change them
    std::uint8_t self_clear = 0;  // bits that read back 0 once the action of their write is done
    bool writable = true;         // false: the register is read-only and a write is misuse
    bool banked = false;          // one copy per delivery-system bank (demodulator reg 0x08 bit 2)
    WriteHook on_write = nullptr;
    ReadHook on_read = nullptr;
};

class RegisterFile {
public:
    explicit RegisterFile(std::span<const RegDesc> table);

    const RegDesc* find(std::uint8_t reg) const { return index_[reg]; }
    std::uint8_t stored(std::uint8_t reg, unsigned bank = 0) const { return values_[slot(reg, bank)]; }
    void store(std::uint8_t reg, std::uint8_t value, unsigned bank = 0) { values_[slot(reg, bank)] = value; }
    // Power-on values.
    void reset();

private:
    std::size_t slot(std::uint8_t reg, unsigned bank) const
    {
        return reg + ((index_[reg] != nullptr && index_[reg]->banked && bank != 0) ? 256u : 0u);
    }

    std::span<const RegDesc> table_;
    std::array<const RegDesc*, 256> index_{};
    std::array<std::uint8_t, 512> values_{};
};

}  // namespace orv7::sim
