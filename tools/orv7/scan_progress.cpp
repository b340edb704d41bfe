#include "tools/orv7/scan_progress.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "tools/orv7/scan_report.h"

namespace orv7::tool {

namespace {

constexpr std::chrono::seconds k_line_every{10};

std::string mhz(double khz)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", khz / 1000.0);
    return buf;
}

// "1 min 10 s", "40 s"
std::string duration_words(double s)
{
    const auto whole = static_cast<long>(s + 0.5);
    if (whole >= 60)
        return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
    return std::to_string(whole) + " s";
}

}  // namespace

ScanProgressView::ScanProgressView(Style style, std::FILE* out, std::size_t devices, std::size_t quarters,
                                   kernel::Clock* clock, unsigned width)
    : style_(style), out_(out), clock_(clock != nullptr ? clock : &kernel::clock()), start_(clock_->now()),
      quarters_(std::max<std::size_t>(quarters, 1)), width_(width), devices_(devices)
{
}

std::string ScanProgressView::elapsed() const
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", std::chrono::duration<double>(clock_->now() - start_).count());
    return buf;
}

// "12 %, about 1 min 10 s left": the quarters done and the running ones' sweeps, against all quarters.
std::string ScanProgressView::share_and_time_left() const
{
    double done = static_cast<double>(quarters_done_);
    for (const Device& d : devices_)
        if (d.busy)
            done += d.done;
    const double share = std::clamp(done / static_cast<double>(quarters_), 0.0, 1.0);
    std::string text = std::to_string(static_cast<int>(share * 100)) + " %";
    const double taken = std::chrono::duration<double>(clock_->now() - start_).count();
    if (share >= 0.02 && share < 1.0)
        text += ", about " + duration_words(taken * (1.0 - share) / share) + " left";
    return text;
}

unsigned ScanProgressView::found_locked() const
{
    unsigned n = found_;
    for (const Device& d : devices_)
        n += d.verified;
    return n;
}

void ScanProgressView::show_locked()
{
    std::string line;
    for (const Device& d : devices_)
        if (!d.text.empty())
            line += (line.empty() ? "" : " | ") + d.text;
    line += ", found " + std::to_string(found_locked()) + ", " + share_and_time_left() + ", " + elapsed();
    if (width_ > 1 && line.size() > width_ - 1)
        line.resize(width_ - 1);  // the last column left free, so that no terminal wraps the line
    std::fprintf(out_, "\r%s\033[K", line.c_str());
    std::fflush(out_);
    line_open_ = true;
}

void ScanProgressView::line_locked(const std::string& text)
{
    if (line_open_) {
        std::fputc('\n', out_);
        line_open_ = false;
    }
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
}

void ScanProgressView::started(std::size_t device, const host::ScanQuarter& q, std::size_t index)
{
    if (style_ == Style::quiet)
        return;
    std::lock_guard lock(mutex_);
    Device& d = devices_[device];
    const std::string name =
        quarter_name(q) + " (" + std::to_string(index + 1) + " of " + std::to_string(quarters_) + ")";
    d.text = name + " starting";
    d.verified = 0;
    d.done = 0;
    d.busy = true;
    d.last_line = clock_->now();
    if (style_ == Style::live)
        show_locked();
    else
        line_locked(name + ": scanning RF " + mhz(q.rf_min_khz) + " to " + mhz(q.rf_max_khz) + " MHz (IF " +
                    std::to_string(q.range.if_min_mhz) + " to " + std::to_string(q.range.if_max_mhz) + " MHz), " +
                    elapsed());
}

void ScanProgressView::polled(std::size_t device, const host::ScanQuarter& q, const host::ScanPoll& poll)
{
    if (style_ == Style::quiet)
        return;
    std::lock_guard lock(mutex_);
    Device& d = devices_[device];
    d.text = quarter_name(q);
    if (const auto& p = poll.progress) {
        // Before the sweep's first step the position is 0.
        if (p->position_khz != 0)
            d.text += " at " + mhz(host::quarter_rf_khz(q, p->position_khz)) + " MHz";
        d.text += " pass " + std::to_string(p->pass + 1) + ", " + std::to_string(p->candidates) + " candidates";
        d.verified = p->verified;
        const double span =
            q.range.if_max_mhz > q.range.if_min_mhz ? (q.range.if_max_mhz - q.range.if_min_mhz) * 1000.0 : 1.0;
        const double in_pass =
            p->position_khz == 0 ? 0.0 : std::clamp((p->position_khz - q.range.if_min_mhz * 1000.0) / span, 0.0, 1.0);
        d.done = std::clamp((p->pass + in_pass) / host::k_scan_passes, 0.0, 1.0);
    }
    const kernel::TimePoint now = clock_->now();
    if (style_ == Style::live) {
        show_locked();
    } else if (now - d.last_line >= k_line_every) {
        d.last_line = now;
        line_locked(d.text + ", found " + std::to_string(found_locked()) + ", " + share_and_time_left() + ", " +
                    elapsed());
    }
}

void ScanProgressView::measuring(std::size_t device, const host::ScanQuarter& q, std::size_t done, std::size_t total)
{
    if (style_ == Style::quiet)
        return;
    std::lock_guard lock(mutex_);
    Device& d = devices_[device];
    d.done = 1.0;
    d.text = quarter_name(q) + " measuring " + std::to_string(done + 1) + " of " + std::to_string(total);
    if (style_ == Style::live)
        show_locked();
    else if (done == 0)
        line_locked(quarter_name(q) + ": measuring C/N and signal of " + std::to_string(total) +
                    (total == 1 ? " transponder" : " transponders") + " (a tune each), " + elapsed());
}

void ScanProgressView::finished(std::size_t device, const host::ScanQuarter& q, std::size_t found,
                                const std::string& error)
{
    if (style_ == Style::quiet)
        return;
    std::lock_guard lock(mutex_);
    Device& d = devices_[device];
    found_ += static_cast<unsigned>(found);
    ++quarters_done_;
    d.verified = 0;
    d.busy = false;
    d.text = quarter_name(q) + (error.empty() ? " done" : " failed");
    if (style_ == Style::live && error.empty()) {
        show_locked();
        return;
    }
    if (error.empty())
        line_locked(quarter_name(q) + ": " + std::to_string(found) + " found, " + elapsed());
    else
        line_locked(quarter_name(q) + ": not scanned: " + error);
}

void ScanProgressView::totals(const ScanReport& report)
{
    if (style_ == Style::quiet)
        return;
    std::map<std::size_t, std::size_t> by_quarter;
    for (const FoundTransponder& t : report.found)
        ++by_quarter[t.quarter];
    std::string text = std::to_string(report.found.size()) + " found:";
    for (std::size_t i = 0; i < report.quarters.size(); ++i)
        if (report.quarters[i].scanned)
            text += (text.back() == ':' ? " " : ", ") + quarter_name(report.quarters[i].quarter) + " " +
                    std::to_string(by_quarter[i]);
    std::lock_guard lock(mutex_);
    line_locked(text + ", " + elapsed());
}

void ScanProgressView::close()
{
    std::lock_guard lock(mutex_);
    if (line_open_)
        std::fputc('\n', out_);
    line_open_ = false;
}

}  // namespace orv7::tool
