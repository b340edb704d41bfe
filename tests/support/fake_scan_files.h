// A frontend's blind-scan control files as the adapter answers them (bs_ctrl, bs_info, bs_progress and,
// when given, bs_quality),
// over a scripted set of transponders instead of a chip: a start takes the sweep's time on the process
// clock, the frontend is busy meanwhile, a stop publishes what lies below the sweep's position, the
// results pass the range and symbol-rate filter and fill at most the 200-entry table; bs_progress shows
// the sweep in two passes and stays where the scan ended. Other programs' scans and stops can be made
// to come in between. For tests of the programs that drive a scan through the files.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/scan/control_file.h"
#include "host/scan/scan_client.h"
#include "kernel/clock.h"

namespace orv7::test {

class FakeScanFiles {
public:
    FakeScanFiles();
    ~FakeScanFiles();

    // What a scan of the whole IF range finds, frequencies IF kHz, in the order the worker stores them.
    std::vector<host::ScanEntry> transponders;
    // bs_quality's "cnr strength" for each of them ("- -" for those beyond, and for all when none).
    std::optional<std::vector<std::string>> quality;
    // The worker's time for a sweep of 1 MHz.
    std::chrono::microseconds time_per_mhz{2000};
    // Results the next start requests give after the range check (a pending signal: -EINTR).
    std::deque<int> start_errors;
    // Every line written to bs_ctrl, in order.
    std::vector<std::string> ctrl_writes;
    // Called at every start that is accepted (the fake's frontend is scanning from then on).
    std::function<void(const host::ScanRange&)> on_start;

    // Another program starts a scan, of the whole range unless told (then a start of ours is refused as
    // busy).
    void start_foreign_scan(const host::ScanRange& range = {});
    // Another program starts a scan of `range` the moment the running one ends, which takes `duration`.
    void start_foreign_scan_when_this_ends(const host::ScanRange& range, std::chrono::microseconds duration);
    // Another program stops the running scan.
    void stop_foreign();
    // Called at every index bs_info accepts.
    std::function<void(int index)> on_select;
    bool running();

    host::ScanFiles files();
    host::ControlFile& ctrl() { return *ctrl_; }
    host::ControlFile& info() { return *info_; }

private:
    ssize_t write_ctrl(const std::string& text);
    std::string ctrl_line();
    ssize_t write_info(const std::string& text);
    std::string info_line() const;
    std::string progress_line();
    std::string quality_text();
    std::uint32_t position_mhz() const;
    host::ScanProgress sweep_progress() const;
    void publish(std::uint32_t up_to_mhz);
    void begin(const host::ScanRange& range, std::chrono::microseconds duration);

    bool running_ = false;
    kernel::TimePoint started_{0};
    kernel::TimePoint ends_{0};
    host::ScanRange range_;
    int count_ = 0;
    int selected_ = 0;
    std::vector<host::ScanEntry> table_;
    std::vector<std::string> table_quality_;
    // As the adapter's: reset at a start, moved by the sweep (two passes), left where the scan ended.
    host::ScanProgress sweep_;
    std::optional<std::pair<host::ScanRange, std::chrono::microseconds>> next_foreign_;
    std::unique_ptr<host::ControlFile> ctrl_, info_, progress_, quality_;
};

}  // namespace orv7::test
