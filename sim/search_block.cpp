/*
 * Models the demodulator's spectrum search. plan_search takes the tuner's inputs, the threshold
 * and fine settings and the cable's carriers, and builds a SearchPlan of report words, a step word
 * and a ready time; every random error is drawn from the shared Rng at that moment. SearchBlock
 * keeps regs 0x91..0x9b in regs_ and replans when the mode enters search, when a restart event
 * arrives while a search runs, and when the signal changes; it drops the plan when search mode
 * ends. Reads then answer from the plan at the access time: the ready bit, the step word split
 * over 0x95 and 0x96, and the report, read through a count request, then one 0x20 request and four
 * 0x9b reads per carrier.
 */
#include "sim/search_block.h"

#include <algorithm>
#include <cmath>

#include "sim/acquisition.h"
#include "sim/physics.h"
#include "sim/registers.h"

namespace orv7::sim {

namespace {

using Ms = std::chrono::duration<double, std::milli>;

// duration_cast truncates toward zero, so a time in fractional milliseconds loses what is below
// kernel::Duration's tick.
kernel::Duration ms(double v) { return std::chrono::duration_cast<kernel::Duration>(Ms(v)); }

// One bin is master clock / 512, e.g. 96000 / 512 = 187.5 kHz, the unit of every word the plan
// holds.
constexpr double k_bins_per_spectrum = 512.0;
constexpr double k_spectra_averaged = 1024.0;
constexpr double k_filter_transition_khz = 1000.0;
// Taken off the window's width for the default step, and off a cut hump's lower margin edge when
// it sets the step.
constexpr double k_step_guard_khz = 1000.0;
// Used twice: as the narrowest symbol rate reported (3 × 187.5 = 562.5 kSym/s at 96 MHz) and as
// the least margin around a hump.
constexpr double k_min_bins = 3.0;
constexpr double k_rate_bias_ksps = 400.0;
constexpr double k_error_bound_sigma = 2.5;
constexpr double k_agc_ms = 1.0;
constexpr double k_ms_per_bin = 0.1;
constexpr double k_fine_ms_per_carrier = 2.0;
constexpr double k_pack_ms = 1.0;
constexpr double k_pack_ms_per_carrier = 0.1;

// The power-on settings: the later passes' threshold, no fine measurement.
constexpr std::uint8_t k_threshold_reset = 0x24;

// A carrier as the search sees it, in the demodulator's baseband (kHz from the LO, mirrored when the
// band arrives inverted); a merged hump spans from its lowest -3 dB edge to its highest.
struct Hump {
    double low_khz, high_khz;  // -3 dB edges
    double excess;             // top over the noise floor, as a power ratio
    // The labels of every carrier merged into the hump, in baseband order; they are copied into
    // the report.
    std::vector<std::string> labels;
    double centre() const { return (low_khz + high_khz) / 2.0; }
    double width() const { return high_khz - low_khz; }
};

// A carrier above the threshold. centre_khz is in baseband, alpha is the roll-off as a number, and
// excess includes the averaging's fluctuation. carrier points into cable.carriers, so it is only
// used while the plan is built.
struct Seen {
    double centre_khz, sr_ksps, alpha, excess;
    const Carrier* carrier;
};

// Es/N0 of a carrier over the noise floor the search sees: the cable's noise and the tuner's.
double psd_excess(const Carrier& c)
{
    // The noise-to-signal ratios of the cable (1/cn) and of the tuner (its density over one symbol
    // rate in Hz, over the carrier's power) add, and the result is inverted back to a ratio.
    const double c_mw = db_to_ratio(c.level_dbm);
    const double tuner_noise_mw = db_to_ratio(k_tuner_noise_dbm_hz) * c.symbol_rate_ksps * 1000.0;
    return 1.0 / (1.0 / db_to_ratio(c.cn_db) + tuner_noise_mw / c_mw);
}

// Whether the spectrum between two neighbours dips by a quarter of the lower top, which the chip's edge
// detector needs to see two carriers.
bool told_apart(const Seen& a, const Seen& b)
{
    // 65 points from a's centre to b's centre, both ends included; the callers sort by centre
    // first, so b lies at or above a.
    constexpr int k_points = 64;
    // Starts above any sum of the two shapes' values, so the first sample always replaces it.
    double lowest = a.excess + b.excess;
    for (int i = 0; i <= k_points; ++i) {
        const double f = a.centre_khz + (b.centre_khz - a.centre_khz) * i / k_points;
        const double v = a.excess * raised_cosine_shape((f - a.centre_khz) / a.sr_ksps, a.alpha) +
                         b.excess * raised_cosine_shape((f - b.centre_khz) / b.sr_ksps, b.alpha);
        lowest = std::min(lowest, v);
    }
    return lowest <= 0.75 * std::min(a.excess, b.excess);
}

// The window in the demodulator's baseband: the filter less its transition, cut to the cable's passband
// around the LO. Empty (nullopt) when the LO lies outside every passband.
std::optional<std::pair<double, double>> window_of(const SearchInputs& in, const Cable& cable, double mirror)
{
    // E.g. a 27000 kHz filter gives ±26000 kHz, a 52 MHz window.
    const double half = in.filter_khz - k_filter_transition_khz;
    double low = -half, high = half;
    if (!cable.passbands.empty()) {
        // Only the first passband that holds the LO counts.
        const auto band = std::find_if(cable.passbands.begin(), cable.passbands.end(),
                                       [&](const auto& b) { return b.first <= in.lo_khz && in.lo_khz <= b.second; });
        if (band == cable.passbands.end())
            return std::nullopt;
        // Edges are turned into baseband offsets; with mirror = -1 their order flips, hence the
        // min and max below. The intersection can end up empty, which the caller checks.
        const double a = mirror * (band->first - in.lo_khz);
        const double b = mirror * (band->second - in.lo_khz);
        low = std::max(low, std::min(a, b));
        high = std::min(high, std::max(a, b));
    }
    return std::make_pair(low, high);
}

double bounded_normal(Rng& rng) { return std::clamp(rng.normal(), -k_error_bound_sigma, k_error_bound_sigma); }

}  // namespace

SearchPlan plan_search(kernel::TimePoint start, const SearchInputs& in, const SearchSettings& settings,
                       const Cable& cable, Rng& rng)
{
    SearchPlan p;
    p.start = start;
    p.inputs = in;
    p.settings = settings;
    // A factor between 0.9 and 1.1, drawn once per plan, that spreads the total time.
    auto jitter = [&rng] { return 1.0 + 0.1 * rng.uniform(-1.0, 1.0); };
    const double unit = in.master_clock_khz / k_bins_per_spectrum;
    // AGC plus the averaging: 1 + 1024 × 512 / 96000 ≈ 6.46 ms at 96 MHz.
    double t = k_agc_ms + k_spectra_averaged * k_bins_per_spectrum / in.master_clock_khz;

    // The spectrum is mirrored when exactly one of the cable's inversion and reg 0x4d bit 1 holds.
    const double mirror = (cable.mirrored != in.iq_swap) ? -1.0 : 1.0;
    const auto window = (in.tuner_awake && in.lo_khz > 0) ? window_of(in, cable, mirror) : std::nullopt;
    // A sleeping tuner, an LO of 0 or an empty window gives a plan with no reports and step word 0
    // that is ready after the AGC and averaging alone.
    if (!window || window->second <= window->first) {
        p.ready_after = ms(t * jitter());
        return p;
    }
    const auto [low, high] = *window;
    // The bin walk: 52000 / 187.5 ≈ 277 bins adds about 27.7 ms.
    t += (high - low) / unit * k_ms_per_bin;

    // What stands out of the noise, in baseband order.
    const double threshold = db_to_ratio(settings.threshold_db) - 1.0;
    std::vector<Seen> seen;
    for (const Carrier& c : cable.carriers) {
        const double centre = mirror * (c.frequency_khz - in.lo_khz);
        const double alpha = rolloff_value(c.rolloff);
        const double edge = (1.0 + alpha) * c.symbol_rate_ksps / 2.0;
        // A carrier is skipped only when its occupied band, (1 + alpha) × rate / 2 each side, lies
        // wholly outside the window. One that is partly inside still takes part and can set the
        // step.
        if (centre + edge < low || centre - edge > high || c.symbol_rate_ksps < k_min_bins * unit)
            continue;
        // The averaged spectrum's own fluctuation over the carrier's bins.
        const double bins = c.symbol_rate_ksps / unit;
        // Relative sigma is 1/sqrt(1024 × bins): 22000 kSym/s is about 117 bins, so about 0.29 %.
        // One draw is made per carrier in the window, in cable order.
        const double excess = psd_excess(c) * (1.0 + rng.normal() / std::sqrt(k_spectra_averaged * bins));
        if (excess >= threshold)
            seen.push_back({centre, c.symbol_rate_ksps, alpha, excess, &c});
    }
    std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.centre_khz < b.centre_khz; });

    std::vector<Hump> humps;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Seen& s = seen[i];
        // The -3 dB edges of a raised-cosine carrier lie at centre ± rate / 2.
        const Hump h{s.centre_khz - s.sr_ksps / 2.0, s.centre_khz + s.sr_ksps / 2.0, s.excess, {s.carrier->label}};
        // The dip is tested against the previous carrier, not the merged hump, so a chain of close
        // carriers merges into one hump however wide it grows.
        if (i > 0 && !told_apart(seen[i - 1], s)) {
            Hump& last = humps.back();
            last.low_khz = std::min(last.low_khz, h.low_khz);
            last.high_khz = std::max(last.high_khz, h.high_khz);
            last.excess = std::max(last.excess, h.excess);
            last.labels.push_back(s.carrier->label);
        } else {
            humps.push_back(h);
        }
    }

    // Which humps are seen whole, and where the next look must begin.
    double step = high - low - k_step_guard_khz;
    for (const Hump& h : humps) {
        // E.g. a 22000 kHz hump gets max(562.5, 1100) = 1100 kHz on each side.
        const double margin = std::max(k_min_bins * unit, 0.05 * h.width());
        const double from = h.low_khz - margin;
        const double to = h.high_khz + margin;
        if (from >= low && to <= high) {
            // A 32nd whole hump is treated like one cut by the edge. The break is sound because
            // humps come in baseband order, so every hump after it lies higher.
            if (p.reports.size() == k_max_search_reports) {
                step = std::min(step, from - low - k_step_guard_khz);
                break;
            }
            // E.g. a strong 22000 kHz hump with fine set: centre sigma 20 + 88 = 108 kHz, rate
            // sigma 20 + 44 = 64 kSym/s. Without fine both double. Two draws are made per report,
            // centre first.
            const double weak = std::sqrt(1.0 + 1.0 / h.excess) * (settings.fine ? 1.0 : 2.0);
            const double centre = h.centre() + (20.0 + 0.004 * h.width()) * weak * bounded_normal(rng);
            const double rate = h.width() + k_rate_bias_ksps + (20.0 + 0.002 * h.width()) * weak * bounded_normal(rng);
            SearchReport r;
            // E.g. a centre of 5000 kHz is 26.67 units, giving word 27. A rate of 22400 kSym/s is
            // 119.47 units, giving 119.
            r.offset_word = static_cast<std::int16_t>(std::clamp(std::lround(centre / unit), -512L, 511L));
            r.rate_word = static_cast<std::uint16_t>(std::clamp(std::lround(rate / unit), 0L, 1023L));
            r.labels = h.labels;
            p.reports.push_back(std::move(r));
            if (settings.fine)
                t += k_fine_ms_per_carrier;
        } else if (from >= low && from < high && to - from <= high - low - 2.0 * k_step_guard_khz) {
            // Cut by the upper edge, and narrow enough to be seen whole from a window that begins below it.
            step = std::min(step, from - low - k_step_guard_khz);
        }
    }
    // A step that came out negative reads as word 0.
    p.step_word = static_cast<std::uint16_t>(std::clamp(std::floor(step / unit), 0.0, 1023.0));
    p.ready_after = ms(t * jitter());
    return p;
}

// regs_ is indexed by reg - 0x91. 0x24 in reg 0x95 reads back as a 2.25 dB threshold, and reg 0x94
// starts at 0, so fine is clear.
SearchBlock::SearchBlock(ModelLog& log, Rng& rng) : log_(log), rng_(rng) { regs_[0x95 - 0x91] = k_threshold_reset; }

std::span<const RegDesc> SearchBlock::demod_rows()
{
    using B = SearchBlock;
    // Every row but reg 0x90 sends writes to write() and reads to read(). The lock-bits row is
    // read-only.
    static const RegDesc table[] = {
        // bit 0: the search is done (the acquisition drives the register while it runs)
        {.reg = bs::k_status, .name = "lock bits", .chip_bits = 0xff, .writable = false, .on_read = reads(&B::read)},
        {.reg = 0x90, .name = "search control"},
        {.reg = 0x91,
         .name = "search setting A",
         .chip_bits = 0xff,
         .on_write = writes(&B::write),
         .on_read = reads(&B::read)},
        {.reg = 0x92,
         .name = "search setting B",
         .chip_bits = 0xff,
         .on_write = writes(&B::write),
         .on_read = reads(&B::read)},
        {.reg = 0x93,
         .name = "search setting C",
         .chip_bits = 0xff,
         .on_write = writes(&B::write),
         .on_read = reads(&B::read)},
        {.reg = 0x94,
         .name = "search measurement",
         .chip_bits = 0xff,
         .on_write = writes(&B::write),
         .on_read = reads(&B::read)},
        {.reg = bs::k_step_high,
         .name = "search threshold and step bits 9:8",
         .chip_bits = 0xff,
         .on_write = writes(&B::write),
         .on_read = reads(&B::read)},
        {.reg = bs::k_step_low,
         .name = "search step",
         .chip_bits = 0xff,
         .on_write = writes(&B::write),
         .on_read = reads(&B::read)},
        {.reg = 0x97,
         .name = "search setting D",
         .chip_bits = 0xff,
         .on_write = writes(&B::write),
         .on_read = reads(&B::read)},
        {.reg = 0x99,
         .name = "search setting E",
         .chip_bits = 0xff,
         .on_write = writes(&B::write),
         .on_read = reads(&B::read)},
        {.reg = bs::k_report,
         .name = "search report control",
         .chip_bits = 0xff,
         .on_write = writes(&B::write),
         .on_read = reads(&B::read)},
        {.reg = bs::k_report_data,
         .name = "search report port",
         .chip_bits = 0xff,
         .on_write = writes(&B::write),
         .on_read = reads(&B::read)},
    };
    return table;
}

SearchInputs SearchBlock::inputs() const
{
    SearchInputs in;
    in.lo_khz = tuner_.lo_khz;
    // Unlike the device's search_inputs(), no lower bound is put on the filter here.
    in.filter_khz = tuner_.filter_khz();
    in.master_clock_khz = tuner_.master_clock_khz;
    in.iq_swap = mode_.iq_swap;
    in.tuner_awake = tuner_.awake;
    return in;
}

// Dereferences cable_, so signal_changed must have run before a search starts through
// mode_changed, restart or signal_changed.
void SearchBlock::start(kernel::TimePoint now) { start(now, inputs(), *cable_, rng_); }

void SearchBlock::mode_changed(const DemodMode& mode, kernel::TimePoint now)
{
    mode_ = mode;
    // A search already running keeps its plan when the mode changes within search mode.
    if (mode_.searching() && !plan_)
        start(now);
    else if (!mode_.searching() && plan_)
        stop();
}

void SearchBlock::restart(Restart, kernel::TimePoint now)
{
    // The restart reason does not matter. Only a running search is planned afresh.
    if (plan_)
        start(now);
}

// A search looks at the spectrum as it is when it starts.
void SearchBlock::signal_changed(const Cable& cable, kernel::TimePoint now)
{
    // Only the address is kept, so the Cable must outlive its use by the block.
    cable_ = &cable;
    if (plan_)
        start(now);
}

SearchSettings SearchBlock::settings() const
{
    const std::uint8_t r94 = regs_[0x94 - 0x91];
    const std::uint8_t r95 = regs_[0x95 - 0x91];
    // E.g. reg 0x95 = 0x38 gives 56 / 16 = 3.5 dB.
    return {(r95 & 0x3f) / 16.0, (r94 & 0x04) != 0};
}

void SearchBlock::start(kernel::TimePoint now, const SearchInputs& inputs, const Cable& cable, Rng& rng)
{
    plan_ = plan_search(now, inputs, settings(), cable, rng);
    // A new plan discards any count in packing and any carrier bytes left in the 0x9b port.
    packed_at_.reset();
    next_ = 0;
    bytes_left_ = 0;
}

void SearchBlock::stop()
{
    plan_.reset();
    packed_at_.reset();
    next_ = 0;
    bytes_left_ = 0;
}

bool SearchBlock::ready(kernel::TimePoint now) const { return plan_ && now - plan_->start >= plan_->ready_after; }

void SearchBlock::write(const RegDesc& r, std::uint8_t, std::uint8_t value, kernel::TimePoint now)
{
    const std::uint8_t reg = r.reg;
    switch (reg) {
    case bs::k_step_high:
        // Bits 7:6 are not kept, because reads fill them from the step word.
        regs_[reg - 0x91] = static_cast<std::uint8_t>(value & 0x3f);
        return;
    case bs::k_step_low:
        log_.add(now, "spectrum search: reg 0x96 = 0x%02x: the step word is the chip's, read-only", value);
        return;
    case bs::k_report:
        request(value, now);
        return;
    case bs::k_report_data:
        log_.add(now, "spectrum search: reg 0x9b = 0x%02x: the report port is read-only", value);
        return;
    default:
        regs_[reg - 0x91] = value;
        return;
    }
}

std::uint8_t SearchBlock::read(const RegDesc& r, kernel::TimePoint now)
{
    const std::uint8_t reg = r.reg;
    const std::uint16_t w = plan_ ? plan_->step_word : 0;
    switch (reg) {
    case bs::k_status:
        return ready(now) ? bs::k_status_search_ready : 0x00;
    case bs::k_step_high:
        // E.g. step word 272 (0x110): bit 8 goes to bit 6, so the read gives 0x40 | the threshold
        // bits.
        return static_cast<std::uint8_t>(((w >> 8) << 6) | (regs_[reg - 0x91] & 0x3f));
    case bs::k_step_low:
        return static_cast<std::uint8_t>(w & 0xff);
    case bs::k_report:
        return read_report_control(now);
    case bs::k_report_data:
        return read_carrier_byte(now);
    default:
        return regs_[reg - 0x91];
    }
}

std::uint8_t SearchBlock::read_report_control(kernel::TimePoint now)
{
    // 0 until a count is requested. After that, busy until packed_at_, then the count (at most 31,
    // within bits 4:0).
    if (!packed_at_)
        return 0x00;
    if (now < *packed_at_)
        return bs::k_report_busy;
    return static_cast<std::uint8_t>(plan_->reports.size() & bs::k_report_count_mask);
}

void SearchBlock::request(std::uint8_t value, kernel::TimePoint now)
{
    if (value != bs::k_report_request_count && value != bs::k_report_request_carrier) {
        log_.add(now, "spectrum search: reg 0x9a = 0x%02x: the report takes 0x80 (count) or 0x20 (next carrier)",
                 value);
        return;
    }
    if (!plan_) {
        log_.add(now,
                 "spectrum search: reg 0x9a = 0x%02x: no spectrum search has run (search mode, then release the hold)",
                 value);
        return;
    }
    if (packed_at_ && now < *packed_at_) {
        log_.add(now, "spectrum search: reg 0x9a = 0x%02x while the report is being packed (reg 0x9a bit 7 still set)",
                 value);
        return;
    }
    if (value == bs::k_report_request_count) {
        // Packing starts at the request or at the search's end, whichever is later. E.g. 5 reports
        // take 1 + 0.5 = 1.5 ms.
        const kernel::TimePoint done = plan_->start + plan_->ready_after;
        const double pack = k_pack_ms + k_pack_ms_per_carrier * static_cast<double>(plan_->reports.size());
        packed_at_ = std::max(now, done) + ms(pack);
        // A new count rewinds to the first carrier.
        next_ = 0;
        bytes_left_ = 0;
        return;
    }
    if (!packed_at_) {
        log_.add(now, "spectrum search: reg 0x9a = 0x20 before the count was requested (reg 0x9a = 0x80 first)");
        return;
    }
    // Only logged: the unread bytes are then overwritten.
    if (bytes_left_ != 0)
        log_.add(now, "spectrum search: reg 0x9a = 0x20 with %zu bytes of the previous carrier unread in reg 0x9b",
                 bytes_left_);
    // Past the counted carriers, four zero bytes are offered, so the reads that follow stay in
    // step.
    if (next_ >= plan_->reports.size()) {
        log_.add(now, "spectrum search: reg 0x9a = 0x20 for carrier %zu of a report of %zu", next_ + 1,
                 plan_->reports.size());
        carrier_bytes_ = {};
        bytes_left_ = 4;
        return;
    }
    const SearchReport& r = plan_->reports[next_++];
    // The two's complement word is cut to 10 bits. E.g. -27 becomes 0x3e5, sent as 0xe5 then 0x03.
    // Rate 119 is sent as 0x77 then 0x00.
    const auto offset = static_cast<std::uint16_t>(r.offset_word) & 0x3ffu;
    carrier_bytes_ = {static_cast<std::uint8_t>(offset & 0xff), static_cast<std::uint8_t>(offset >> 8),
                      static_cast<std::uint8_t>(r.rate_word & 0xff), static_cast<std::uint8_t>(r.rate_word >> 8)};
    bytes_left_ = 4;
}

std::uint8_t SearchBlock::read_carrier_byte(kernel::TimePoint now)
{
    if (bytes_left_ == 0) {
        log_.add(now, "spectrum search: read of reg 0x9b without a carrier moved there (reg 0x9a = 0x20 first)");
        return 0x00;
    }
    // bytes_left_ counts 4 down to 1, so the bytes come out in index order 0 to 3.
    return carrier_bytes_[4 - bytes_left_--];
}

}  // namespace orv7::sim
