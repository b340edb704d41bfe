// The bus face: I2C transfers in, bytes out. The demodulator answers at its address; the tuner sits
// behind the demodulator's gate and answers only in the transfer after the gate was opened; nobody else
// is on this chip. Each message to a device starts with the register number (writes) or continues from
// the register the last write named (reads, with a repeated start).
#include <algorithm>
#include <cerrno>

#include "sim/device.h"
#include "sim/registers.h"

namespace orv7::sim {

std::uint16_t Device::tuner_address() const { return config_.tuner_strap ? k_tuner_strap_address : k_tuner_address; }

int Device::transfer(struct i2c_msg* msgs, int num)
{
    if (msgs == nullptr || num <= 0)
        return -EINVAL;
    sync_time();
    // The gate passes exactly the transfer that follows the write that opened it.
    const bool gate = control_.take_gate();
    for (int i = 0; i < num; ++i) {
        struct i2c_msg& m = msgs[i];
        if ((m.flags & ~I2C_M_RD) != 0) {
            log_.add(now_, "I2C message flags 0x%04x are not supported by the chip", m.flags);
            return -EOPNOTSUPP;
        }
        if (m.len > 0 && m.buf == nullptr)
            return -EINVAL;
        if (m.addr == k_demod_address) {
            if (!demod_message(m))
                return -ENXIO;
        } else if (m.addr == tuner_address()) {
            if (!gate) {
                log_.add(
                    now_,
                    "tuner access at 0x%02x without the gate (demodulator reg 0x03 = 0x11 first): not acknowledged",
                    m.addr);
                return -ENXIO;
            }
            if (!tuner_message(m))
                return -ENXIO;
        } else if (gate && (m.addr == k_tuner_address || m.addr == k_tuner_strap_address)) {
            log_.add(now_,
                     "tuner access at 0x%02x through the gate, but the board strap (reg 0x29 bit 7) puts the tuner at "
                     "0x%02x: not acknowledged",
                     m.addr, tuner_address());
            return -ENXIO;
        } else {
            log_.add(now_, "transfer to I2C address 0x%02x: no device of this chip answers there", m.addr);
            return -ENXIO;
        }
    }
    return num;
}

bool Device::demod_message(struct i2c_msg& m)
{
    std::uint8_t& pointer = demod_.pointer;
    if (m.flags & I2C_M_RD) {
        for (int j = 0; j < m.len; ++j) {
            m.buf[j] = read_reg(demod_, pointer, control_.bank());
            if (pointer != dmd::k_microcode_port)
                ++pointer;
        }
        return true;
    }
    if (m.len == 0)
        return true;  // an address-only write is acknowledged and does nothing
    pointer = m.buf[0];
    for (int j = 1; j < m.len; ++j) {
        write_reg(demod_, pointer, m.buf[j], control_.bank());
        // The microcode port takes a whole chunk; everywhere else the address steps on.
        if (pointer != dmd::k_microcode_port)
            ++pointer;
    }
    return true;
}

bool Device::tuner_message(struct i2c_msg& m)
{
    if (m.flags & I2C_M_RD) {
        for (int j = 0; j < m.len; ++j)
            m.buf[j] = read_reg(tuner_, tuner_.pointer++, 0);
        return true;
    }
    if (m.len == 0)
        return true;
    tuner_.pointer = m.buf[0];
    for (int j = 1; j < m.len; ++j)
        write_reg(tuner_, tuner_.pointer++, m.buf[j], 0);
    return true;
}

// A read takes the row's chip bits from its block (from both blocks of a shared status register) and the
// rest as stored.
std::uint8_t Device::read_reg(Space& space, std::uint8_t reg, unsigned bank)
{
    const RegDesc* d = space.file.find(reg);
    if (d == nullptr) {
        log_.add(now_, "read of undefined %s register 0x%02x", space.name, reg);
        return 0x00;
    }
    std::uint8_t value = space.file.stored(reg, bank);
    if (d->on_read != nullptr) {
        const Route& route = space.routes[reg];
        std::uint8_t chip = (route.block->*(d->on_read))(*d, now_);
        if (route.shared_row != nullptr)
            chip |= (route.shared_block->*(route.shared_row->on_read))(*route.shared_row, now_);
        value = static_cast<std::uint8_t>((value & ~d->chip_bits) | (chip & d->chip_bits));
    }
    return value;
}

void Device::write_reg(Space& space, std::uint8_t reg, std::uint8_t value, unsigned bank)
{
    const RegDesc* d = space.file.find(reg);
    if (d == nullptr) {
        log_.add(now_, "write of 0x%02x to undefined %s register 0x%02x", value, space.name, reg);
        return;
    }
    if (!d->writable) {
        log_.add(now_, "write of 0x%02x to read-only %s register 0x%02x (%s)", value, space.name, reg, d->name);
        return;
    }
    const std::uint8_t old_value = space.file.stored(reg, bank);
    space.file.store(reg, static_cast<std::uint8_t>(value & d->kept), bank);
    if (d->on_write != nullptr)
        (space.routes[reg].block->*(d->on_write))(*d, old_value, value, now_);
    if (d->self_clear != 0)
        space.file.store(reg, static_cast<std::uint8_t>(space.file.stored(reg, bank) & ~d->self_clear), bank);
}

}  // namespace orv7::sim
