// The tuner's register table and what it does: the local-oscillator PLL with its VCO calibration, the
// baseband filter, power, the clock generator of the whole chip, and the AGC's stage read-backs.
#include <cmath>

#include "sim/device.h"
#include "sim/physics.h"

namespace orv7::sim {

namespace {

using D = Device;

// The cable's IF band as one block of noise for the wideband power the RF stages see (Hz).
constexpr double k_if_bandwidth_hz = 1.3e9;

}  // namespace

std::span<const RegDesc> Device::tuner_table()
{
    static const RegDesc table[] = {
        // reg, reset, chip bits, self-clear, writable, banked, on write, on read
        {0x00, 0x00, 0, 0x01, true, false, &D::on_tune, nullptr},  // bit 0: start (PLL lock, filter)
        {0x04, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x05, 0x00, 0, 0, true, false, &D::on_clockgen_hold, nullptr},  // bit 6 holds the clock generator
        {0x07, 0x6d, 0, 0, true, false, &D::on_tuner_power, nullptr},    // bit 4: RF path powered
        {0x08, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x09, 0x00, 0, 0, true, false, &D::on_calibration, nullptr},  // bit 5 VCO band, bit 4 VCO count
        {0x10, 0xfa, 0, 0, true, false, &D::on_tuner_power, nullptr},  // bit 0: tuner on
        {0x11, 0x02, 0, 0, true, false, &D::on_tuner_power, nullptr},  // bit 3: reference clock on
        {0x12, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x15, 0x6c, 0, 0, true, false, &D::on_clockgen, nullptr},  // bit 0: N bit 8
        {0x16, 0x60, 0, 0, true, false, &D::on_clockgen, nullptr},  // N bits 7:0
        {0x17, 0x81, 0, 0, true, false, &D::on_clockgen, nullptr},  // divider reload strobe
        {0x1d, 0x02, 0, 0, true, false, &D::on_clockgen, nullptr},  // TS divider stages
        {0x1e, 0x00, 0, 0, true, false, &D::on_clockgen, nullptr},
        {0x1f, 0x00, 0, 0, true, false, &D::on_clockgen, nullptr},
        {0x24, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x27, 0x00, 0, 0, true, false, nullptr, nullptr},  // PLL: band and N high bits
        {0x28, 0x00, 0, 0, true, false, nullptr, nullptr},  // PLL: N low bits
        {0x29, 0x00, 0, 0, true, false, nullptr, nullptr},  // second candidate
        {0x2a, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x2b, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x2c, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x2d, 0x5a, 0, 0, true, false, nullptr, nullptr},  // calibration results, written back
        {0x2e, 0x33, 0, 0, true, false, nullptr, nullptr},
        {0x2f, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x30, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x31, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x36, 0x13, 0, 0, true, false, nullptr, nullptr},  // 0x0a: 18 MHz comparison clock
        {0x37, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x3b, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x3c, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x3e, 0x10, 0, 0, true, false, nullptr, nullptr},  // bit 0: VCO varactor setting
        {0x3f, 0x00, 0xff, 0, false, false, nullptr, &D::read_agc_c},
        {0x40, 0x13, 0, 0, true, false, &D::on_filter, nullptr},  // baseband filter, MHz
        {0x42, 0x00, 0xff, 0, false, false, nullptr, &D::read_vco_count},
        {0x44, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x48, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x49, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x54, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x55, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x59, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x5a, 0x00, 0xff, 0, false, false, nullptr, &D::read_agc_a},
        {0x5b, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x5f, 0x00, 0xff, 0, false, false, nullptr, &D::read_agc_b},
        {0x60, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x61, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x65, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x6d, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x6e, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x70, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x71, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x72, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x73, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x74, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x75, 0x00, 0, 0, true, false, nullptr, nullptr},
        {0x76, 0x00, 0xff, 0, false, false, nullptr, &D::read_agc_e},
        {0x77, 0x00, 0xff, 0, false, false, nullptr, &D::read_agc_d},
        {0x83, 0x00, 0xff, 0, false, false, nullptr, &D::read_vco_band},
        {0x96, 0x00, 0xff, 0, false, false, nullptr, &D::read_agc_n},
    };
    return table;
}

ClockGenRegs Device::clockgen() const
{
    return {tuner_.stored(0x15), tuner_.stored(0x16), tuner_.stored(0x1d), tuner_.stored(0x1e), tuner_.stored(0x1f)};
}

bool Device::tuner_awake() const
{
    return (tuner_.stored(0x10) & 0x01) && (tuner_.stored(0x07) & 0x10) && (tuner_.stored(0x11) & 0x08);
}

// The start strobe locks the PLL on its final setting: the LO follows from it.
void Device::on_tune(std::uint8_t old_value, std::uint8_t value)
{
    if (!(value & ~old_value & 0x01))
        return;
    const LoDecode lo = decode_lo(tuner_.stored(0x27), tuner_.stored(0x28), tuner_.stored(0x36));
    if (!lo.problem.empty()) {
        misuse("tuning started (tuner reg 0x00) but %s: the LO does not lock", lo.problem.c_str());
        lo_khz_ = 0;
    } else {
        lo_khz_ = lo.lo_khz;
    }
    agc_cache_.reset();
    restart_acquisition();
}

void Device::on_tuner_power(std::uint8_t, std::uint8_t)
{
    const bool awake = tuner_awake();
    agc_cache_.reset();
    if (awake != tuner_awake_) {
        tuner_awake_ = awake;
        restart_acquisition();
    }
}

void Device::on_calibration(std::uint8_t old_value, std::uint8_t value)
{
    const std::uint8_t rising = value & ~old_value;
    if (rising & 0x20)
        vco_band_ = vco_band_select(tuner_.stored(0x27), tuner_.stored(0x28), tuner_.stored(0x29), tuner_.stored(0x2a),
                                    config_.vco_choice);
    if (rising & 0x10)
        vco_count_ = vco_measure(tuner_.stored(0x27), tuner_.stored(0x28), tuner_.stored(0x3e));
}

// The clock generator is reprogrammed only while held (tuner reg 0x05 bit 6): changing it while it
// drives the demodulator and the TS interface glitches both.
void Device::on_clockgen(std::uint8_t, std::uint8_t value)
{
    if (!(tuner_.stored(0x05) & 0x40)) {
        misuse("clock generator: tuner reg 0x%02x = 0x%02x written while it runs (tuner reg 0x05 = 0x40 first)",
               hook_reg_, value);
        if (master_clock() != running_master_clock_) {
            running_master_clock_ = master_clock();
            restart_acquisition();
        }
    }
}

// Released from its hold, the generator runs at its new setting; a new master clock makes the
// demodulator's loops start over.
void Device::on_clockgen_hold(std::uint8_t old_value, std::uint8_t value)
{
    if ((old_value & 0x40) && !(value & 0x40) && master_clock() != running_master_clock_) {
        running_master_clock_ = master_clock();
        restart_acquisition();
    }
}

void Device::on_filter(std::uint8_t, std::uint8_t value)
{
    agc_cache_.reset();
    if (value < k_filter_min_mhz || value > k_filter_max_mhz)
        misuse("tuner reg 0x40 = %u: the baseband filter spans %u to %u MHz", value, k_filter_min_mhz,
               k_filter_max_mhz);
}

std::uint8_t Device::read_vco_band() { return vco_band_; }
std::uint8_t Device::read_vco_count() { return vco_count_; }

Device::AgcView Device::agc() const
{
    if (agc_cache_)
        return *agc_cache_;
    AgcView v{};
    const double filter_khz = std::max(filter_mhz(), k_filter_min_mhz) * 1000.0;
    const double bandwidth_hz = 2.0 * filter_khz * 1000.0;
    double noise_mw = db_to_ratio(k_tuner_noise_dbm_hz) * bandwidth_hz;
    double in_band_mw = 0;
    double wideband_mw = 0;
    if (tuner_awake() && lo_khz_ > 0) {
        noise_mw += db_to_ratio(cable_.noise_dbm_hz) * bandwidth_hz;
        wideband_mw += db_to_ratio(cable_.noise_dbm_hz) * k_if_bandwidth_hz;
        for (const Carrier& c : cable_.carriers) {
            const double p = db_to_ratio(c.level_dbm);
            wideband_mw += p;
            in_band_mw +=
                p * power_fraction(lo_khz_ - filter_khz - c.frequency_khz, lo_khz_ + filter_khz - c.frequency_khz,
                                   c.symbol_rate_ksps, rolloff_value(c.rolloff));
        }
    }
    v.noise_dbm = ratio_to_db(noise_mw);
    v.in_band_dbm = ratio_to_db(in_band_mw + noise_mw);
    v.gain_db = k_agc_reference_dbm - v.in_band_dbm;
    v.codes = distribute_gain(v.gain_db, ratio_to_db(wideband_mw + noise_mw), lo_khz_ / 1000.0);
    agc_cache_ = v;
    return v;
}

std::uint8_t Device::read_agc_a() { return agc().codes.a; }
std::uint8_t Device::read_agc_b() { return agc().codes.b; }
std::uint8_t Device::read_agc_c() { return static_cast<std::uint8_t>(agc().codes.c << 4); }
std::uint8_t Device::read_agc_d() { return static_cast<std::uint8_t>(agc().codes.d << 4); }
std::uint8_t Device::read_agc_e()
{
    const AgcCodes c = agc().codes;
    return static_cast<std::uint8_t>((c.e_hi << 2) | c.e_lo);
}
std::uint8_t Device::read_agc_n() { return agc().codes.n; }

}  // namespace orv7::sim
