// Starting and stopping a device's blind-scan worker, for the control files and for close and release.
// Start, stop, close and release are serialised by the record's bs_lock; whoever holds it owns
// bs_task, so a worker is stopped and joined exactly once, and one that ended on its own is joined by
// the next of them.
#pragma once

#include "adapter/orv7_common.h"

namespace orv7::adapter {

struct ScanRequest {
    std::uint32_t freq_min_mhz, freq_max_mhz;
    std::uint32_t sr_min_msps, sr_max_msps;
};

// 0 once the worker runs; -EINVAL for a request outside the tuner's limits, -EINTR with a signal
// pending, -ERESTARTSYS when interrupted while waiting, -EBUSY while a scan runs, or the error of the
// thread creation.
int start_scan(orv7_state* s, const ScanRequest& request);

// Ends a running scan (its results so far are kept) and waits for the worker; 0, or -ERESTARTSYS
// when interrupted while waiting for another start or stop.
int request_stop(orv7_state* s);

// The same, for a caller that holds bs_lock.
void stop_scan_locked(orv7_state* s);

// Removes the frontend's control files and waits for their handlers in flight (adapter/orv7_proc.cpp).
void remove_control_files(orv7_state* s);

// Results and their quality are written by the worker while the control files may read them.
void store_result(orv7_bs_result& slot, const orv7_bs_result& r);
orv7_bs_result load_result(const orv7_bs_result& slot);
void store_quality(orv7_bs_quality& slot, const orv7_bs_quality& q);
orv7_bs_quality load_quality(const orv7_bs_quality& slot);

}  // namespace orv7::adapter
