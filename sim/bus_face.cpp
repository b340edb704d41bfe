// The bus face: I2C transfers in, bytes out. The demodulator answers at its address; the tuner sits
// behind the demodulator's gate and answers only in the transfer after the gate was opened; nobody else
// is on this chip. Each message to a device starts with the register number (writes) or continues from
// the register the last write named (reads, with a repeated start).
#include <algorithm>
#include <cerrno>

#include "sim/device.h"

namespace orv7::sim {

namespace {

constexpr std::uint8_t k_microcode_port = 0xb0;

}  // namespace

std::uint16_t Device::tuner_address() const { return config_.tuner_strap ? k_tuner_strap_address : k_tuner_address; }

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
        log_.add(now_, "read of undefined %s register 0x%02x", space, reg);
        return 0x00;
    }
    std::uint8_t value = file.stored(reg, bank);
    if (d->on_read != nullptr) {
        const std::uint8_t chip = (this->*(d->on_read))(*d);
        value = static_cast<std::uint8_t>((value & ~d->chip_bits) | (chip & d->chip_bits));
    }
    return value;
}

void Device::write_reg(RegisterFile& file, const char* space, std::uint8_t reg, std::uint8_t value, unsigned bank)
{
    const RegDesc* d = file.find(reg);
    if (d == nullptr) {
        log_.add(now_, "write of 0x%02x to undefined %s register 0x%02x", value, space, reg);
        return;
    }
    if (!d->writable) {
        log_.add(now_, "write of 0x%02x to read-only %s register 0x%02x (%s)", value, space, reg, d->name);
        return;
    }
    const std::uint8_t old_value = file.stored(reg, bank);
    file.store(reg, value, bank);
    if (d->on_write != nullptr)
        (this->*(d->on_write))(*d, old_value, value);
    if (d->self_clear != 0)
        file.store(reg, static_cast<std::uint8_t>(file.stored(reg, bank) & ~d->self_clear), bank);
}

}  // namespace orv7::sim
