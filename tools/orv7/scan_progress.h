// What a user waiting for a dish scan sees on stderr: on a terminal one live line, cut to the terminal's
// width (each frontend's quarter, its sweep position as RF in MHz, the candidates; the transponders found
// so far, the share of the whole scan done, the time left and the time taken), otherwise plain lines as
// quarters start and end and every ten seconds in between; nothing when quiet. After the sweep a
// quarter's finds that bs_quality has no figures for are measured (a tune each), which shows as a phase
// of its own. Once all is scanned, the count of each quarter as the table shows them. Frontends scanning
// in parallel report from their own threads. Times are on the clock given: the process clock (virtual
// time on the simulator), or the real clock for files another process serves.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "host/scan/scan_client.h"
#include "host/scan/scan_plan.h"
#include "kernel/clock.h"

namespace orv7::tool {

struct ScanReport;

class ScanProgressView {
public:
    enum class Style { live, lines, quiet };

    // `quarters`: how many the scan has; `width`: the live line's width in columns (0: not cut).
    ScanProgressView(Style style, std::FILE* out, std::size_t devices, std::size_t quarters = 1,
                     kernel::Clock* clock = nullptr, unsigned width = 0);

    // Quarter `index` (0 first) of the scan starts on the device.
    void started(std::size_t device, const host::ScanQuarter& q, std::size_t index = 0);
    void polled(std::size_t device, const host::ScanQuarter& q, const host::ScanPoll& poll);
    // The sweep is over; `done` of the `total` finds that need a tune are measured.
    void measuring(std::size_t device, const host::ScanQuarter& q, std::size_t done, std::size_t total);
    // `found`: the transponders the quarter holds; `error`: why it could not be scanned, or empty.
    void finished(std::size_t device, const host::ScanQuarter& q, std::size_t found, const std::string& error);
    // Each quarter's count as the table has them (a carrier two quarters saw counts once, for its own).
    void totals(const ScanReport& report);
    // Ends the live line, so that what follows starts on a line of its own.
    void close();

private:
    struct Device {
        std::string text;  // the device's part of the live line
        unsigned verified = 0;
        double done = 0;  // the share of its quarter's sweep done, 0 to 1
        bool busy = false;
        kernel::TimePoint last_line{0};
    };
    std::string elapsed() const;
    std::string share_and_time_left() const;
    unsigned found_locked() const;
    void show_locked();
    void line_locked(const std::string& text);

    Style style_;
    std::FILE* out_;
    kernel::Clock* clock_;
    kernel::TimePoint start_;
    std::size_t quarters_;
    unsigned width_;
    std::mutex mutex_;  // held only while a line is made and written, never across a wait
    std::vector<Device> devices_;
    unsigned found_ = 0;             // in finished quarters
    std::size_t quarters_done_ = 0;  // finished, scanned or not
    bool line_open_ = false;
};

}  // namespace orv7::tool
