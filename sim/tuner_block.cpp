/*
 * Models the tuner as a block that reacts to register writes and computes values for read-only
 * registers when they are read. The write hooks update the LO, the VCO calibration results, the
 * running master clock and the awake flag, and they clear the cached AGC result. They then call
 * events_.tuner_changed, passing true when the demodulator's loops must start over. Reads of the
 * AGC stage and level registers go through agc(), which adds up the cable's carriers and noise
 * against the LO and filter and caches the result until the LO, filter, power or signal change.
 * power_on records the starting master clock and awake state that later hooks compare against.
 */
#include "sim/tuner_block.h"

#include <algorithm>
#include <cmath>

#include "sim/acquisition.h"
#include "sim/physics.h"
#include "sim/registers.h"

namespace orv7::sim {

namespace {

using B = TunerBlock;

// The name of the registers the tuner's initialisation loads whose effect the model does not follow.
constexpr const char* k_setting = "RF setting";

// The cable's IF band as one block of noise for the wideband power the RF stages see (Hz).
constexpr double k_if_bandwidth_hz = 1.3e9;

// Demodulator reg 0x63 bit 6 makes reg 0x8f show the level detector.
constexpr std::uint8_t k_level_select = 0x63;
constexpr std::uint8_t k_level_select_on = 0x40;

}  // namespace

// Every register the tuner has. The values of its initialisation table, whose effect on the RF stages
// the model does not follow, are only stored.
std::span<const RegDesc> TunerBlock::tuner_rows()
{
    using namespace tn;
    // The array is static, so the span returned below points into storage that lives for the whole
    // program and is built only once. Rows with writable = false and an on_read hook get their
    // value from the block at each read rather than from a stored byte.
    static const RegDesc table[] = {
        // bit 0: start (PLL lock, filter)
        {.reg = k_start, .name = "tuning start", .self_clear = k_start_pulse, .on_write = writes(&B::on_tune)},
        {.reg = 0x04, .name = k_setting},
        // bit 6 holds the clock generator
        {.reg = k_clockgen_hold, .name = "clock generator hold", .on_write = writes(&B::on_clockgen_hold)},
        {.reg = k_rf_power, .name = "RF power", .reset = 0x6d, .on_write = writes(&B::on_power)},  // bit 4
        {.reg = 0x08, .name = "VCO calibration setup"},
        // bit 5 the VCO band, bit 4 the VCO count
        {.reg = 0x09, .name = "VCO calibration start", .on_write = writes(&B::on_calibration)},
        {.reg = k_enable, .name = "tuner power", .reset = 0xfa, .on_write = writes(&B::on_power)},  // bit 0
        // bit 3: the reference clock on
        {.reg = k_clockgen_ctrl, .name = "reference clock", .reset = 0x02, .on_write = writes(&B::on_power)},
        {.reg = 0x12, .name = k_setting},
        // bit 0: N bit 8
        {.reg = k_clockgen_cfg, .name = "clock generator N high", .reset = 0x6c, .on_write = writes(&B::on_clockgen)},
        {.reg = k_clockgen_n, .name = "clock generator N", .reset = 0x60, .on_write = writes(&B::on_clockgen)},
        {.reg = k_clockgen_load, .name = "clock generator reload", .reset = 0x81, .on_write = writes(&B::on_clockgen)},
        // the TS divider's stages
        {.reg = k_clockgen_stages, .name = "TS divider stages", .reset = 0x02, .on_write = writes(&B::on_clockgen)},
        {.reg = k_clockgen_counts_42, .name = "TS divider counts 4 and 2", .on_write = writes(&B::on_clockgen)},
        {.reg = k_clockgen_counts_13, .name = "TS divider counts 1 and 3", .on_write = writes(&B::on_clockgen)},
        {.reg = 0x24, .name = k_setting},
        {.reg = k_pll_a_band, .name = "PLL band and N high"},
        {.reg = k_pll_a_n, .name = "PLL N low"},
        {.reg = k_pll_b_band, .name = "PLL second band and N high"},  // the second candidate
        {.reg = k_pll_b_n, .name = "PLL second N low"},
        {.reg = 0x2b, .name = k_setting},
        {.reg = 0x2c, .name = "PLL setting"},
        // the calibration's results, written back
        {.reg = 0x2d, .name = "VCO calibration result 1", .reset = 0x5a},
        {.reg = 0x2e, .name = "VCO calibration result 2", .reset = 0x33},
        {.reg = 0x2f, .name = "PLL setting"},
        {.reg = 0x30, .name = "PLL setting"},
        {.reg = 0x31, .name = "PLL setting"},
        {.reg = k_pll_ref, .name = "PLL comparison clock", .reset = 0x13},  // 0x0a: 18 MHz
        {.reg = 0x37, .name = k_setting},
        {.reg = 0x3b, .name = "PLL divider setting"},
        {.reg = 0x3c, .name = k_setting},
        {.reg = k_vco_setting, .name = "VCO varactor", .reset = 0x10},  // bit 0
        {.reg = k_agc_c, .name = "AGC stage C", .chip_bits = 0xff, .writable = false, .on_read = reads(&B::read_agc_c)},
        {.reg = k_bb_filter, .name = "baseband filter", .reset = 0x13, .on_write = writes(&B::on_filter)},  // MHz
        {.reg = k_vco_count,
         .name = "VCO count",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_vco_count)},
        {.reg = 0x44, .name = k_setting},
        {.reg = 0x48, .name = k_setting},
        {.reg = 0x49, .name = k_setting},
        {.reg = 0x54, .name = k_setting},
        {.reg = 0x55, .name = k_setting},
        {.reg = 0x59, .name = k_setting},
        {.reg = k_agc_a, .name = "AGC stage A", .chip_bits = 0xff, .writable = false, .on_read = reads(&B::read_agc_a)},
        {.reg = 0x5b, .name = k_setting},
        {.reg = k_agc_b, .name = "AGC stage B", .chip_bits = 0xff, .writable = false, .on_read = reads(&B::read_agc_b)},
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
        {.reg = k_agc_e, .name = "AGC stage E", .chip_bits = 0xff, .writable = false, .on_read = reads(&B::read_agc_e)},
        {.reg = k_agc_d, .name = "AGC stage D", .chip_bits = 0xff, .writable = false, .on_read = reads(&B::read_agc_d)},
        {.reg = k_vco_band,
         .name = "VCO band",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_vco_band)},
        {.reg = k_agc_bb_code,
         .name = "AGC stage N",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_agc_n)},
    };
    return table;
}

// The demodulator's level detector measures what the AGC sees.
std::span<const RegDesc> TunerBlock::demod_rows()
{
    // Only the selector is stored here. The level register's value is computed by read_level,
    // which checks the selector's bit 6 itself.
    static const RegDesc table[] = {
        {.reg = k_level_select, .name = "level detector select"},  // bit 6: reg 0x8f shows the level detector
        {.reg = dmd::k_unlocked_level,
         .name = "level detector",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_level)},
    };
    return table;
}

// The block keeps references to the events sink, log, random source and both register files, so
// the caller must keep all of them alive for as long as the block exists.
TunerBlock::TunerBlock(DeviceEvents& events, ModelLog& log, Rng& rng, const RegisterFile& tuner,
                       const RegisterFile& demod, VcoChoice vco_choice)
    : events_(events), log_(log), rng_(rng), regs_(tuner), demod_(demod), vco_choice_(vco_choice)
{
}

void TunerBlock::power_on(kernel::TimePoint)
{
    // Taking both snapshots here means a later hold release or power write reports a change only
    // when the setting really differs from the reset state.
    running_master_clock_ = master_clock();
    awake_ = awake();
}

ClockGenRegs TunerBlock::clockgen() const
{
    // Brace initialisation fills ClockGenRegs in member declaration order, so this argument order
    // has to match that declaration.
    return {regs_.stored(tn::k_clockgen_cfg), regs_.stored(tn::k_clockgen_n), regs_.stored(tn::k_clockgen_stages),
            regs_.stored(tn::k_clockgen_counts_42), regs_.stored(tn::k_clockgen_counts_13)};
}

bool TunerBlock::awake() const
{
    // All three bits must be set: the tuner enable, the RF power and the reference clock. Clearing
    // any one of them puts the tuner to sleep.
    return (regs_.stored(tn::k_enable) & tn::k_enable_on) && (regs_.stored(tn::k_rf_power) & tn::k_rf_power_bit) &&
           (regs_.stored(tn::k_clockgen_ctrl) & tn::k_clockgen_ctrl_ref);
}

TunerOutput TunerBlock::output() const
{
    TunerOutput t;
    t.lo_khz = lo_khz_;
    t.filter_mhz = regs_.stored(tn::k_bb_filter);
    // Both clocks are computed from the stored registers, not from running_master_clock_. While
    // the generator is held, the output therefore already shows the pending setting.
    t.master_clock_khz = master_clock();
    t.ts_master_clock_khz = ts_master_clock_khz(clockgen());
    t.awake = awake();
    return t;
}

// The start strobe locks the PLL on its final setting: the LO follows from it.
void TunerBlock::on_tune(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now)
{
    // Acts only when the start bit rises. For example, old 0x00 and new 0x01 goes ahead, while old
    // 0x01 and new 0x01 returns here.
    if (!(value & ~old_value & tn::k_start_pulse))
        return;
    const LoDecode lo =
        decode_lo(regs_.stored(tn::k_pll_a_band), regs_.stored(tn::k_pll_a_n), regs_.stored(tn::k_pll_ref));
    if (!lo.problem.empty()) {
        log_.add(now, "tuner reg 0x%02x (%s) started tuning but %s: the LO does not lock", r.reg, r.name,
                 lo.problem.c_str());
        // A zero LO makes agc() leave out the cable, so the AGC sees tuner noise alone until a
        // valid setting is strobed.
        lo_khz_ = 0;
    } else {
        lo_khz_ = lo.lo_khz;
    }
    agc_cache_.reset();
    // Every valid or failed strobe restarts the demodulator's loops, even when the LO is
    // unchanged.
    events_.tuner_changed(true);
}

void TunerBlock::on_power(const RegDesc&, std::uint8_t, std::uint8_t, kernel::TimePoint)
{
    const bool now_awake = awake();
    // The cache is cleared on every power write. Only a real awake or asleep transition passes
    // true, but the device is told about every write.
    agc_cache_.reset();
    const bool changed = now_awake != awake_;
    awake_ = now_awake;
    events_.tuner_changed(changed);
}

void TunerBlock::on_calibration(const RegDesc&, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint)
{
    const std::uint8_t rising = value & ~old_value;
    // Bit 5 and bit 4 are edge-triggered separately, so one write can start both measurements.
    // Each result stays until its bit rises again and is served by read_vco_band or
    // read_vco_count.
    if (rising & 0x20)
        vco_band_ = vco_band_select(regs_.stored(tn::k_pll_a_band), regs_.stored(tn::k_pll_a_n),
                                    regs_.stored(tn::k_pll_b_band), regs_.stored(tn::k_pll_b_n), vco_choice_);
    if (rising & 0x10)
        vco_count_ =
            vco_measure(regs_.stored(tn::k_pll_a_band), regs_.stored(tn::k_pll_a_n), regs_.stored(tn::k_vco_setting));
}

// The clock generator is reprogrammed only while held (tuner reg 0x05 bit 6): changing it while it
// drives the demodulator and the TS interface glitches both.
void TunerBlock::on_clockgen(const RegDesc& r, std::uint8_t, std::uint8_t value, kernel::TimePoint now)
{
    bool restart = false;
    // When the generator is held, nothing is logged and no restart is signalled; on_clockgen_hold
    // applies the new clock when the hold is released. When it is running, each write is logged,
    // and a restart is flagged only if the master clock actually changed.
    if (!(regs_.stored(tn::k_clockgen_hold) & tn::k_clockgen_hold_on)) {
        log_.add(now,
                 "tuner reg 0x%02x (%s) = 0x%02x written while the clock generator runs (tuner reg 0x05 = 0x40 "
                 "first)",
                 r.reg, r.name, value);
        if (master_clock() != running_master_clock_) {
            running_master_clock_ = master_clock();
            restart = true;
        }
    }
    events_.tuner_changed(restart);
}

// Released from its hold, the generator runs at its new setting; a new master clock makes the
// demodulator's loops start over.
void TunerBlock::on_clockgen_hold(const RegDesc&, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint)
{
    // Acts only when the hold bit falls, and only if the clock programmed during the hold differs
    // from the running one. Otherwise no event is sent.
    if ((old_value & tn::k_clockgen_hold_on) && !(value & tn::k_clockgen_hold_on) &&
        master_clock() != running_master_clock_) {
        running_master_clock_ = master_clock();
        events_.tuner_changed(true);
    }
}

void TunerBlock::on_filter(const RegDesc& r, std::uint8_t, std::uint8_t value, kernel::TimePoint now)
{
    agc_cache_.reset();
    // An out-of-range value is still stored and used for the AGC bandwidth; it is only logged.
    if (value < k_filter_min_mhz || value > k_filter_max_mhz)
        log_.add(now, "tuner reg 0x%02x (%s) = %u: the filter spans %u to %u MHz", r.reg, r.name, value,
                 k_filter_min_mhz, k_filter_max_mhz);
    events_.tuner_changed(false);
}

void TunerBlock::signal_changed(const Cable& cable, kernel::TimePoint)
{
    // Only a pointer is kept, so the cable must outlive its use by agc(). No event is sent here;
    // the next AGC read picks up the new signal.
    cable_ = &cable;
    agc_cache_.reset();
}

std::uint8_t TunerBlock::read_vco_band(const RegDesc&, kernel::TimePoint) { return vco_band_; }
std::uint8_t TunerBlock::read_vco_count(const RegDesc&, kernel::TimePoint) { return vco_count_; }

TunerBlock::AgcView TunerBlock::agc() const
{
    if (agc_cache_)
        return *agc_cache_;
    AgcView v{};
    const double filter_khz = output().filter_khz();
    // The filter is one-sided, so the noise bandwidth is twice its cut-off. A filter_khz of 19000
    // gives 38e6 Hz, and the noise density (dBm/Hz) is turned into mW and multiplied by that
    // bandwidth.
    const double bandwidth_hz = 2.0 * filter_khz * 1000.0;
    double noise_mw = db_to_ratio(k_tuner_noise_dbm_hz) * bandwidth_hz;
    double in_band_mw = 0;
    double wideband_mw = 0;
    // Without power, a locked LO or a cable, only the tuner's own noise is counted, so in_band_dbm
    // equals noise_dbm.
    if (awake() && lo_khz_ > 0 && cable_ != nullptr) {
        noise_mw += db_to_ratio(cable_->noise_dbm_hz) * bandwidth_hz;
        // The RF stages see the cable's noise over the whole IF band, not only inside the filter.
        wideband_mw += db_to_ratio(cable_->noise_dbm_hz) * k_if_bandwidth_hz;
        for (const Carrier& c : cable_->carriers) {
            const double p = db_to_ratio(c.level_dbm);
            wideband_mw += p;
            // Each carrier contributes the share of its spectrum that falls between LO - filter
            // and LO + filter. The edges are given in kHz relative to the carrier's centre.
            in_band_mw +=
                p * power_fraction(lo_khz_ - filter_khz - c.frequency_khz, lo_khz_ + filter_khz - c.frequency_khz,
                                   c.symbol_rate_ksps, rolloff_value(c.rolloff));
        }
    }
    v.noise_dbm = ratio_to_db(noise_mw);
    v.in_band_dbm = ratio_to_db(in_band_mw + noise_mw);
    // The gain brings in-band power to the reference. For example, -40 dBm in band gives 0 - (-40)
    // = 40 dB.
    v.gain_db = k_agc_reference_dbm - v.in_band_dbm;
    v.codes = distribute_gain(v.gain_db, ratio_to_db(wideband_mw + noise_mw), lo_khz_ / 1000.0);
    // agc_cache_ is mutable, so a const caller can fill the cache. The hooks above clear it.
    agc_cache_ = v;
    return v;
}

std::uint8_t TunerBlock::read_agc_a(const RegDesc&, kernel::TimePoint) { return agc().codes.a; }
std::uint8_t TunerBlock::read_agc_b(const RegDesc&, kernel::TimePoint) { return agc().codes.b; }
std::uint8_t TunerBlock::read_agc_c(const RegDesc&, kernel::TimePoint)
{
    // The AGC codes are shifted into the bit fields given in AgcCodes. For example, c = 3 reads as
    // 0x30.
    return static_cast<std::uint8_t>(agc().codes.c << 4);
}
std::uint8_t TunerBlock::read_agc_d(const RegDesc&, kernel::TimePoint)
{
    return static_cast<std::uint8_t>(agc().codes.d << 4);
}
std::uint8_t TunerBlock::read_agc_e(const RegDesc&, kernel::TimePoint)
{
    const AgcCodes c = agc().codes;
    // For example, e_hi = 5 and e_lo = 2 read as (5 << 2) | 2 = 0x16.
    return static_cast<std::uint8_t>((c.e_hi << 2) | c.e_lo);
}
std::uint8_t TunerBlock::read_agc_n(const RegDesc&, kernel::TimePoint) { return agc().codes.n; }

// The level detector: the power inside the baseband filter over the noise alone, in quarter dB above
// its zero code 14. Shown while reg 0x63 bit 6 is set.
std::uint8_t TunerBlock::read_level(const RegDesc&, kernel::TimePoint)
{
    // The register reads 0x00 unless the selector bit is set and the demodulator is awake.
    if (!(demod_.stored(k_level_select) & k_level_select_on) || !demod_awake_)
        return 0x00;
    const AgcView a = agc();
    // For example, in-band power 10 dB above the noise gives 14 + 40 = 54, plus a random term of
    // 0.5 times rng_.normal(). With no signal the ratio is 0 dB, so the reading stays near 14.
    const double v = 14.0 + 4.0 * (a.in_band_dbm - a.noise_dbm) + 0.5 * rng_.normal();
    // std::lround returns long, so the bounds are long too for std::clamp. The result stays within
    // 0..255.
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

void TunerBlock::report(Qz7000State& s, kernel::TimePoint) const
{
    // The flag is OR'ed in, so a sleep already reported by another block is not cleared here.
    s.asleep = s.asleep || !awake();
    s.lo_khz = lo_khz_;
    s.filter_mhz = regs_.stored(tn::k_bb_filter);
    s.master_clock_khz = master_clock();
    s.ts_master_clock_khz = ts_master_clock_khz(clockgen());
    // This may compute and fill the AGC cache even though report is const.
    const AgcView a = agc();
    s.in_band_power_dbm = a.in_band_dbm;
    s.agc_gain_db = a.gain_db;
}

}  // namespace orv7::sim
