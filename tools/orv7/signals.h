// How a user stops the tool: Ctrl-C (SIGINT), SIGTERM and a closed terminal (SIGHUP) are one stop request
// for the process, which the commands that run receive as a flag to look at (a scan between its polls)
// and as a descriptor to poll (the FUSE server's loop). A second such signal while that stop is under
// way ends the process at once, as the signal's default action does: a clean stop that waits for the
// chip (a scan's end, a release) must never leave the user without a way out.
//
// This is the tool's only signal handling; the host's servers and clients take their stop from here.
#pragma once

#include <atomic>

namespace orv7::tool {

class StopOnSignals {
public:
    // The first scope in the process installs the handler (SIGHUP only when not ignored: under nohup it
    // stays ignored) and forgets earlier requests; scopes that
    // overlap it (a scan and a server in one process) share its request. Throws std::runtime_error when
    // the descriptor cannot be made.
    StopOnSignals();
    // The last scope gives SIGINT, SIGTERM and SIGHUP back their earlier dispositions.
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    // Set from the first signal on.
    const std::atomic<bool>& requested() const;
    // Readable from the first signal on (poll for POLLIN); never read, so it stays readable. It lives as
    // long as the process, so a handler never writes to a descriptor closed meanwhile.
    int fd() const;
};

}  // namespace orv7::tool
