// The blind scan's candidate list: the chip's report after each look of the sweep becomes candidates
// (a centre frequency and an estimated symbol rate), which are appended, merged with a candidate
// already known, or inserted in frequency order. The list is the caller's array; the handle keeps the
// count in use and the merge cursor. No write ever leaves the caller's array.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "chip/blindscan_regs.h"
#include "chip/blindscan_shared.h"
#include "chip/regio.h"
#include "chip/vx_fe_qz7000_internal.h"

using namespace orv7::chip;

namespace {

// ---- the chip's report ----

// The report waits: reg 0x0d's ready bit every 50 ms, then the report's busy bit every 10 ms.
constexpr int k_ready_reads = 10;
constexpr std::uint32_t k_ready_wait_ms = 50;
constexpr int k_busy_reads = 50;
constexpr std::uint32_t k_busy_wait_ms = 10;

// Carriers below the band (less a carrier's half width) are the edge of the tuner's window, not signals.
constexpr std::uint32_t k_lowest_carrier_khz = 945000;
constexpr std::int32_t k_min_rate_ksps = 2001;
constexpr std::int32_t k_max_rate_ksps = 58000;
// The chip's rate estimate runs about 400 kSym/s high; a report above 53000 is taken as 53000, the
// widest carrier verification tries.
constexpr std::int32_t k_rate_bias_ksps = 400;
constexpr std::int32_t k_highest_stored_rate_ksps = 53000;
// The first pass of a multi-pass scan looks for wide carriers only; a third pass for narrow ones.
constexpr std::int32_t k_narrow_below_ksps = 10000;
constexpr std::int32_t k_wide_above_ksps = 15000;

std::int32_t signed_word(std::uint32_t word)
{
    const auto w = static_cast<std::int32_t>(word & bs::k_word_mask);
    return w >= bs::k_word_sign ? w - 2 * bs::k_word_sign : w;
}

// The rate kept for a reported one, or nothing when this pass leaves the carrier to another.
std::optional<std::int32_t> stored_rate(std::int32_t rate, std::uint8_t pass, std::uint8_t pass_count)
{
    if (rate < k_narrow_below_ksps) {
        if (pass == 0 && pass_count >= 2)
            return std::nullopt;
        return rate - k_rate_bias_ksps;
    }
    if (rate <= k_wide_above_ksps)
        return rate - k_rate_bias_ksps;
    if (pass == 2)
        return std::nullopt;
    return rate <= k_highest_stored_rate_ksps ? rate - k_rate_bias_ksps : k_highest_stored_rate_ksps;
}

// ---- the merge of a later pass ----

// When a carrier is the one a record already holds. Against a candidate not yet verified (or
// failed): both estimates within the rate and frequency tolerances. Against a verified transponder:
// the two bands overlap by at least 1/q of the carrier's rate and the centres lie within D.
struct MergeTolerance {
    std::uint32_t up_to_ksps;
    std::int64_t rate_ksps;
    std::int64_t freq_khz;
    std::int64_t verified_limit_khz;  // D
    std::int64_t verified_divisor;    // q
};
constexpr std::array<MergeTolerance, 6> k_merge_tolerance = {{
    {3000, 100, 500, 1000, 3},
    {5000, 200, 500, 2000, 3},
    {6000, 200, 500, 3000, 3},
    {10000, 200, 500, 3000, 2},
    {25000, 250, 800, 4000, 2},
    {std::numeric_limits<std::uint32_t>::max(), 400, 1000, 7000, 2},
}};

const MergeTolerance& merge_tolerance(std::uint32_t sym_rate_ksps)
{
    return *std::find_if(k_merge_tolerance.begin(), k_merge_tolerance.end(),
                         [&](const MergeTolerance& t) { return sym_rate_ksps <= t.up_to_ksps; });
}

bool verified(std::uint32_t mode) { return mode == VX_FE_MODE_DVBS || mode == VX_FE_MODE_DVBS2; }

bool same_carrier(const vx_fe_bs_tp& e, std::uint32_t freq, std::uint32_t rate, const MergeTolerance& tol)
{
    const std::int64_t distance = std::llabs(std::int64_t{freq} - e.freq_khz);
    if (verified(e.mode)) {
        const std::int64_t overlap = (e.sym_rate_ksps / 2 + rate / 2) - distance;
        return overlap >= rate / tol.verified_divisor && distance <= tol.verified_limit_khz;
    }
    return std::llabs(std::int64_t{rate} - e.sym_rate_ksps) <= tol.rate_ksps && distance <= tol.freq_khz;
}

// Counts the new record and stores it. A full list keeps its count: the count is never raised past
// the capacity, where a 16-bit count could wrap.
int store(vx_fe_qz7k_handle* h, vx_fe_bs_info* info, std::uint32_t freq, std::uint32_t rate, std::uint8_t pass)
{
    if (h->bs_tp_count >= info->tp_capacity)
        return VX_FE_ERR_NO_MEMORY;
    ++h->bs_tp_count;
    return _vx_fe_dmd_qz7k_bs_save_scanned_TP(h, info, freq, rate, pass);
}

// Appends after the records compared; the cursor stays on record c.
int append_at_cursor(vx_fe_qz7k_handle* h, vx_fe_bs_info* info, std::uint32_t c, std::uint32_t freq, std::uint32_t rate,
                     std::uint8_t pass)
{
    const std::uint32_t t = h->bs_tp_count == 0 ? 0 : info->tp_list[c].freq_khz;
    if (const int r = store(h, info, freq, rate, pass))
        return r;
    h->bs_cursor_freq_khz = t;
    return VX_FE_OK;
}

// Inserts below record c. The store shifts the records above the carrier, so the cursor is found again
// by the frequency of the record it was on.
int insert_below(vx_fe_qz7k_handle* h, vx_fe_bs_info* info, std::uint32_t c, std::uint32_t freq, std::uint32_t rate,
                 std::uint8_t pass)
{
    if (c > 0)
        h->bs_cursor = static_cast<std::uint16_t>(--c);
    const std::uint32_t t = info->tp_list[c].freq_khz;
    if (const int r = store(h, info, freq, rate, pass))
        return r;
    if (!bs::abort_requested(h)) {
        const vx_fe_bs_tp* list = info->tp_list;
        const vx_fe_bs_tp* at =
            std::find_if(list, list + h->bs_tp_count, [&](const vx_fe_bs_tp& e) { return e.freq_khz == t; });
        if (at != list + h->bs_tp_count)
            h->bs_cursor = static_cast<std::uint16_t>(at - list);
    }
    h->bs_cursor_freq_khz = t;
    return VX_FE_OK;
}

// A later pass walks the list (in frequency order) upward from the cursor, where the previous carrier
// of the same report was placed, skipping the candidates this pass has added.
int merge(vx_fe_qz7k_handle* h, vx_fe_bs_info* info, std::uint32_t freq, std::uint32_t rate, std::uint8_t pass)
{
    std::uint32_t c = h->bs_cursor;
    if (h->bs_tp_count == 0)
        return append_at_cursor(h, info, c, freq, rate, pass);
    const vx_fe_bs_tp* list = info->tp_list;
    if (bs::abort_requested(h)) {
        h->bs_cursor_freq_khz = list[c].freq_khz;
        return VX_FE_OK;
    }
    const MergeTolerance& tol = merge_tolerance(rate);
    for (;;) {
        const vx_fe_bs_tp& e = list[c];
        if (e.freq_khz - e.sym_rate_ksps / 2u >= freq + rate / 2)
            return insert_below(h, info, c, freq, rate, pass);
        if (same_carrier(e, freq, rate, tol)) {
            h->bs_cursor_freq_khz = e.freq_khz;
            return VX_FE_OK;
        }
        std::uint32_t next = c + 1;
        while (next < h->bs_tp_count && list[next].mode == VX_FE_MODE_AUTO)
            ++next;
        if (next >= h->bs_tp_count) {
            h->bs_cursor_end = 1;
            return append_at_cursor(h, info, c, freq, rate, pass);
        }
        h->bs_cursor = static_cast<std::uint16_t>(next);
        if (h->bs_cursor_end == 1) {
            h->bs_cursor = static_cast<std::uint16_t>(c);
            return append_at_cursor(h, info, c, freq, rate, pass);
        }
        c = next;
    }
}

// Reg 0x0d bit 0, read every 50 ms up to ten times. Ready on the tenth read still counts as never
// ready, and an abort skips to the request. True: go on with the request.
bool wait_search_ready(vx_fe_qz7k_handle* h)
{
    for (int read = 1;; ++read) {
        const std::uint8_t status = dmd_read(h, bs::k_status);
        delay(h, k_ready_wait_ms);
        if (status & bs::k_status_search_ready)
            return read != k_ready_reads;
        if (read == k_ready_reads)
            return false;
        if (bs::abort_requested(h))
            return true;
    }
}

// Asks for the report and waits while reg 0x9a's busy bit shows. True: the report is ready.
bool request_report(vx_fe_qz7k_handle* h)
{
    dmd_write(h, bs::k_report, bs::k_report_request_count);
    for (int read = 1;; ++read) {
        const std::uint8_t state = dmd_read(h, bs::k_report);
        delay(h, k_busy_wait_ms);
        if ((state & bs::k_report_busy) == 0)
            return true;
        if (read == k_busy_reads || bs::abort_requested(h))
            return false;
    }
}

}  // namespace

// The chip's count is read even when the waits gave up: it then tells what the search found so far.
int _vx_fe_dmd_qz7k_bs_process_scanned_TP(vx_fe_qz7k_handle* h, vx_fe_bs_info* info, std::uint32_t freq_khz,
                                          std::uint8_t pass)
{
    for (bool retried = false;; retried = true) {
        if (!wait_search_ready(h) || request_report(h) || retried)
            break;
        // A search stuck on the carrier offset: the offset is moved and the wait starts again, once.
        dmd_write(h, dmd::k_offset_high, 0x00);
        dmd_write(h, dmd::k_offset_low, 0x70);
    }
    const std::uint32_t count = dmd_read(h, bs::k_report) & bs::k_report_count_mask;
    h->bs_cursor = 0;
    h->bs_cursor_end = 0;
    for (std::uint32_t i = 0; i < count && !bs::abort_requested(h); ++i)
        _vx_fe_dmd_qz7k_bs_compare_deal_TP(h, info, freq_khz, pass);
    return VX_FE_OK;
}

int _vx_fe_dmd_qz7k_bs_compare_deal_TP(vx_fe_qz7k_handle* h, vx_fe_bs_info* info, std::uint32_t freq_khz,
                                       std::uint8_t pass)
{
    dmd_write(h, bs::k_report, bs::k_report_request_carrier);
    std::array<std::uint8_t, 4> b{};
    for (std::uint8_t& byte : b)
        byte = dmd_read(h, bs::k_report_data);

    const std::uint32_t mclk = h->mclk_khz;
    const std::int32_t offset = signed_word(static_cast<std::uint32_t>((b[1] & 0x03) << 8 | b[0]));
    const auto freq = static_cast<std::uint32_t>(std::int64_t{mclk / bs::k_word_unit_divisor} * offset + freq_khz);
    if (freq < k_lowest_carrier_khz)
        return VX_FE_OK;

    const std::uint32_t rate_word = static_cast<std::uint32_t>((b[3] & 0x03) << 8 | b[2]);
    const auto rate = static_cast<std::int32_t>(std::uint64_t{rate_word} * mclk / bs::k_word_unit_divisor);
    if (rate < k_min_rate_ksps || rate > k_max_rate_ksps)
        return VX_FE_OK;
    const std::optional<std::int32_t> kept = stored_rate(rate, pass, h->bs_pass_count);
    if (!kept)
        return VX_FE_OK;

    const auto stored = static_cast<std::uint32_t>(*kept);
    if (pass == 0 || h->bs_pass_count == 1)
        return store(h, info, freq, stored, pass);
    return merge(h, info, freq, stored, pass);
}

// bs_tp_count already counts the new record. Records 0 .. n - 1 lie within the caller's list, as n is
// at least 1 and at most the capacity here.
int _vx_fe_dmd_qz7k_bs_save_scanned_TP(vx_fe_qz7k_handle* h, vx_fe_bs_info* info, std::uint32_t freq_khz,
                                       std::uint32_t sym_rate_ksps, std::uint8_t pass)
{
    const std::uint32_t n = h->bs_tp_count;
    if (n == 0)
        return VX_FE_ERR_NO_MEMORY;  // nothing was counted for the record: there is no room for it
    if (n > info->tp_capacity) {
        --h->bs_tp_count;
        return VX_FE_ERR_NO_MEMORY;
    }
    vx_fe_bs_tp* list = info->tp_list;
    const vx_fe_bs_tp fresh = {freq_khz, static_cast<std::uint16_t>(sym_rate_ksps), VX_FE_MODE_AUTO, 0};
    if (h->spectrum_invert == 0 && (pass == 0 || h->bs_pass_count == 1)) {
        list[n - 1] = fresh;
        return VX_FE_OK;
    }
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
        vx_fe_bs_tp& e = list[i];
        // Through a single-cable router the same transponder shows again a little off; the sighting
        // refreshes the record instead, and gives a failed one a second chance when it looks wider.
        if (h->unicable_enabled == 1 && std::llabs(std::int64_t{freq_khz} - e.freq_khz) <= 999 &&
            std::llabs(std::int64_t{sym_rate_ksps} - e.sym_rate_ksps) <= 999) {
            --h->bs_tp_count;
            if (e.mode == VX_FE_MODE_AUTO) {
                e.freq_khz = freq_khz;
                if (sym_rate_ksps > e.sym_rate_ksps)
                    e.sym_rate_ksps = static_cast<std::uint16_t>(sym_rate_ksps);
            } else if (e.mode == VX_FE_BS_TP_FAILED && sym_rate_ksps > e.sym_rate_ksps) {
                e.freq_khz = freq_khz;
                e.sym_rate_ksps = static_cast<std::uint16_t>(sym_rate_ksps);
                e.mode = VX_FE_MODE_AUTO;
            }
            return VX_FE_OK;
        }
        if (e.freq_khz >= freq_khz) {
            std::copy_backward(list + i, list + n - 1, list + n);
            list[i] = fresh;
            return VX_FE_OK;
        }
    }
    list[n - 1] = fresh;
    return VX_FE_OK;
}

// Moves the failed records among the leading ones below limit_khz behind the others, keeping the order
// of the others. Each record that is not failed trades places with the first of the run of failed
// records before it.
int _vx_fe_dmd_qz7k_bs_remove_unlocked_TP(vx_fe_qz7k_handle* h, vx_fe_bs_info* info, std::uint32_t limit_khz)
{
    vx_fe_bs_tp* list = info->tp_list;
    const std::uint32_t n = h->bs_tp_count;
    std::uint32_t k = 0;
    while (k < n && list[k].freq_khz < limit_khz)
        ++k;
    std::uint32_t j = 0;
    while (j < k && list[j].mode != VX_FE_BS_TP_FAILED)
        ++j;
    std::uint32_t run = 0;
    for (; j < k; ++j) {
        if (list[j].mode == VX_FE_BS_TP_FAILED) {
            ++run;
            continue;
        }
        const vx_fe_bs_tp failed = list[j - run];
        list[j - run] = list[j];
        list[j] = {failed.freq_khz, failed.sym_rate_ksps, VX_FE_BS_TP_FAILED, 0};
    }
    return VX_FE_OK;
}
