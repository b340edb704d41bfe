// The acquisition's registers and its life: the demodulator acquires while its program runs, it is not
// held, and it is awake and enabled; a new start (release, wake-up, a new LO, a new master clock, a
// changed signal it cannot follow) plans a new acquisition from that moment.
#include "sim/acquisition_block.h"

#include <cmath>

#include "sim/clock_gen.h"
#include "sim/physics.h"
#include "sim/registers.h"

namespace orv7::sim {

namespace {

using B = AcquisitionBlock;

// The name of the registers the acquisition programs load whose effect the model does not follow.
constexpr const char* k_program = "acquisition program";

// Bits only this model gives a meaning: reg 0xbd bit 1 the wide equaliser, reg 0xbe bit 0 a blind-scan
// acquisition, reg 0xc7 bits 4:0 the symbol-rate span a blind acquisition searches (acquisition.h).
constexpr std::uint8_t k_equaliser_width = 0xbd;
constexpr std::uint8_t k_equaliser_wide = 0x02;
constexpr std::uint8_t k_blind_program = 0xbe;
constexpr std::uint8_t k_blind_program_on = 0x01;
constexpr std::uint8_t k_sr_search = 0xc7;
constexpr std::uint8_t k_sr_search_mask = 0x1f;

// What a plan delivers: a locked plan's carrier from the end of its lock.
Lock lock_of(const std::optional<Plan>& plan)
{
    if (!plan || plan->outcome != Outcome::locked || !plan->carrier)
        return {};
    return {plan->carrier, plan->start + plan->lock_end, plan->margin_db};
}

}  // namespace

// The acquisition's registers: what it is programmed with, and what it reports. Registers only stored
// (the values of the acquisition programs whose effect inside the chip the model does not follow) have
// no hooks; registers whose bits the chip drives name the function that supplies them.
std::span<const RegDesc> AcquisitionBlock::demod_rows()
{
    using namespace dmd;
    static const RegDesc table[] = {
        {.reg = k_acq_control, .name = "acquisition options"},
        {.reg = k_lock,
         .name = "lock bits",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_lock_bits)},
        {.reg = 0x21, .name = k_program},
        {.reg = 0x25, .name = k_program},
        {.reg = 0x27, .name = k_program},
        {.reg = 0x30, .name = k_program},
        {.reg = 0x31, .name = k_program},
        {.reg = 0x32, .name = k_program},
        {.reg = 0x33, .name = k_program},
        {.reg = 0x35, .name = k_program},
        {.reg = 0x37, .name = k_program},
        {.reg = 0x38, .name = k_program},
        {.reg = 0x39, .name = k_program},
        {.reg = 0x3a, .name = k_program},
        {.reg = 0x42, .name = k_program},
        {.reg = 0x4a, .name = k_program},
        {.reg = 0x4b, .name = k_program},
        {.reg = 0x50, .name = k_program},
        {.reg = 0x51, .name = k_program},
        {.reg = 0x52, .name = k_program},
        {.reg = 0x53, .name = k_program},
        // bit 0 set: co-channel cancellation off
        {.reg = k_cci_ctrl, .name = "co-channel canceller", .on_write = writes(&B::on_cci_switch)},
        {.reg = k_cci_b_high,
         .name = "co-channel level high",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_cci_level_high)},
        {.reg = k_cci_b_low,
         .name = "co-channel level low",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_cci_level_low)},
        {.reg = k_cci_a_high,
         .name = "co-channel offset high",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_cci_offset_high)},
        {.reg = k_cci_a_low,
         .name = "co-channel offset low",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_cci_offset_low)},
        {.reg = k_offset_select, .name = "carrier offset select"},  // bits 2:0 select the offset read-back
        // written: the programmed offset; read: the selected value
        {.reg = k_offset_low, .name = "carrier offset low", .chip_bits = 0xff, .on_read = reads(&B::read_offset_low)},
        {.reg = k_offset_high,
         .name = "carrier offset high",
         .chip_bits = 0xff,
         .on_read = reads(&B::read_offset_high)},
        {.reg = k_sym_rate_low, .name = "symbol rate low"},  // the symbol rate to acquire
        {.reg = k_sym_rate_high, .name = "symbol rate high"},
        {.reg = 0x64, .name = k_program},
        {.reg = 0x65, .name = k_program},
        {.reg = 0x68, .name = k_program},
        {.reg = 0x69, .name = k_program},
        {.reg = k_measured_rate_low,
         .name = "measured symbol rate low",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_sr_low)},
        {.reg = k_measured_rate_high,
         .name = "measured symbol rate high",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_sr_high)},
        // regs 0x70..0x73 take a table of several rows, each written in turn
        {.reg = 0x70, .name = "loop table"},
        {.reg = 0x71, .name = "loop table"},
        {.reg = 0x72, .name = "loop table"},
        {.reg = 0x73, .name = "loop table"},
        {.reg = 0x76, .name = "equaliser mode", .chip_bits = 0x40, .on_read = reads(&B::read_equaliser_mode)},
        {.reg = 0x77, .name = k_program},
        {.reg = 0x78, .name = k_program},
        {.reg = 0x79, .name = k_program},
        // the tap index; bits 1:0 read the tap's bits 1:0
        {.reg = k_profile_index, .name = "equaliser tap index", .chip_bits = 0x03, .on_read = reads(&B::read_tap_low)},
        {.reg = k_profile_data,
         .name = "equaliser tap",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_tap_high)},
        {.reg = 0x7c, .name = k_program},
        {.reg = k_s2_info,
         .name = "DVB-S2 MODCOD",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_s2_modcod)},
        {.reg = 0x7f, .name = k_program},
        {.reg = 0x80, .name = k_program},
        {.reg = 0x81, .name = k_program},
        {.reg = 0x82, .name = k_program},
        {.reg = 0x85, .name = k_program},
        {.reg = 0x86, .name = k_program},
        {.reg = 0x87, .name = k_program},
        {.reg = k_s2_spectrum,
         .name = "DVB-S2 inversion",
         .chip_bits = k_s2_spectrum_inverted,
         .on_read = reads(&B::read_s2_inversion)},
        {.reg = 0x8a, .name = k_program},
        {.reg = 0x8b, .name = k_program},
        // a read takes a new sample
        {.reg = k_s2_noise_low, .name = "SNR noise low", .chip_bits = 0x3f, .on_read = reads(&B::read_snr_noise_low)},
        {.reg = k_s2_noise_high,
         .name = "SNR noise high",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_snr_noise_high)},
        {.reg = k_s2_signal,
         .name = "SNR signal",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_snr_signal)},
        {.reg = k_mclk_select, .name = "master clock", .reset = 0x44},  // the master clock the demodulator runs at
        {.reg = 0xad, .name = k_program},
        {.reg = 0xae, .name = k_program},
        {.reg = k_search,
         .name = "acquisition state",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_acq_state)},
        {.reg = 0xb8, .name = k_program},
        {.reg = k_equaliser_width, .name = "equaliser width"},  // bit 1: the wide equaliser
        {.reg = k_blind_program, .name = k_program},
        {.reg = 0xc0, .name = k_program},
        {.reg = 0xc1, .name = k_program},
        {.reg = 0xc2, .name = k_program},
        {.reg = 0xc3, .name = k_program},
        {.reg = 0xc4, .name = k_program},
        {.reg = 0xc5, .name = k_program},
        {.reg = 0xc6, .name = k_program},
        {.reg = k_sr_search, .name = k_program},
        {.reg = 0xc8, .name = k_program},
        {.reg = 0xc9, .name = k_program},
        {.reg = 0xca, .name = k_program},
        {.reg = 0xcb, .name = k_program},
        {.reg = 0xcc, .name = k_program},
        {.reg = 0xcd, .name = k_program},
        {.reg = 0xce, .name = k_program},
        {.reg = 0xd0, .name = k_program},
        // written, bit 0 holds the counters; read, the DVB-S decoder's lock bits
        {.reg = k_sync,
         .name = "counter hold and DVB-S lock bits",
         .chip_bits = 0x07,
         .on_write = writes(&B::on_counter_hold),
         .on_read = reads(&B::read_s_lock_bits)},
        {.reg = k_s2_frames_low,
         .name = "frames low",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_frames_low)},
        {.reg = k_s2_frames_mid,
         .name = "frames mid",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_frames_mid)},
        // a read latches the frame count
        {.reg = k_s2_frames_high,
         .name = "frames high",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_frames_high)},
        {.reg = k_s_spectrum,
         .name = "DVB-S inversion",
         .chip_bits = k_s_spectrum_inverted,
         .on_read = reads(&B::read_s_inversion)},
        {.reg = k_s_code_rate, .name = "DVB-S code rate", .chip_bits = 0xe0, .on_read = reads(&B::read_s_code_rate)},
        {.reg = 0xf1, .name = k_program},
        {.reg = k_s2_rolloff,
         .name = "DVB-S2 roll-off",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_s2_rolloff)},
        {.reg = k_s_errors_low,
         .name = "DVB-S window errors low",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_errors_f6)},
        {.reg = k_errors_mid,
         .name = "error count",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read_errors_f7)},
        // DVB-S2: the packet errors' high byte; DVB-S: the error-count window
        {.reg = k_s2_errors_high,
         .name = "error count high and window",
         .chip_bits = 0xff,
         .on_write = writes(&B::on_error_window),
         .on_read = reads(&B::read_errors_f8)},
        {.reg = k_err_ctrl,
         .name = "counter restart",
         .self_clear = k_err_ctrl_restart,
         .on_write = writes(&B::on_counter_reset)},
        {.reg = 0xfa, .name = k_program},
        {.reg = k_s_level, .name = "DVB-S SNR", .chip_bits = 0xff, .writable = false, .on_read = reads(&B::read_s_snr)},
    };
    return table;
}

AcquisitionBlock::AcquisitionBlock(DeviceEvents& events, ModelLog& log, Rng& rng, const RegisterFile& demod)
    : events_(events), log_(log), rng_(rng), regs_(demod)
{
}

double AcquisitionBlock::to_khz(std::int32_t value) const
{
    return value * static_cast<double>(tuner_.master_clock_khz) / 65536.0;
}

std::int32_t AcquisitionBlock::to_units(double khz) const
{
    return static_cast<std::int32_t>(std::lround(khz * 65536.0 / tuner_.master_clock_khz));
}

AcquisitionSetup AcquisitionBlock::setup_now() const
{
    using namespace dmd;
    AcquisitionSetup s;
    s.dvbs2 = mode_.dvbs2;
    s.symbol_rate_ksps = to_khz((regs_.stored(k_sym_rate_high) << 8) | regs_.stored(k_sym_rate_low));
    s.offset_khz = to_khz(static_cast<std::int16_t>((regs_.stored(k_offset_high) << 8) | regs_.stored(k_offset_low)));
    s.lo_khz = tuner_.lo_khz;
    s.filter_khz = tuner_.filter_khz();
    s.iq_swap = mode_.iq_swap;
    s.wide_equaliser = regs_.stored(k_equaliser_width) & k_equaliser_wide;
    s.cci_cancel = !(regs_.stored(k_cci_ctrl) & k_cci_off);
    s.tuner_awake = tuner_.awake;
    // The blind-scan programs widen the symbol-rate search and shorten the code-rate dwell.
    s.blind = regs_.stored(k_blind_program) & k_blind_program_on;
    s.sr_search = (regs_.stored(k_sr_search) & k_sr_search_mask) / 128.0;
    return s;
}

void AcquisitionBlock::advance_counters(kernel::TimePoint now)
{
    counters_.advance(now, plan_ ? &*plan_ : nullptr, rng_);
}

Progress AcquisitionBlock::progress(kernel::TimePoint now) const
{
    if (!plan_)
        return {};
    return progress_at(*plan_, now);
}

void AcquisitionBlock::start_plan(kernel::TimePoint now)
{
    advance_counters(now);
    // The demodulator times its loops by the master clock reg 0xa0 names; the clock generator must agree.
    const RegDesc& named_by = *regs_.find(dmd::k_mclk_select);
    const std::uint32_t named = master_clock_of_code(regs_.stored(named_by.reg));
    if (named != tuner_.master_clock_khz)
        log_.add(now, "demodulator started with reg 0x%02x (%s) = 0x%02x (%u kHz) but a master clock of %u kHz",
                 named_by.reg, named_by.name, regs_.stored(named_by.reg), named, tuner_.master_clock_khz);
    plan_ = plan_acquisition(now, setup_now(), *cable_, rng_);
    events_.lock_changed(lock_of(plan_));
}

void AcquisitionBlock::stop_plan(kernel::TimePoint now)
{
    advance_counters(now);
    plan_.reset();
    events_.lock_changed({});
}

void AcquisitionBlock::mode_changed(const DemodMode& mode, kernel::TimePoint now)
{
    mode_ = mode;
    if (mode_.acquiring() && !plan_)
        start_plan(now);
    else if (!mode_.acquiring() && plan_)
        stop_plan(now);
}

void AcquisitionBlock::restart(Restart why, kernel::TimePoint now)
{
    if (why == Restart::reset) {
        advance_counters(now);
        counters_.restart();
    }
    if (plan_)
        start_plan(now);
}

// The signal changed under a running acquisition (the sky, the cable state, the co-channel canceller):
// the demodulator keeps following its carrier as long as the carrier is still there and its decoders'
// state does not change - a lock holds while the margin allows, a carrier below its threshold stays
// undecoded; anything else starts over.
void AcquisitionBlock::signal_changed(const Cable& cable, kernel::TimePoint now)
{
    cable_ = &cable;
    if (!plan_)
        return;
    if (plan_->carrier) {
        for (const Carrier& c : cable.carriers) {
            if (c.label != plan_->carrier->label || std::abs(c.frequency_khz - plan_->carrier->frequency_khz) > 1.0 ||
                c.symbol_rate_ksps != plan_->carrier->symbol_rate_ksps || c.system != plan_->carrier->system)
                continue;
            const Reception r = reception_of(c, cable, !(regs_.stored(dmd::k_cci_ctrl) & dmd::k_cci_off));
            const double margin = r.cn_db - qef_threshold_db(c.system, c.modulation, c.code_rate);
            const bool was_lockable = plan_->outcome == Outcome::locked;
            const bool lockable = margin >= k_lock_margin_db;
            const bool syncs = margin >= k_sync_margin_db;
            if (plan_->outcome == Outcome::wrong_standard ||
                (lockable == was_lockable && syncs == plan_->sync_possible)) {
                advance_counters(now);
                plan_->carrier = c;
                plan_->reception = r;
                plan_->margin_db = margin;
                events_.lock_changed(lock_of(plan_));
                return;
            }
            break;
        }
    }
    start_plan(now);
}

void AcquisitionBlock::on_cci_switch(const RegDesc&, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint)
{
    if ((old_value ^ value) & dmd::k_cci_off)
        events_.signal_changed();
}

void AcquisitionBlock::on_counter_hold(const RegDesc&, std::uint8_t, std::uint8_t value, kernel::TimePoint now)
{
    advance_counters(now);
    counters_.set_frozen(value & dmd::k_counter_hold);
}

void AcquisitionBlock::on_counter_reset(const RegDesc&, std::uint8_t old_value, std::uint8_t value,
                                        kernel::TimePoint now)
{
    if (value & ~old_value & dmd::k_err_ctrl_restart) {
        advance_counters(now);
        counters_.restart();
    }
}

// DVB-S: writing bit 4 starts an error-count window, of 2^20 bits with bit 3 set, else 2^23.
void AcquisitionBlock::on_error_window(const RegDesc&, std::uint8_t, std::uint8_t value, kernel::TimePoint now)
{
    if (mode_.dvbs2)
        return;
    advance_counters(now);
    if ((value & dmd::k_s_window_running) && !counters_.window_running())
        counters_.start_window(value & dmd::k_s_window_short);
}

void AcquisitionBlock::report(Qz7000State& s, kernel::TimePoint now) const
{
    const Progress g = progress(now);
    s.acquisition_state = static_cast<std::uint8_t>(g.state | (g.no_signal ? dmd::k_search_no_signal : 0) |
                                                    (g.wrong_standard ? dmd::k_search_wrong_standard : 0));
    if (g.locked && plan_) {
        s.locked = plan_->carrier;
        const Carrier& c = *plan_->carrier;
        s.ts_payload_kbit_s = ts_rate_kbit_s(c.system, c.modulation, c.code_rate, c.pilots, c.symbol_rate_ksps);
    }
}

}  // namespace orv7::sim
