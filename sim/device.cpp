// The signal on the cable and the acquisition's life: the demodulator acquires while its program runs,
// it is not held, and it is awake and enabled; a new start (release, wake-up, a new LO, a new master
// clock, a changed signal it cannot follow) plans a new acquisition from that moment.
#include <cmath>

#include "sim/device.h"
#include "sim/physics.h"

namespace orv7::sim {

Device::Device(std::shared_ptr<const Sky> sky, Qz7000Config config)
    : config_(config), demod_(demod_table()), tuner_(tuner_table()), sec_(config.lnb, log_), search_(log_)
{
    now_ = kernel::clock().now();
    running_master_clock_ = master_clock();
    tuner_awake_ = tuner_awake();
    set_sky(std::move(sky));
}

void Device::set_sky(std::shared_ptr<const Sky> sky)
{
    sync_time();
    sky_ = std::move(sky);
    // The chip's noise follows the scene's seed; an edited sky with the same seed keeps the sequence.
    const std::uint64_t seed = sky_ ? sky_->seed : 0;
    if (!seeded_ || seed != seed_) {
        rng_.reseed(hash_combine(seed, config_.seed));
        seed_ = seed;
        seeded_ = true;
    }
    sec_.set_sky(sky_.get());
    change_cable(wanted_cable());
}

void Device::set_cable_state(const CableState& state)
{
    sync_time();
    change_cable(state);
}

void Device::change_cable(const CableState& state)
{
    cable_state_ = state;
    cable_ = sky_ ? sky_->signal(cable_state_) : Cable{};
    agc_cache_.reset();
    signal_changed();
}

bool Device::demod_awake() const
{
    return !(demod_.stored(0x04) & 0x01) && !(demod_.stored(0x23) & 0x10) && (demod_.stored(0x08) & 0x01);
}

bool Device::active() const { return mcu_.running() && !(demod_.stored(0x00) & 0x01) && demod_awake(); }

double Device::to_khz(std::int32_t value) const { return value * static_cast<double>(master_clock()) / 65536.0; }

std::int32_t Device::to_units(double khz) const
{
    return static_cast<std::int32_t>(std::lround(khz * 65536.0 / master_clock()));
}

AcquisitionSetup Device::setup_now() const
{
    AcquisitionSetup s;
    s.dvbs2 = dvbs2_programmed();
    s.symbol_rate_ksps = to_khz((demod_.stored(0x62) << 8) | demod_.stored(0x61));
    s.offset_khz = to_khz(static_cast<std::int16_t>((demod_.stored(0x5f) << 8) | demod_.stored(0x5e)));
    s.lo_khz = lo_khz_;
    s.filter_khz = std::max(filter_mhz(), k_filter_min_mhz) * 1000.0;
    s.iq_swap = demod_.stored(0x4d) & 0x02;
    s.wide_equaliser = demod_.stored(0xbd) & 0x02;
    s.cci_cancel = !(demod_.stored(0x56) & 0x01);
    s.tuner_awake = tuner_awake();
    // The blind-scan programs widen the symbol-rate search and shorten the code-rate dwell.
    s.blind = demod_.stored(0xbe) & 0x01;
    s.sr_search = (demod_.stored(0xc7) & 0x1f) / 128.0;
    return s;
}

void Device::advance_counters() { counters_.advance(now_, plan_ ? &*plan_ : nullptr, rng_); }

void Device::start_plan()
{
    advance_counters();
    // The demodulator times its loops by the master clock reg 0xa0 names; the clock generator must agree.
    const RegDesc& named_by = *demod_.find(0xa0);
    const std::uint32_t named = master_clock_of_code(demod_.stored(named_by.reg));
    if (named != master_clock())
        log_.add(now_, "demodulator started with reg 0x%02x (%s) = 0x%02x (%u kHz) but a master clock of %u kHz",
                 named_by.reg, named_by.name, demod_.stored(named_by.reg), named, master_clock());
    plan_ = plan_acquisition(now_, setup_now(), cable_, rng_);
}

// In search mode (reg 0x08 bit 7) the running demodulator searches the spectrum instead of acquiring.
void Device::update_activity()
{
    const bool searching = active() && search_mode();
    if (searching && !search_.plan())
        start_search();
    else if (!searching && search_.plan())
        search_.stop();

    const bool acquiring = active() && !search_mode();
    if (acquiring && !plan_) {
        start_plan();
    } else if (!acquiring && plan_) {
        advance_counters();
        plan_.reset();
    }
}

void Device::restart_acquisition()
{
    if (plan_)
        start_plan();
    if (search_.plan())
        start_search();
    update_activity();
}

// The signal changed under a running acquisition (the sky, the cable state, the co-channel canceller):
// the demodulator keeps following its carrier as long as the carrier is still there and its decoders'
// state does not change - a lock holds while the margin allows, a carrier below its threshold stays
// undecoded; anything else starts over.
void Device::signal_changed()
{
    if (search_.plan())
        start_search();  // a search looks at the spectrum as it is when it starts
    if (!plan_)
        return;
    if (plan_->carrier) {
        for (const Carrier& c : cable_.carriers) {
            if (c.label != plan_->carrier->label || std::abs(c.frequency_khz - plan_->carrier->frequency_khz) > 1.0 ||
                c.symbol_rate_ksps != plan_->carrier->symbol_rate_ksps || c.system != plan_->carrier->system)
                continue;
            const Reception r = reception_of(c, cable_, !(demod_.stored(0x56) & 0x01));
            const double margin = r.cn_db - qef_threshold_db(c.system, c.modulation, c.code_rate);
            const bool was_lockable = plan_->outcome == Outcome::locked;
            const bool lockable = margin >= k_lock_margin_db;
            const bool syncs = margin >= k_sync_margin_db;
            if (plan_->outcome == Outcome::wrong_standard ||
                (lockable == was_lockable && syncs == plan_->sync_possible)) {
                advance_counters();
                plan_->carrier = c;
                plan_->reception = r;
                plan_->margin_db = margin;
                return;
            }
            break;
        }
    }
    start_plan();
}

Progress Device::progress() const
{
    if (!plan_)
        return {};
    return progress_at(*plan_, now_);
}

Qz7000State Device::state()
{
    sync_time();
    Qz7000State s;
    s.microcontroller_running = mcu_.running();
    s.microcontroller_held = mcu_.held();
    s.microcode_bytes = mcu_.bytes_received();
    s.asleep = !demod_awake() || !tuner_awake();
    s.outputs_driven = demod_.stored(0x29) & 0x01;
    s.lo_khz = lo_khz_;
    s.filter_mhz = filter_mhz();
    s.master_clock_khz = master_clock();
    s.ts_master_clock_khz = ts_master_clock_khz(clockgen());
    const std::uint8_t fd = demod_.stored(0xfd);
    s.ts_mode = (fd & 0x01) ? 3 : (fd & 0x04) ? 1 : 2;
    if (s.ts_mode == 1) {
        s.ts_clock_khz = s.ts_master_clock_khz;
        s.ts_capacity_kbit_s = s.ts_clock_khz;
    } else {
        const TsDividePair pair = ts_divide_pair(demod_.stored(0xfe, bank()), demod_.stored(0xea, bank()));
        s.ts_clock_khz = s.ts_master_clock_khz / (pair.first + pair.second);
        s.ts_capacity_kbit_s = 8.0 * s.ts_clock_khz;
    }
    const Progress g = progress();
    s.acquisition_state = static_cast<std::uint8_t>(g.state | (g.no_signal ? 0x80 : 0) | (g.wrong_standard ? 0x40 : 0));
    if (g.locked && plan_) {
        s.locked = plan_->carrier;
        const Carrier& c = *plan_->carrier;
        s.ts_payload_kbit_s = ts_rate_kbit_s(c.system, c.modulation, c.code_rate, c.pilots, c.symbol_rate_ksps);
    }
    const AgcView a = agc();
    s.in_band_power_dbm = a.in_band_dbm;
    s.agc_gain_db = a.gain_db;
    const SecBlock::Line line = sec_.line();
    s.lnb_powered = line.powered;
    s.lnb_18v = line.volt18;
    s.tone = line.tone;
    return s;
}

}  // namespace orv7::sim
