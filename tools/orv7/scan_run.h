// A dish scan over one or more frontends: each frontend takes the next quarter not yet scanned, puts it
// on the cable through the equipment sequence, scans its IF range through its control files, and takes
// the C/N and strength of every transponder found from bs_quality (what the adapter measured when it
// locked it), tuning it once more only where bs_quality has nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/bus/board.h"
#include "host/dvbcore/frontend.h"
#include "host/scan/scan_client.h"
#include "host/scan/scan_plan.h"
#include "kernel/clock.h"
#include "tools/orv7/scan_progress.h"
#include "tools/orv7/scan_report.h"

namespace orv7::tool {

// One frontend of the scan: the device for tuning and the equipment, and its blind-scan control files.
// Without a frontend (files another process serves) the equipment is that process's: the quarter is
// scanned as it stands on the cable, and what is found is not tuned again: C/N and strength are what
// bs_quality shows, or unknown.
struct ScanDevice {
    host::Frontend* frontend = nullptr;
    host::ScanFiles files;
    int clock_domain = 0;  // the board's (host::Board::clock_domain), for the device's worker; 0: none
};

// The lowest symbol rate a blind scan finds: the chip library takes a carrier whose rate the chip
// estimates at 2001 kSym/s or more, and the estimate runs about 400 kSym/s high (chip/blindscan_list.cpp).
inline constexpr std::uint32_t k_scan_sr_floor_ksps = 1600;

struct ScanRunOptions {
    std::uint32_t sr_min =
        k_scan_sr_floor_ksps * 1000;  // Sym/s: results outside are left out (the files take whole MSym/s)
    std::uint32_t sr_max = 45000000;
    std::chrono::nanoseconds lock_timeout = std::chrono::seconds(3);  // the worker allows as much
    // Tune every find again to measure it, even where bs_quality shows what the adapter measured when its
    // re-check locked (without bs_quality, or for a "-" there, a find is tuned again anyway).
    bool retune = false;
    std::chrono::milliseconds poll_interval{100};
    kernel::Clock* clock = nullptr;  // the polls' clock; none: the process clock
    // The files belong to another process, which may leave a call unanswered for as long as it likes: the
    // scan then runs in a thread of its own even on one device, so that this thread stays free to take
    // the signals and a second one ends the process at once, the thread stuck in the call included.
    bool files_of_another_process = false;
};

// Quarters are given out in order; with several devices they are scanned in parallel, each device in a
// thread of its own. `stop` (set from a signal handler) stops the scans that run, keeping what they
// found, and starts no more.
// The control files of a board's frontend (adapter number given), open while `owner` lives; the
// owner goes before the board.
struct BoundScanFiles {
    host::ScanFiles files;
    std::shared_ptr<void> owner;
};
using ScanFilesOf = std::function<BoundScanFiles(host::Board& board, int adapter)>;
// The adapter's own files of the board's frontend, in the process file system (see adapter_files).
BoundScanFiles adapter_scan_files(host::Board& board, int adapter);

ScanReport scan_quarters(const std::vector<ScanDevice>& devices, const std::vector<host::ScanQuarter>& quarters,
                         const ScanRunOptions& options, ScanProgressView& view, const std::atomic<bool>& stop);

// Each carrier once: finds of one satellite and polarisation that are one carrier (seen from two quarters,
// one of them through its margin) become the one seen from the quarter that holds its RF, and a carrier
// that no quarter holds (centred outside what was asked for) is left out. By satellite, polarisation, RF.
std::vector<FoundTransponder> keep_each_once(const std::vector<host::ScanQuarter>& quarters,
                                             std::vector<FoundTransponder> found);

// The scan command over the frontends' control files as `files_of` gives them; run_scan binds the
// adapter's own.
struct GlobalOptions;
struct ScanOptions;
int run_scan_with(const GlobalOptions& global, const ScanOptions& options, const ScanFilesOf& files_of);

}  // namespace orv7::tool
