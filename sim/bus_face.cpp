// The bus face: I2C transfers in, bytes out. The demodulator answers at its address; the tuner sits
// behind the demodulator's gate and answers only in the transfer after the gate was opened; nobody else
// is on this chip. Each message to a device starts with the register number (writes) or continues from
// the register the last write named (reads, with a repeated start).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "sim/device.h"

namespace orv7::sim {

namespace {

constexpr std::uint8_t k_microcode_port = 0xb0;

}  // namespace

void Device::misuse(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_.add(now_, text);
}

std::uint16_t Device::tuner_address() const
{
    return config_.tuner_strap ? Qz7000::k_tuner_strap_address : Qz7000::k_tuner_address;
}

void Device::sync_time()
{
    const kernel::TimePoint target = std::max(now_, kernel::clock().now());
    run_equipment(target);
    now_ = target;
}

int Device::transfer(struct i2c_msg* msgs, int num)
{
    if (msgs == nullptr || num <= 0)
        return -EINVAL;
    sync_time();
    // The gate passes exactly the transfer that follows the write that opened it.
    const bool gate = gate_open_;
    gate_open_ = false;
    for (int i = 0; i < num; ++i) {
        struct i2c_msg& m = msgs[i];
        if ((m.flags & ~I2C_M_RD) != 0) {
            misuse("I2C message flags 0x%04x are not supported by the chip", m.flags);
            return -EOPNOTSUPP;
        }
        if (m.len > 0 && m.buf == nullptr)
            return -EINVAL;
        if (m.addr == Qz7000::k_demod_address) {
            if (!demod_message(m))
                return -ENXIO;
        } else if (m.addr == tuner_address()) {
            if (!gate) {
                misuse("tuner access at 0x%02x without the gate (demodulator reg 0x03 = 0x11 first): not acknowledged",
                       m.addr);
                return -ENXIO;
            }
            if (!tuner_message(m))
                return -ENXIO;
        } else if (gate && (m.addr == Qz7000::k_tuner_address || m.addr == Qz7000::k_tuner_strap_address)) {
            misuse("tuner access at 0x%02x through the gate, but the board strap (reg 0x29 bit 7) puts the tuner at "
                   "0x%02x: not acknowledged",
                   m.addr, tuner_address());
            return -ENXIO;
        } else {
            misuse("transfer to I2C address 0x%02x: no device of this chip answers there", m.addr);
            return -ENXIO;
        }
    }
    return num;
}

bool Device::demod_message(struct i2c_msg& m)
{
    if (m.flags & I2C_M_RD) {
        for (int j = 0; j < m.len; ++j) {
            m.buf[j] = read_reg(demod_, "demodulator", demod_pointer_, bank());
            if (demod_pointer_ != k_microcode_port)
                ++demod_pointer_;
        }
        return true;
    }
    if (m.len == 0)
        return true;  // an address-only write is acknowledged and does nothing
    demod_pointer_ = m.buf[0];
    for (int j = 1; j < m.len; ++j) {
        write_reg(demod_, "demodulator", demod_pointer_, m.buf[j], bank());
        // The microcode port takes a whole chunk; everywhere else the address steps on.
        if (demod_pointer_ != k_microcode_port)
            ++demod_pointer_;
    }
    return true;
}

bool Device::tuner_message(struct i2c_msg& m)
{
    if (m.flags & I2C_M_RD) {
        for (int j = 0; j < m.len; ++j)
            m.buf[j] = read_reg(tuner_, "tuner", tuner_pointer_++, 0);
        return true;
    }
    if (m.len == 0)
        return true;
    tuner_pointer_ = m.buf[0];
    for (int j = 1; j < m.len; ++j)
        write_reg(tuner_, "tuner", tuner_pointer_++, m.buf[j], 0);
    return true;
}

std::uint8_t Device::read_reg(RegisterFile& file, const char* space, std::uint8_t reg, unsigned bank)
{
    const RegDesc* d = file.find(reg);
    if (d == nullptr) {
        misuse("read of undefined %s register 0x%02x", space, reg);
        return 0x00;
    }
    std::uint8_t value = file.stored(reg, bank);
    if (d->on_read != nullptr) {
        hook_reg_ = reg;
        const std::uint8_t chip = (this->*(d->on_read))();
        value = static_cast<std::uint8_t>((value & ~d->chip_bits) | (chip & d->chip_bits));
    }
    return value;
}

void Device::write_reg(RegisterFile& file, const char* space, std::uint8_t reg, std::uint8_t value, unsigned bank)
{
    const RegDesc* d = file.find(reg);
    if (d == nullptr) {
        misuse("write of 0x%02x to undefined %s register 0x%02x", value, space, reg);
        return;
    }
    if (!d->writable) {
        misuse("write of 0x%02x to read-only %s register 0x%02x", value, space, reg);
        return;
    }
    const std::uint8_t old_value = file.stored(reg, bank);
    file.store(reg, value, bank);
    if (d->on_write != nullptr) {
        hook_reg_ = reg;
        (this->*(d->on_write))(old_value, value);
    }
    if (d->self_clear != 0)
        file.store(reg, static_cast<std::uint8_t>(file.stored(reg, bank) & ~d->self_clear), bank);
}

}  // namespace orv7::sim
