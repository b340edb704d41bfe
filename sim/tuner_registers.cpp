// Every register the tuner has. The values of its initialisation table, whose effect on the RF stages
// the model does not follow, are only stored; the PLL, the baseband filter, power, the clock generator
// and the AGC read-backs name the functions that act on them or supply them.
#include "sim/device.h"

namespace orv7::sim {

namespace {

using D = Device;

// The name of the registers the tuner's initialisation loads whose effect the model does not follow.
constexpr const char* k_setting = "RF setting";

}  // namespace

std::span<const RegDesc> Device::tuner_table()
{
    static const RegDesc table[] = {
        // bit 0: start (PLL lock, filter)
        {.reg = 0x00, .name = "tuning start", .self_clear = 0x01, .on_write = &D::on_tune},
        {.reg = 0x04, .name = k_setting},
        // bit 6 holds the clock generator
        {.reg = 0x05, .name = "clock generator hold", .on_write = &D::on_clockgen_hold},
        {.reg = 0x07, .name = "RF power", .reset = 0x6d, .on_write = &D::on_tuner_power},  // bit 4
        {.reg = 0x08, .name = "VCO calibration setup"},
        // bit 5 the VCO band, bit 4 the VCO count
        {.reg = 0x09, .name = "VCO calibration start", .on_write = &D::on_calibration},
        {.reg = 0x10, .name = "tuner power", .reset = 0xfa, .on_write = &D::on_tuner_power},  // bit 0
        // bit 3: the reference clock on
        {.reg = 0x11, .name = "reference clock", .reset = 0x02, .on_write = &D::on_tuner_power},
        {.reg = 0x12, .name = k_setting},
        // bit 0: N bit 8
        {.reg = 0x15, .name = "clock generator N high", .reset = 0x6c, .on_write = &D::on_clockgen},
        {.reg = 0x16, .name = "clock generator N", .reset = 0x60, .on_write = &D::on_clockgen},  // N bits 7:0
        {.reg = 0x17, .name = "clock generator reload", .reset = 0x81, .on_write = &D::on_clockgen},
        // the TS divider's stages
        {.reg = 0x1d, .name = "TS divider stages", .reset = 0x02, .on_write = &D::on_clockgen},
        {.reg = 0x1e, .name = "TS divider counts 4 and 2", .on_write = &D::on_clockgen},
        {.reg = 0x1f, .name = "TS divider counts 1 and 3", .on_write = &D::on_clockgen},
        {.reg = 0x24, .name = k_setting},
        {.reg = 0x27, .name = "PLL band and N high"},
        {.reg = 0x28, .name = "PLL N low"},
        {.reg = 0x29, .name = "PLL second band and N high"},  // the second candidate
        {.reg = 0x2a, .name = "PLL second N low"},
        {.reg = 0x2b, .name = k_setting},
        {.reg = 0x2c, .name = "PLL setting"},
        // the calibration's results, written back
        {.reg = 0x2d, .name = "VCO calibration result 1", .reset = 0x5a},
        {.reg = 0x2e, .name = "VCO calibration result 2", .reset = 0x33},
        {.reg = 0x2f, .name = "PLL setting"},
        {.reg = 0x30, .name = "PLL setting"},
        {.reg = 0x31, .name = "PLL setting"},
        {.reg = 0x36, .name = "PLL comparison clock", .reset = 0x13},  // 0x0a: 18 MHz
        {.reg = 0x37, .name = k_setting},
        {.reg = 0x3b, .name = "PLL divider setting"},
        {.reg = 0x3c, .name = k_setting},
        {.reg = 0x3e, .name = "VCO varactor", .reset = 0x10},  // bit 0
        {.reg = 0x3f, .name = "AGC stage C", .chip_bits = 0xff, .writable = false, .on_read = &D::read_agc_c},
        {.reg = 0x40, .name = "baseband filter", .reset = 0x13, .on_write = &D::on_filter},  // MHz
        {.reg = 0x42, .name = "VCO count", .chip_bits = 0xff, .writable = false, .on_read = &D::read_vco_count},
        {.reg = 0x44, .name = k_setting},
        {.reg = 0x48, .name = k_setting},
        {.reg = 0x49, .name = k_setting},
        {.reg = 0x54, .name = k_setting},
        {.reg = 0x55, .name = k_setting},
        {.reg = 0x59, .name = k_setting},
        {.reg = 0x5a, .name = "AGC stage A", .chip_bits = 0xff, .writable = false, .on_read = &D::read_agc_a},
        {.reg = 0x5b, .name = k_setting},
        {.reg = 0x5f, .name = "AGC stage B", .chip_bits = 0xff, .writable = false, .on_read = &D::read_agc_b},
        {.reg = 0x60, .name = k_setting},
        {.reg = 0x61, .name = k_setting},
        {.reg = 0x65, .name = k_setting},
        {.reg = 0x6d, .name = k_setting},
        {.reg = 0x6e, .name = k_setting},
        {.reg = 0x70, .name = k_setting},
        {.reg = 0x71, .name = k_setting},
        {.reg = 0x72, .name = k_setting},
        {.reg = 0x73, .name = k_setting},
        {.reg = 0x74, .name = k_setting},
        {.reg = 0x75, .name = k_setting},
        {.reg = 0x76, .name = "AGC stage E", .chip_bits = 0xff, .writable = false, .on_read = &D::read_agc_e},
        {.reg = 0x77, .name = "AGC stage D", .chip_bits = 0xff, .writable = false, .on_read = &D::read_agc_d},
        {.reg = 0x83, .name = "VCO band", .chip_bits = 0xff, .writable = false, .on_read = &D::read_vco_band},
        {.reg = 0x96, .name = "AGC stage N", .chip_bits = 0xff, .writable = false, .on_read = &D::read_agc_n},
    };
    return table;
}

}  // namespace orv7::sim
