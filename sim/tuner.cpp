// What the tuner does: the local-oscillator PLL with its VCO calibration, the
// baseband filter, power, the clock generator of the whole chip, and the AGC's stage read-backs.
#include <cmath>

#include "sim/device.h"
#include "sim/physics.h"

namespace orv7::sim {

namespace {

// The cable's IF band as one block of noise for the wideband power the RF stages see (Hz).
constexpr double k_if_bandwidth_hz = 1.3e9;

}  // namespace

ClockGenRegs Device::clockgen() const
{
    return {tuner_.stored(0x15), tuner_.stored(0x16), tuner_.stored(0x1d), tuner_.stored(0x1e), tuner_.stored(0x1f)};
}

bool Device::tuner_awake() const
{
    return (tuner_.stored(0x10) & 0x01) && (tuner_.stored(0x07) & 0x10) && (tuner_.stored(0x11) & 0x08);
}

// The start strobe locks the PLL on its final setting: the LO follows from it.
void Device::on_tune(const RegDesc& r, std::uint8_t old_value, std::uint8_t value)
{
    if (!(value & ~old_value & 0x01))
        return;
    const LoDecode lo = decode_lo(tuner_.stored(0x27), tuner_.stored(0x28), tuner_.stored(0x36));
    if (!lo.problem.empty()) {
        log_.add(now_, "tuner reg 0x%02x (%s) started tuning but %s: the LO does not lock", r.reg, r.name,
                 lo.problem.c_str());
        lo_khz_ = 0;
    } else {
        lo_khz_ = lo.lo_khz;
    }
    agc_cache_.reset();
    restart_acquisition();
}

void Device::on_tuner_power(const RegDesc&, std::uint8_t, std::uint8_t)
{
    const bool awake = tuner_awake();
    agc_cache_.reset();
    if (awake != tuner_awake_) {
        tuner_awake_ = awake;
        restart_acquisition();
    }
}

void Device::on_calibration(const RegDesc&, std::uint8_t old_value, std::uint8_t value)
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
void Device::on_clockgen(const RegDesc& r, std::uint8_t, std::uint8_t value)
{
    if (!(tuner_.stored(0x05) & 0x40)) {
        log_.add(now_,
                 "tuner reg 0x%02x (%s) = 0x%02x written while the clock generator runs (tuner reg 0x05 = 0x40 "
                 "first)",
                 r.reg, r.name, value);
        if (master_clock() != running_master_clock_) {
            running_master_clock_ = master_clock();
            restart_acquisition();
        }
    }
}

// Released from its hold, the generator runs at its new setting; a new master clock makes the
// demodulator's loops start over.
void Device::on_clockgen_hold(const RegDesc&, std::uint8_t old_value, std::uint8_t value)
{
    if ((old_value & 0x40) && !(value & 0x40) && master_clock() != running_master_clock_) {
        running_master_clock_ = master_clock();
        restart_acquisition();
    }
}

void Device::on_filter(const RegDesc& r, std::uint8_t, std::uint8_t value)
{
    agc_cache_.reset();
    if (value < k_filter_min_mhz || value > k_filter_max_mhz)
        log_.add(now_, "tuner reg 0x%02x (%s) = %u: the filter spans %u to %u MHz", r.reg, r.name, value,
                 k_filter_min_mhz, k_filter_max_mhz);
}

std::uint8_t Device::read_vco_band(const RegDesc&) { return vco_band_; }
std::uint8_t Device::read_vco_count(const RegDesc&) { return vco_count_; }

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

std::uint8_t Device::read_agc_a(const RegDesc&) { return agc().codes.a; }
std::uint8_t Device::read_agc_b(const RegDesc&) { return agc().codes.b; }
std::uint8_t Device::read_agc_c(const RegDesc&) { return static_cast<std::uint8_t>(agc().codes.c << 4); }
std::uint8_t Device::read_agc_d(const RegDesc&) { return static_cast<std::uint8_t>(agc().codes.d << 4); }
std::uint8_t Device::read_agc_e(const RegDesc&)
{
    const AgcCodes c = agc().codes;
    return static_cast<std::uint8_t>((c.e_hi << 2) | c.e_lo);
}
std::uint8_t Device::read_agc_n(const RegDesc&) { return agc().codes.n; }

}  // namespace orv7::sim
