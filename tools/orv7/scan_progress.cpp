/*
 * Turns the scan workers' started, polled and finished calls into progress on `out`, under one
 * mutex because devices report from their own threads. Each device keeps its own text, a count of
 * verified candidates in its running quarter, and the time of its last plain line. The live style
 * rewrites one carriage-returned line that joins every device's text. The lines style prints a
 * line per start and end, and at most one per device every ten seconds in between. close() ends an
 * open live line once the scan is over.
 */
#include "tools/orv7/scan_progress.h"

#include <chrono>

#include "tools/orv7/scan_report.h"

namespace orv7::tool {

namespace {

// Lines style: the shortest time between two poll lines of one device.
constexpr std::chrono::seconds k_line_every{10};

}  // namespace

// `devices` sizes devices_, so every device index passed later must be below it; elapsed time
// counts from here.
ScanProgressView::ScanProgressView(Style style, std::FILE* out, std::size_t devices, kernel::Clock* clock)
    : style_(style), out_(out), clock_(clock != nullptr ? *clock : kernel::clock()), start_(clock_.now()),
      devices_(devices)
{
}

std::string ScanProgressView::elapsed() const
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", std::chrono::duration<double>(clock_.now() - start_).count());
    return buf;
}

unsigned ScanProgressView::found_locked() const
{
    // Running quarters' verified candidates count as found before their quarter ends; finished()
    // zeroes a device's count as it adds the quarter's total to found_, so nothing is counted
    // twice.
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
    // \r goes back to the start of the line and ESC [K clears what a longer earlier line left
    // behind.
    std::fprintf(out_, "\r%s, found %u, %s\033[K", line.c_str(), found_locked(), elapsed().c_str());
    std::fflush(out_);
    line_open_ = true;
}

void ScanProgressView::started(std::size_t device, const host::ScanQuarter& q)
{
    if (style_ == Style::quiet)
        return;
    std::lock_guard lock(mutex_);
    Device& d = devices_[device];
    d.text = quarter_name(q) + " starting";
    d.verified = 0;
    // Starting the interval here puts the first plain poll line ten seconds after the start line.
    d.last_line = clock_.now();
    if (style_ == Style::live)
        show_locked();
    else
        std::fprintf(out_, "%s: scanning IF %u to %u MHz (RF %.0f to %.0f MHz), %s\n", quarter_name(q).c_str(),
                     q.range.if_min_mhz, q.range.if_max_mhz, q.rf_min_khz / 1000.0, q.rf_max_khz / 1000.0,
                     elapsed().c_str());
}

void ScanProgressView::polled(std::size_t device, const host::ScanQuarter& q, const host::ScanPoll& poll)
{
    if (style_ == Style::quiet)
        return;
    std::lock_guard lock(mutex_);
    Device& d = devices_[device];
    d.text = quarter_name(q);
    // A poll without progress leaves the bare quarter name and keeps the verified count as it was.
    if (const auto& p = poll.progress) {
        // Before the sweep's first step the position is 0.
        if (p->position_khz != 0)
            d.text += " at " + std::to_string(p->position_khz / 1000) + " MHz";
        // The pass counts from 1 on screen; the position above is truncated, 1234567 kHz showing
        // as 1234 MHz.
        d.text += " pass " + std::to_string(p->pass + 1) + ", " + std::to_string(p->candidates) + " candidates";
        d.verified = p->verified;
    }
    const kernel::TimePoint now = clock_.now();
    if (style_ == Style::live) {
        show_locked();
    } else if (now - d.last_line >= k_line_every) {
        d.last_line = now;
        std::fprintf(out_, "%s, found %u, %s\n", d.text.c_str(), found_locked(), elapsed().c_str());
    }
}

void ScanProgressView::finished(std::size_t device, const host::ScanQuarter& q, std::size_t found,
                                const std::string& error)
{
    if (style_ == Style::quiet)
        return;
    std::lock_guard lock(mutex_);
    Device& d = devices_[device];
    found_ += static_cast<unsigned>(found);
    d.verified = 0;
    d.text = quarter_name(q) + (error.empty() ? " done" : " failed");
    // A failure is written as a plain line even in live style, so it stays on screen.
    if (style_ == Style::live && error.empty()) {
        show_locked();
        return;
    }
    // Only show_locked opens a line, so this newline is written only in live style.
    if (line_open_) {
        std::fputc('\n', out_);
        line_open_ = false;
    }
    if (error.empty())
        std::fprintf(out_, "%s: %zu found, %s\n", quarter_name(q).c_str(), found, elapsed().c_str());
    else
        std::fprintf(out_, "%s: not scanned: %s\n", quarter_name(q).c_str(), error.c_str());
    std::fflush(out_);
}

void ScanProgressView::close()
{
    std::lock_guard lock(mutex_);
    if (line_open_)
        std::fputc('\n', out_);
    line_open_ = false;
}

}  // namespace orv7::tool
