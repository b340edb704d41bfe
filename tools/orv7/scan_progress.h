// What a user waiting for a dish scan sees on stderr: on a terminal one live line (each frontend's
// quarter, its sweep position in MHz, the candidates, the transponders found so far, the elapsed
// time), otherwise plain lines as quarters start and end and every ten seconds in between; nothing
// when quiet. Frontends scanning in parallel report from their own threads.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "host/scan/scan_client.h"
#include "host/scan/scan_plan.h"
#include "kernel/clock.h"

namespace orv7::tool {

class ScanProgressView {
public:
    enum class Style { live, lines, quiet };

    // `clock`: the scan's time (the real clock for a scan in another process's files); none: the
    // process clock.
    ScanProgressView(Style style, std::FILE* out, std::size_t devices, kernel::Clock* clock = nullptr);

    void started(std::size_t device, const host::ScanQuarter& q);
    void polled(std::size_t device, const host::ScanQuarter& q, const host::ScanPoll& poll);
    // `found`: the transponders the quarter gave; `error`: why it could not be scanned, or empty.
    void finished(std::size_t device, const host::ScanQuarter& q, std::size_t found, const std::string& error);
    // Ends the live line, so that what follows starts on a line of its own.
    void close();

private:
    struct Device {
        std::string text;  // the device's part of the live line
        unsigned verified = 0;
        kernel::TimePoint last_line{0};
    };
    std::string elapsed() const;
    unsigned found_locked() const;
    void show_locked();

    Style style_;
    std::FILE* out_;
    kernel::Clock& clock_;
    kernel::TimePoint start_;
    std::mutex mutex_;  // held only while a line is made and written, never across a wait
    std::vector<Device> devices_;
    unsigned found_ = 0;  // in finished quarters
    bool line_open_ = false;
};

}  // namespace orv7::tool
