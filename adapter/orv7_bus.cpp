// The chip library's register-bus callbacks over I2C. One chip answers at two addresses: the
// demodulator's own, and the tuner's, which answers only to the transaction that follows a write of
// 0x11 to demodulator reg 0x03 (the tuner gate).
#include <cstdlib>

#include "adapter/orv7_drv.h"
#include "chip/registers.h"
#include "chip/vx_fe_qz7000_internal.h"
#include "kernel/delay.h"
#include "kernel/printk.h"
#include "kernel/slab.h"

ORV7_MODULE_PARAM_INT(debug, 0, 0644, "Activates frontend debugging (default:0)");

namespace {

using orv7::chip::dmd::k_tuner_gate;
using orv7::chip::dmd::k_tuner_gate_open;

struct i2c_adapter* bus_of(vx_fe_qz7k_handle* h) { return orv7_state_of(h)->i2c; }

std::uint16_t demod_addr(const vx_fe_qz7k_handle* h) { return static_cast<std::uint16_t>(h->demod_i2c_addr >> 1); }
std::uint16_t tuner_addr(const vx_fe_qz7k_handle* h) { return static_cast<std::uint16_t>(h->tuner_i2c_addr >> 1); }

int write_reg(vx_fe_qz7k_handle* h, std::uint16_t addr, std::uint8_t reg, std::uint8_t value, const char* who)
{
    std::uint8_t buf[2] = {reg, value};
    struct i2c_msg msg = {addr, 0, 2, buf};
    const int ret = i2c_transfer(bus_of(h), &msg, 1);
    if (ret == 1)
        return 0;
    if (debug.load() != 0)
        printk(KERN_INFO "ORV7: %s: reg=0x%02x data=0x%02x (%d)\n", who, reg, value, ret);
    return VX_FE_ERR_BUS;
}

// A register read is one combined transfer: the register number, then a read with repeated start.
int read_reg(vx_fe_qz7k_handle* h, std::uint16_t addr, std::uint8_t reg, std::uint8_t* value, int* result)
{
    std::uint8_t out = reg;
    std::uint8_t in = 0;
    struct i2c_msg msgs[2] = {{addr, 0, 1, &out}, {addr, I2C_M_RD, 1, &in}};
    *result = i2c_transfer(bus_of(h), msgs, 2);
    if (*result != 2)
        return VX_FE_ERR_BUS;
    *value = in;
    return 0;
}

}  // namespace

int _vx_fe_dmd_set_reg(vx_fe_qz7k_handle* h, std::uint8_t reg, std::uint8_t value)
{
    return write_reg(h, demod_addr(h), reg, value, "_vx_fe_dmd_set_reg");
}

int _vx_fe_dmd_get_reg(vx_fe_qz7k_handle* h, std::uint8_t reg, std::uint8_t* value)
{
    int result = 0;
    const int status = read_reg(h, demod_addr(h), reg, value, &result);
    if (status != 0 && debug.load() != 0)
        printk(KERN_INFO "ORV7: %s: reg=0x%02x (%d)\n", "_vx_fe_dmd_get_reg", reg, result);
    return status;
}

int _vx_fe_tn_set_reg(vx_fe_qz7k_handle* h, std::uint8_t reg, std::uint8_t value)
{
    const int gate = _vx_fe_dmd_set_reg(h, k_tuner_gate, k_tuner_gate_open);
    if (gate != 0)
        return gate;
    return write_reg(h, tuner_addr(h), reg, value, "_vx_fe_tn_set_reg");
}

int _vx_fe_tn_get_reg(vx_fe_qz7k_handle* h, std::uint8_t reg, std::uint8_t* value)
{
    const int gate = _vx_fe_dmd_set_reg(h, k_tuner_gate, k_tuner_gate_open);
    if (gate != 0)
        return gate;
    int result = 0;
    const int status = read_reg(h, tuner_addr(h), reg, value, &result);
    if (status != 0 && debug.load() != 0)
        printk(KERN_INFO "ORV7: %s: reg=0x%x (%d)\n", "_vx_fe_tn_get_reg", reg, result);
    return status;
}

// The register byte and the data must go out in one message, so each chunk is copied behind it.
int _vx_fe_write_fw(vx_fe_qz7k_handle* h, std::uint8_t reg, const std::uint8_t* data, std::uint32_t len)
{
    auto* buf = static_cast<std::uint8_t*>(kmalloc(len + 1, GFP_KERNEL));
    if (buf == nullptr) {
        if (debug.load() != 0)
            printk(KERN_INFO "ORV7: Unable to kmalloc\n");
        return VX_FE_ERR_NO_MEMORY;
    }
    buf[0] = reg;
    for (std::uint32_t i = 0; i < len; ++i)
        buf[i + 1] = data[i];
    struct i2c_msg msg = {demod_addr(h), 0, static_cast<__u16>(len + 1), buf};
    const int ret = i2c_transfer(bus_of(h), &msg, 1);
    kfree(buf);
    if (ret == 1)
        return 0;
    if (debug.load() != 0)
        printk(KERN_INFO "ORV7: %s: reg=0x%02x (%d)\n", "_vx_fe_write_fw", reg, ret);
    return VX_FE_ERR_BUS;
}

void _vx_sleep(std::uint32_t ms) { msleep(ms); }
