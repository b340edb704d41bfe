// What the acquisition reports: lock bits, the acquisition state, the carrier-offset and symbol-rate
// read-backs, the channel it decoded, the SNR estimator, the frame and error counters, the co-channel
// detector and the equaliser taps. Everything is read off the acquisition plan at the access's time.
#include <algorithm>
#include <cmath>

#include "sim/acquisition_block.h"
#include "sim/physics.h"
#include "sim/registers.h"

namespace orv7::sim {

namespace {

std::uint8_t low(std::int32_t v) { return static_cast<std::uint8_t>(v & 0xff); }
std::uint8_t high(std::int32_t v) { return static_cast<std::uint8_t>((v >> 8) & 0xff); }

// reg 0x7e code field and reg 0xe6 bits 7:5 for each code rate (0x0f, 7: none).
std::uint8_t s2_rate_code(CodeRate r)
{
    switch (r) {
    case CodeRate::r1_4:
        return 0;
    case CodeRate::r1_3:
        return 1;
    case CodeRate::r2_5:
        return 2;
    case CodeRate::r1_2:
        return 3;
    case CodeRate::r3_5:
        return 4;
    case CodeRate::r2_3:
        return 5;
    case CodeRate::r3_4:
        return 6;
    case CodeRate::r4_5:
        return 7;
    case CodeRate::r5_6:
        return 8;
    case CodeRate::r8_9:
        return 9;
    case CodeRate::r9_10:
        return 10;
    case CodeRate::r7_8:
        break;
    }
    return 0x0f;
}

std::uint8_t s_rate_code(CodeRate r)
{
    switch (r) {
    case CodeRate::r7_8:
        return 0;
    case CodeRate::r5_6:
        return 1;
    case CodeRate::r3_4:
        return 2;
    case CodeRate::r2_3:
        return 3;
    case CodeRate::r1_2:
        return 4;
    default:
        return 7;
    }
}

}  // namespace

std::uint8_t AcquisitionBlock::read_lock_bits(const RegDesc&, kernel::TimePoint now)
{
    const Progress g = progress(now);
    std::uint8_t v = 0;
    v |= g.agc ? dmd::k_lock_agc : 0;
    v |= g.timing ? dmd::k_lock_timing : 0;
    v |= g.carrier ? dmd::k_lock_carrier : 0;
    if (plan_ && plan_->setup.dvbs2) {
        v |= g.sync ? dmd::k_lock_s2_sync : 0;
        v |= g.locked ? dmd::k_lock_s2_locked : 0;
    }
    return v;
}

// DVB-S decoder: bit 0 Viterbi synchronised, bit 1 byte (Reed-Solomon) sync, bit 2 packet sync.
std::uint8_t AcquisitionBlock::read_s_lock_bits(const RegDesc&, kernel::TimePoint now)
{
    if (!plan_ || plan_->setup.dvbs2)
        return 0;
    const Progress g = progress(now);
    return static_cast<std::uint8_t>((g.sync ? dmd::k_sync_s_viterbi : 0) | (g.locked ? dmd::k_sync_s_packets : 0));
}

std::uint8_t AcquisitionBlock::read_acq_state(const RegDesc&, kernel::TimePoint now)
{
    const Progress g = progress(now);
    return static_cast<std::uint8_t>(g.state | (g.no_signal ? dmd::k_search_no_signal : 0) |
                                     (g.wrong_standard ? dmd::k_search_wrong_standard : 0));
}

std::uint8_t AcquisitionBlock::read_offset_low(const RegDesc&, kernel::TimePoint now)
{
    const std::int32_t programmed =
        static_cast<std::int16_t>((regs_.stored(dmd::k_offset_high) << 8) | regs_.stored(dmd::k_offset_low));
    std::int32_t v = 0;
    const bool found = plan_ && progress(now).carrier;
    switch (regs_.stored(dmd::k_offset_select) & dmd::k_offset_select_mask) {
    case 0:
        v = found ? to_units(plan_->derotator_khz) : programmed;
        break;
    case 1:
        v = programmed;
        break;
    case 6:
        v = found ? to_units(plan_->residual_khz) : 0;
        break;
    default:
        v = 0;
        break;
    }
    offset_latch_ = v;
    return low(v);
}

std::uint8_t AcquisitionBlock::read_offset_high(const RegDesc&, kernel::TimePoint) { return high(offset_latch_); }

std::uint8_t AcquisitionBlock::read_sr_low(const RegDesc&, kernel::TimePoint now)
{
    sr_latch_ = 0;
    if (plan_ && plan_->carrier && progress(now).timing) {
        const double v = plan_->measured_sr_ksps * 65536.0 / tuner_.master_clock_khz;
        sr_latch_ = static_cast<std::uint16_t>(std::clamp(std::lround(v), 0L, 0xffffL));
    }
    return low(sr_latch_);
}

std::uint8_t AcquisitionBlock::read_sr_high(const RegDesc&, kernel::TimePoint) { return high(sr_latch_); }

// The channel as the PL header and the BBHEADER tell it, once the frames are found.
std::uint8_t AcquisitionBlock::read_s2_modcod(const RegDesc&, kernel::TimePoint now)
{
    if (!plan_ || !plan_->setup.dvbs2 || !plan_->carrier || !progress(now).sync)
        return 0x00;
    const Carrier& c = *plan_->carrier;
    return static_cast<std::uint8_t>((static_cast<unsigned>(c.modulation) << 6) |
                                     (c.pilots ? dmd::k_s2_info_pilots : 0) | s2_rate_code(c.code_rate));
}

std::uint8_t AcquisitionBlock::read_s2_inversion(const RegDesc&, kernel::TimePoint now)
{
    if (!plan_ || !plan_->setup.dvbs2 || !plan_->carrier || !progress(now).sync)
        return 0x00;
    return (plan_->carrier->inverted != (plan_->mirror < 0)) ? dmd::k_s2_spectrum_inverted : 0x00;
}

std::uint8_t AcquisitionBlock::read_s2_rolloff(const RegDesc&, kernel::TimePoint now)
{
    if (!plan_ || !plan_->setup.dvbs2 || !plan_->carrier || !progress(now).sync)
        return 0x00;
    return static_cast<std::uint8_t>(plan_->carrier->rolloff);
}

std::uint8_t AcquisitionBlock::read_s_code_rate(const RegDesc&, kernel::TimePoint now)
{
    if (!plan_ || plan_->setup.dvbs2 || !plan_->carrier || !progress(now).sync)
        return 0xe0;  // 7: no rate found
    return static_cast<std::uint8_t>(s_rate_code(plan_->carrier->code_rate) << 5);
}

std::uint8_t AcquisitionBlock::read_s_inversion(const RegDesc&, kernel::TimePoint now)
{
    if (!plan_ || plan_->setup.dvbs2 || !plan_->carrier || !progress(now).sync)
        return 0x00;
    return (plan_->carrier->inverted != (plan_->mirror < 0)) ? dmd::k_s_spectrum_inverted : 0x00;
}

// A read of reg 0x8c takes a sample; regs 0x8d and 0x8e return the rest of it.
std::uint8_t AcquisitionBlock::read_snr_noise_low(const RegDesc&, kernel::TimePoint now)
{
    const bool measuring = plan_ && plan_->setup.dvbs2 && plan_->carrier && progress(now).sync;
    sample_latch_ = s2_snr_sample(measuring ? plan_->reception.cn_db : -99.0, measuring, rng_);
    return static_cast<std::uint8_t>(sample_latch_.noise_raw & 0x3f);
}

std::uint8_t AcquisitionBlock::read_snr_noise_high(const RegDesc&, kernel::TimePoint)
{
    return static_cast<std::uint8_t>(sample_latch_.noise_raw >> 6);
}
std::uint8_t AcquisitionBlock::read_snr_signal(const RegDesc&, kernel::TimePoint) { return sample_latch_.amplitude; }

std::uint8_t AcquisitionBlock::read_s_snr(const RegDesc&, kernel::TimePoint now)
{
    const bool measuring = plan_ && !plan_->setup.dvbs2 && plan_->carrier && progress(now).sync;
    return s_snr_reading(measuring ? plan_->reception.cn_db : -99.0, measuring, rng_);
}

std::uint8_t AcquisitionBlock::read_frames_high(const RegDesc&, kernel::TimePoint now)
{
    advance_counters(now);
    frames_latch_ = counters_.frames();
    errors_latch_ = counters_.packet_errors();
    return static_cast<std::uint8_t>(frames_latch_ >> 16);
}

std::uint8_t AcquisitionBlock::read_frames_mid(const RegDesc&, kernel::TimePoint)
{
    return static_cast<std::uint8_t>(frames_latch_ >> 8);
}
std::uint8_t AcquisitionBlock::read_frames_low(const RegDesc&, kernel::TimePoint)
{
    return static_cast<std::uint8_t>(frames_latch_);
}

// DVB-S2: high byte of the packet-error count. DVB-S: the window control, bit 4 set while it runs.
std::uint8_t AcquisitionBlock::read_errors_f8(const RegDesc&, kernel::TimePoint now)
{
    advance_counters(now);
    if (mode_.dvbs2) {
        errors_latch_ = counters_.packet_errors();
        return high(static_cast<std::int32_t>(errors_latch_));
    }
    return static_cast<std::uint8_t>((regs_.stored(dmd::k_s_window) & ~dmd::k_s_window_running) |
                                     (counters_.window_running() ? dmd::k_s_window_running : 0));
}

std::uint8_t AcquisitionBlock::read_errors_f7(const RegDesc&, kernel::TimePoint)
{
    if (mode_.dvbs2)
        return low(static_cast<std::int32_t>(errors_latch_));
    return high(static_cast<std::int32_t>(counters_.window_errors()));
}

std::uint8_t AcquisitionBlock::read_errors_f6(const RegDesc&, kernel::TimePoint)
{
    return low(static_cast<std::int32_t>(counters_.window_errors()));
}

// Co-channel detector, valid once the carrier is found: the strongest interferer's power over the
// carrier after the matched filter, ISR + 26 dB in 1/128 dB steps (regs 0x59 high, 0x5a low), measured
// down to its floor of -40 dB with 0.8 dB of noise. Reg 0x59 alone thus reads (ISR + 26 dB) / 2 in
// whole units: 3 from -20 dB of interference up, negative on a clean channel or before the carrier is
// found. The driver keeps the canceller on when ten of fifteen reads give 3 or more.
std::uint8_t AcquisitionBlock::read_cci_level_high(const RegDesc&, kernel::TimePoint now)
{
    constexpr double k_floor_db = -40.0;
    double isr_db = k_floor_db;
    if (plan_ && plan_->carrier && progress(now).carrier)
        isr_db = std::max(plan_->reception.isr_db, k_floor_db);
    const double value = (isr_db + 26.0 + 0.8 * rng_.normal()) * 128.0;
    cci_level_latch_ = static_cast<std::int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
    return high(cci_level_latch_);
}

std::uint8_t AcquisitionBlock::read_cci_level_low(const RegDesc&, kernel::TimePoint) { return low(cci_level_latch_); }

std::uint8_t AcquisitionBlock::read_cci_offset_low(const RegDesc&, kernel::TimePoint now)
{
    cci_offset_latch_ = 0;
    if (plan_ && plan_->carrier && progress(now).carrier && plan_->reception.isr_db > -60.0)
        cci_offset_latch_ = static_cast<std::int16_t>(
            std::clamp(to_units(plan_->mirror * plan_->reception.interferer_offset_khz), -32768, 32767));
    return low(cci_offset_latch_);
}

std::uint8_t AcquisitionBlock::read_cci_offset_high(const RegDesc&, kernel::TimePoint)
{
    return high(cci_offset_latch_);
}

// Equaliser taps through the index reg 0x7a: index 4k reads the real part of tap k, 0x54 + 4k the
// imaginary part; the 10-bit value's bits 1:0 read in reg 0x7a, bits 9:2 in reg 0x7b. Valid once the
// DVB-S2 frames are found.
std::int32_t AcquisitionBlock::current_tap(kernel::TimePoint now) const
{
    const std::uint8_t index = regs_.stored(dmd::k_profile_index) & 0xfc;
    if (!plan_ || !plan_->setup.dvbs2 || !plan_->carrier || !progress(now).sync)
        return 0;
    const unsigned k = index < 0x54 ? index / 4u : (index - 0x54u) / 4u;
    return k < 21 ? plan_->taps[(index < 0x54 ? 0 : 21) + k] : 0;
}

std::uint8_t AcquisitionBlock::read_tap_low(const RegDesc&, kernel::TimePoint now)
{
    return static_cast<std::uint8_t>(current_tap(now) & 0x03);
}
std::uint8_t AcquisitionBlock::read_tap_high(const RegDesc&, kernel::TimePoint now)
{
    return static_cast<std::uint8_t>((current_tap(now) >> 2) & 0xff);
}

std::uint8_t AcquisitionBlock::read_equaliser_mode(const RegDesc&, kernel::TimePoint)
{
    return (regs_.stored(0xbd) & 0x02) ? 0x40 : 0x00;
}

}  // namespace orv7::sim
