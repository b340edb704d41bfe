// Single-cable (EN 50494) installations: the outdoor unit, told by a DiSEqC command, moves the wanted
// transponder into the receiver's user band, and the tuner stays on that band's centre frequency.
// Also here: a user-band detection walk, the duplicate test for its records, and the scan placeholder.
#include <algorithm>
#include <cstdint>

#include "chip/regio.h"
#include "chip/vx_fe_qz7000_internal.h"

using namespace orv7::chip;

namespace {

// Framing 0xe0: command from master, no reply required, first transmission (Eutelsat DiSEqC).
constexpr std::uint8_t k_framing = 0xe0;
constexpr std::uint8_t k_any_device = 0x00;      // any device (Eutelsat DiSEqC)
constexpr std::uint8_t k_channel_change = 0x5a;  // EN 50494 channel change

// EN 50494 tuning word: T = (f_IF + f_UB) / 4 - 350, f in MHz. The step is truncated here rather than
// rounded; the reached frequency tells the caller the remainder, which goes into the carrier offset.
constexpr std::uint32_t k_step_mhz = 4;
constexpr std::uint32_t k_tuning_word_base = 350;

// The equipment command the detection sends before it walks the band, and the quiet after it.
constexpr std::uint8_t k_any_lnb = 0x10;  // any LNB, switcher or SMATV (Eutelsat DiSEqC)
constexpr std::uint8_t k_detect_command = 0x5b;
constexpr std::uint32_t k_detect_quiet_ms = 10;

// The detection grid: start + 15 MHz, then every 30 MHz below the end, on a 16-bit frequency.
constexpr std::uint32_t k_grid_first_mhz = 15;
constexpr std::uint32_t k_grid_step_mhz = 30;
constexpr std::uint32_t k_grid_max_mhz = 0xffff;

// What the detection measures at a grid point: the tuner's AGC gain (hundredths of a dB), with the
// baseband filter sized for 40 MSym/s as in the blind-scan sweep, 20 ms after tuning so that the AGC
// has settled. A band carrying a signal needs less gain than empty cable, so a large gain marks a
// grid point without a user band.
constexpr std::uint32_t k_measure_sym_rate_ksps = 40000;
constexpr std::uint32_t k_agc_settle_ms = 20;

// The mean of the outlier test is taken over records with (10 x gain) / D < 15. With D = 5667 that
// holds exactly for gains up to 8500, the largest at which the signal-strength figure still sees a
// signal; emptier points do not pull the mean up.
constexpr std::uint64_t k_accept_divisor = 5667;
constexpr std::uint64_t k_accept_limit = 15;
// A record needing 151 % or more of the mean gain is taken for empty cable.
constexpr std::uint64_t k_reject_percent = 151;

// The count lives in the handle's 8-bit unicable_ub_count: the walk keeps at most 255 records, so an
// index never wraps onto a record already written.
constexpr std::uint32_t k_max_records = 255;

vx_fe_diseqc_msg command(std::uint8_t framing, std::uint8_t address, std::uint8_t code, std::uint8_t d1,
                         std::uint8_t d2)
{
    vx_fe_diseqc_msg msg{};
    msg.send_data[0] = framing;
    msg.send_data[1] = address;
    msg.send_data[2] = code;
    msg.send_data[3] = d1;
    msg.send_data[4] = d2;
    msg.send_len = 5;
    msg.reply_wanted = 0;
    msg.envelope = 0;
    return msg;
}

bool accepted(const vx_fe_unicable_ub_rec& rec)
{
    return (10 * std::uint64_t{rec.ub_metric}) / k_accept_divisor < k_accept_limit;
}

// Clears ub_valid of every record whose metric is an outlier against the mean of the accepted ones;
// returns how many it cleared. Without an accepted record, or with a mean of 0, nothing is an outlier.
std::uint32_t reject_outliers(vx_fe_unicable_ub_rec* records, std::uint32_t count)
{
    std::uint64_t sum = 0;
    std::uint64_t n = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        if (accepted(records[i])) {
            sum += records[i].ub_metric;
            ++n;
        }
    if (n == 0 || sum / n == 0)
        return 0;
    const std::uint64_t mean = sum / n;

    std::uint32_t rejected = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        vx_fe_unicable_ub_rec& rec = records[i];
        if (rec.ub_valid == 1 && (100 * std::uint64_t{rec.ub_metric}) / mean >= k_reject_percent) {
            rec.ub_valid = 0;
            ++rejected;
        }
    }
    return rejected;
}

}  // namespace

int vx_fe_unicable_set_tuner(vx_fe_qz7k_handle* h, std::uint32_t freq_khz, std::uint32_t sym_rate_ksps,
                             std::uint32_t* reached_khz, std::uint8_t user_band, std::uint8_t bank,
                             std::uint32_t ub_freq_mhz)
{
    if (reached_khz == nullptr)
        return VX_FE_ERR_INVALID;

    // Whole MHz: the kHz below a MHz are dropped before the tuning word is formed.
    const std::uint32_t sum_mhz = freq_khz / 1000 + ub_freq_mhz;
    const std::uint32_t word = (sum_mhz / k_step_mhz - k_tuning_word_base) & 0xffff;
    // d1: user band in bits 7:5, bank in bits 4:2, tuning word bits 9:8 in bits 1:0.
    const auto d1 = static_cast<std::uint8_t>(((user_band * 32u) | ((bank * 4u) & 0x1cu)) + ((word / 256) & 0x03));
    const auto d2 = static_cast<std::uint8_t>(word & 0xff);

    // The transponder that the outdoor unit puts exactly on the user band's centre.
    *reached_khz = ((sum_mhz & ~(k_step_mhz - 1)) - ub_freq_mhz) * 1000;

    auto* const tune = load_shared(vx_fe_tn_set_tuner);
    if (tune == nullptr)
        return VX_FE_ERR_NO_CALLBACK;  // no point moving the band when the tuner cannot follow

    vx_fe_diseqc_msg msg = command(k_framing, k_any_device, k_channel_change, d1, d2);
    const int sent = vx_fe_dmd_qz7k_DiSEqC_send_receive_msg(h, &msg);
    // Tuned anyway: the outdoor unit may have heard the command even if the chip's end was late.
    const int tuned = tune(h, ub_freq_mhz * 1000, sym_rate_ksps, 0);
    h->tuner_freq_khz = ub_freq_mhz * 1000;
    return sent != 0 ? sent : tuned;
}

// The caller provides room for one record per grid point below the end; at most 255 are written.
void vx_fe_dmd_qz7k_unicable_blind_detect(vx_fe_qz7k_handle* h, std::uint32_t start_mhz, std::uint32_t end_mhz,
                                          vx_fe_unicable_ub_rec* records, std::uint32_t send_on)
{
    h->spectrum_invert = h->iq_inverted ^ h->unicable_enabled;
    h->unicable_ub_count = 0;

    if (send_on != 0) {
        vx_fe_dmd_qz7k_set_LNB(h, 1, 0, 1, 0);
        vx_fe_diseqc_msg msg = command(k_framing, k_any_lnb, k_detect_command, 0x00, 0x00);
        vx_fe_dmd_qz7k_DiSEqC_send_receive_msg(h, &msg);
        delay(h, k_detect_quiet_ms);
    }

    auto* const tune = load_shared(vx_fe_tn_set_tuner);
    auto* const gain_of = load_shared(vx_fe_tn_get_gain);
    if (records == nullptr || tune == nullptr || gain_of == nullptr)
        return;  // nowhere to record, or nothing to measure with

    // Grid frequencies are 16-bit: a walk whose next point would pass 65535 MHz stops there rather
    // than wrap round to low frequencies and never reach a large end.
    std::uint32_t count = 0;
    for (std::uint64_t f = std::uint64_t{start_mhz} + k_grid_first_mhz;
         f < end_mhz && f <= k_grid_max_mhz && count < k_max_records; f += k_grid_step_mhz) {
        // Grid points lie 30 MHz apart, so none falls within a MHz of a record already kept: each
        // one is recorded.
        const auto f_mhz = static_cast<std::uint32_t>(f);
        tune(h, f_mhz * 1000, k_measure_sym_rate_ksps, 0);
        h->tuner_freq_khz = f_mhz * 1000;
        delay(h, k_agc_settle_ms);
        std::int32_t gain = 0;
        gain_of(h, &gain);

        vx_fe_unicable_ub_rec& rec = records[count++];
        rec.ub_freq_mhz = f_mhz;
        rec.ub_valid = 1;
        rec.ub_aux = 0;
        rec.ub_metric = static_cast<std::uint32_t>(std::max(gain, 0));  // a negative gain: a very strong band
    }

    count -= reject_outliers(records, count);
    h->unicable_ub_count = static_cast<std::uint8_t>(count);
}

int _vx_fe_dmd_qz7k_unicable_check_result_duplicate(const vx_fe_unicable_ub_rec* records, std::uint16_t count,
                                                    std::uint32_t freq_mhz)
{
    if (records == nullptr)
        return 0;
    // In unsigned arithmetic a record at 0 MHz never matches: its lower bound wraps to the top.
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint32_t g = records[i].ub_freq_mhz;
        if (g - 1 <= freq_mhz && freq_mhz <= g + 1)
            return 1;
    }
    return 0;
}

// User-band scanning by the outdoor unit is not offered; callers get the placeholder's 1.
int vx_fe_qz7k_unicable_scan_UB(void) { return 1; }
