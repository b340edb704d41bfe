// The register files of the model. Register knowledge is data: each block lists its registers as a table
// of named descriptors (reset value, which bits the chip drives, which bits clear themselves, whether a
// write is allowed, and the block's own functions a write or read triggers), written with designated
// initialisers next to the block. A register file is one address space (the demodulator's, the tuner's)
// made of the rows of every block in it; registers that are in no table do not exist, and touching them
// is logged.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kernel/clock.h"

namespace orv7::sim {

class Block;
struct RegDesc;

// The one signature of every block's register hooks. A write hook runs after the value is stored, told
// what was stored before; a read hook supplies the row's chip bits. Both are told the row they serve, so
// one hook serves a run of registers and its misuse lines name the register (`r.reg`, `r.name`), and the
// model's time of the access.
using WriteHook = void (Block::*)(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now);
using ReadHook = std::uint8_t (Block::*)(const RegDesc& r, kernel::TimePoint now);

// A block's own member function as a hook of its rows. The device calls a row's hooks only on the block
// whose table the row is in.
template <class B>
WriteHook writes(void (B::*hook)(const RegDesc&, std::uint8_t, std::uint8_t, kernel::TimePoint))
{
    return static_cast<WriteHook>(hook);
}
template <class B>
ReadHook reads(std::uint8_t (B::*hook)(const RegDesc&, kernel::TimePoint))
{
    return static_cast<ReadHook>(hook);
}

struct RegDesc {
    std::uint8_t reg;
    const char* name;             // what the register is, as the model's log names it
    std::uint8_t reset = 0;       // power-on value
    std::uint8_t chip_bits = 0;   // a read takes these bits from on_read; a write does not change them
    std::uint8_t self_clear = 0;  // bits that read back 0 once the action of their write is done
    std::uint8_t kept = 0xff;     // the bits a write stores (the others read back 0)
    bool writable = true;         // false: the register is read-only and a write is misuse
    bool banked = false;          // one copy per delivery-system bank (demodulator reg 0x08 bit 2)
    WriteHook on_write = nullptr;
    ReadHook on_read = nullptr;
};

class RegisterFile {
public:
    // Takes a block's rows at their power-on values. A register already in the file keeps the row it has.
    void add(std::span<const RegDesc> rows);

    const RegDesc* find(std::uint8_t reg) const { return index_[reg]; }
    std::uint8_t stored(std::uint8_t reg, unsigned bank = 0) const { return values_[slot(reg, bank)]; }
    void store(std::uint8_t reg, std::uint8_t value, unsigned bank = 0) { values_[slot(reg, bank)] = value; }

private:
    std::size_t slot(std::uint8_t reg, unsigned bank) const
    {
        return reg + ((index_[reg] != nullptr && index_[reg]->banked && bank != 0) ? 256u : 0u);
    }

    std::array<const RegDesc*, 256> index_{};
    std::array<std::uint8_t, 512> values_{};
};

}  // namespace orv7::sim
