// Signal quality: SNR, error counts, strength and a combined 0..100 quality figure. Each reads the
// chip afresh; only the error counts keep state, in the handle (the previous reading of this device).
#include <algorithm>
#include <array>

#include "chip/regio.h"
#include "chip/vx_fe_qz7000_internal.h"

using namespace orv7::chip;

namespace {

// Data bits per normal DVB-S2 FECFRAME (K_bch - 80 of EN 302 307) by code rate - 1; DVB-S2 has no 7/8.
constexpr std::array<std::uint32_t, 12> k_s2_frame_data_bits = {
    15928, 21328, 25648, 32128, 38608, 42960, 48328, 51568, 53760, 0, 57392, 58112,
};

constexpr std::uint32_t k_ts_packet_bits = 188 * 8;

// 10000 x log10(i + 1), rounded; entries 5 and 31 are the chip's characterisation values.
constexpr std::array<std::uint16_t, 100> k_log10_x10000 = {
    0,     3010,  4771,  6021,  6990,  7781,  8451,  9031,  9542,  10000, 10414, 10792, 11139, 11461, 11761,
    12041, 12304, 12553, 12788, 13010, 13222, 13424, 13617, 13802, 13979, 14150, 14314, 14472, 14624, 14771,
    14914, 15052, 15185, 15315, 15441, 15563, 15682, 15798, 15911, 16021, 16128, 16232, 16335, 16435, 16532,
    16628, 16721, 16812, 16902, 16990, 17076, 17160, 17243, 17324, 17404, 17482, 17559, 17634, 17709, 17782,
    17853, 17924, 17993, 18062, 18129, 18195, 18261, 18325, 18388, 18451, 18513, 18573, 18633, 18692, 18751,
    18808, 18865, 18921, 18976, 19031, 19085, 19138, 19191, 19243, 19294, 19345, 19395, 19445, 19494, 19542,
    19590, 19638, 19685, 19731, 19777, 19823, 19868, 19912, 19956, 20000,
};

constexpr int k_power_samples = 10;

struct Power {
    std::uint32_t noise = 0;
    std::uint32_t signal = 0;
};

// DVB-S2 noise (regs 0x8d:0x8c, 12 bits) and signal amplitude (reg 0x8e, squared) summed over ten samples.
Power sample_s2_power(vx_fe_qz7k_handle* h)
{
    Power p;
    for (int i = 0; i < k_power_samples; ++i) {
        const std::uint8_t r8c = dmd_read(h, dmd::k_s2_noise_low);
        const std::uint8_t r8d = dmd_read(h, dmd::k_s2_noise_high);
        const std::uint8_t r8e = dmd_read(h, dmd::k_s2_signal);
        p.noise += (static_cast<std::uint32_t>(r8d) * 64 + (r8c & 0x3f)) / 4;
        p.signal += static_cast<std::uint32_t>(r8e) * r8e / 2;
    }
    return p;
}

// Sum of count reads of one register.
std::uint32_t sum_of_reads(vx_fe_qz7k_handle* h, std::uint8_t reg, int count)
{
    std::uint32_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum += dmd_read(h, reg);
    return sum;
}

// 10000 x log10(num / den) from the platform's log2 in 8.24 fixed point, in 64 bits as the product
// needs; callers make sure num > den > 0.
std::uint32_t log_ratio_x10000(std::uint32_t num, std::uint32_t den)
{
    const std::uint64_t diff = static_cast<std::uint64_t>(intlog2(num)) - intlog2(den);
    return static_cast<std::uint32_t>(diff * 10000 / intlog2(10));
}

// DVB-S: a sum of 80 over ten reads of the level in reg 0xff is 0 dB.
constexpr std::uint32_t k_s_snr_reference = 80;

void restart_s2_counters(vx_fe_qz7k_handle* h)
{
    dmd_write(h, dmd::k_sync, 0x01);
    dmd_write(h, dmd::k_err_ctrl, dmd::k_err_ctrl_restart);
    dmd_write(h, dmd::k_err_ctrl, 0x00);
    dmd_write(h, dmd::k_sync, 0x00);
}

// DVB-S2 counts 188-byte packets: frames x data bits per frame / packet bits. The product reaches 40
// bits at the counter's 24-bit limit, so it is formed in 64 bits; the quotient fits 32.
void s2_error_counts(vx_fe_qz7k_handle* h, std::uint32_t* total, std::uint32_t* errors)
{
    vx_fe_qz7k_channel_info info{};
    vx_fe_dmd_qz7k_get_channel_info(h, &info);
    const std::uint32_t k = info.code_rate >= 1 && info.code_rate <= 12 ? k_s2_frame_data_bits[info.code_rate - 1] : 0;
    const std::uint8_t rd7 = dmd_read(h, dmd::k_s2_frames_high);
    const std::uint8_t rd6 = dmd_read(h, dmd::k_s2_frames_mid);
    const std::uint8_t rd5 = dmd_read(h, dmd::k_s2_frames_low);
    const std::uint32_t frames = static_cast<std::uint32_t>(rd7) << 16 | static_cast<std::uint32_t>(rd6) << 8 | rd5;
    const std::uint8_t rf8 = dmd_read(h, dmd::k_s2_errors_high);
    const std::uint8_t rf7 = dmd_read(h, dmd::k_errors_mid);
    const std::uint32_t errs = static_cast<std::uint32_t>(rf8) << 8 | rf7;
    const auto packets = static_cast<std::uint32_t>(static_cast<std::uint64_t>(frames) * k / k_ts_packet_bits);

    h->pre_err_packags = errs;
    h->pre_total_packags = packets;
    // Short counts are too noisy to report: the previous reading stands until 3000 frames have passed.
    if (frames > 3000) {
        restart_s2_counters(h);
        *total = packets;
        *errors = errs;
    }
}

// DVB-S: the demodulator counts bit errors over a window of 2^20 or 2^23 bits (reg 0xf8 bit 3) and
// clears reg 0xf8 bit 4 when a window is complete; setting the bit again starts the next one.
void s_error_counts(vx_fe_qz7k_handle* h, std::uint32_t* total, std::uint32_t* errors)
{
    dmd_write(h, dmd::k_err_ctrl, dmd::k_err_ctrl_s);
    const std::uint8_t f = dmd_read(h, dmd::k_s_window);
    if ((f & dmd::k_s_window_running) == 0) {
        const std::uint8_t rf6 = dmd_read(h, dmd::k_s_errors_low);
        const std::uint8_t rf7 = dmd_read(h, dmd::k_errors_mid);
        h->pre_err_packags = static_cast<std::uint32_t>(rf7) << 8 | rf6;
        dmd_write(h, dmd::k_s_window, static_cast<std::uint8_t>(f | dmd::k_s_window_running));
    }
    *errors = h->pre_err_packags;
    *total = (f & dmd::k_s_window_short) ? 0x100000 : 0x800000;
}

bool is_locked(vx_fe_qz7k_handle* h)
{
    vx_fe_lock_state lock = VX_FE_UNLOCKED;
    vx_fe_dmd_qz7k_get_pure_lock(h, &lock);
    return lock == VX_FE_LOCKED;
}

// Unlocked: the AGC level in reg 0x8f, 14..135 mapped onto 0..29.
std::uint8_t unlocked_quality(vx_fe_qz7k_handle* h)
{
    dmd_write(h, 0x63, 0x4f);
    const std::uint32_t a = (sum_of_reads(h, dmd::k_unlocked_level, 3) / 3) & 0xff;
    if (a < 14)
        return 0;
    if (a <= 135)
        return static_cast<std::uint8_t>((a - 14) * 29 / 121);
    return 29;
}

// Locked DVB-S: the level in reg 0xff mapped onto 30..99.
std::uint8_t s_quality(vx_fe_qz7k_handle* h)
{
    const std::uint32_t a = sum_of_reads(h, dmd::k_s_level, 10) / 10;
    return static_cast<std::uint8_t>(30 + 70 * a / 256);
}

// Locked DVB-S2: the SNR in whole dB from the power ratio, -5..20 dB mapped onto 30..100.
std::uint8_t s2_quality(vx_fe_qz7k_handle* h)
{
    const Power p = sample_s2_power(h);
    const std::uint32_t sa = p.signal / k_power_samples;
    const std::uint32_t na = p.noise / k_power_samples;
    std::int32_t db = 0;
    if (sa == 0) {
        db = 0;
    } else if (na == 0) {
        db = 20;
    } else if (na < sa) {
        db = k_log10_x10000[std::min<std::uint32_t>(sa / na, 100) - 1] / 1000;
    } else {
        db = -(k_log10_x10000[std::min<std::uint32_t>(na / sa, 100) - 1] / 1000);
        if (db < -5)
            db = -5;
    }
    return static_cast<std::uint8_t>((db + 5) * 70 / 25 + 30);
}

}  // namespace

int vx_fe_dmd_qz7k_get_snr(vx_fe_qz7k_handle* h, std::uint32_t* snr)
{
    if (h == nullptr)
        return VX_FE_ERR_NULL_HANDLE;
    if (snr == nullptr)
        return VX_FE_ERR_INVALID;
    *snr = 0;
    if (is_dvbs2(h->delivery_current)) {
        Power p = sample_s2_power(h);
        if (p.noise == 0)
            p.noise = 1;
        if (p.noise < p.signal)
            *snr = log_ratio_x10000(p.signal, p.noise);
    } else {
        const std::uint32_t sum = sum_of_reads(h, dmd::k_s_level, 10);
        if (sum > k_s_snr_reference)
            *snr = log_ratio_x10000(sum, k_s_snr_reference);
    }
    return VX_FE_OK;
}

// Reports the previous reading of this device unless this call has a fresh one; the previous error
// count is reported once only.
int vx_fe_dmd_qz7k_get_per(vx_fe_qz7k_handle* h, std::uint32_t* total, std::uint32_t* errors)
{
    if (h == nullptr)
        return VX_FE_ERR_NULL_HANDLE;
    if (total == nullptr || errors == nullptr)
        return VX_FE_ERR_INVALID;
    *total = h->pre_total_packags;
    *errors = h->pre_err_packags;
    h->pre_err_packags = 0;
    if (is_dvbs2(h->delivery_current))
        s2_error_counts(h, total, errors);
    else
        s_error_counts(h, total, errors);
    return VX_FE_OK;
}

int vx_fe_dmd_qz7k_get_strength(vx_fe_qz7k_handle* h, std::uint8_t* strength)
{
    if (h == nullptr)
        return VX_FE_ERR_NULL_HANDLE;
    if (strength == nullptr)
        return VX_FE_ERR_INVALID;
    *strength = static_cast<std::uint8_t>(vx_fe_tn_get_signal_strength_qz7000(h) & 0xff);
    return VX_FE_OK;
}

int vx_fe_dmd_qz7k_get_sat_quality(vx_fe_qz7k_handle* h, std::uint8_t* quality)
{
    if (h == nullptr)
        return VX_FE_ERR_NULL_HANDLE;
    if (quality == nullptr)
        return VX_FE_ERR_INVALID;
    if (!is_locked(h))
        *quality = unlocked_quality(h);
    else if (is_dvbs2(h->delivery_current))
        *quality = s2_quality(h);
    else
        *quality = s_quality(h);
    return VX_FE_OK;
}
