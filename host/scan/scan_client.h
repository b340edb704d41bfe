// A blind scan of one frontend as a user-space program makes it, through the adapter's control files
// alone: a start line to bs_ctrl, bs_ctrl polled until the worker has ended, then every transponder
// read back through bs_info (an index written, its line read), then bs_quality (the C/N and strength the
// adapter measured of each) when the frontend has it. bs_progress, when the frontend has it, is read at
// each poll for the user. Works the same in process and over files served by `orv7 serve`.
//
// Other programs may use the same files: their scan cannot start while ours runs (the adapter says
// EBUSY), but one may start the moment ours ends, or stop ours, and the adapter's lines carry no mark of
// whose scan they show. So the client checks what it can, and reports a scan it cannot vouch for as an
// error rather than another's table as its own:
// - bs_progress (sweep position and pass) only moves forward during one scan: a step back is a new scan;
// - a scan that ran to its end leaves bs_progress in its last pass at or past its range's end (or the
//   band top), so a table read after one that stopped early, or after another range's scan, is not ours;
// - every entry lies within our frequency and symbol-rate ranges, as the adapter filters them;
// - bs_ctrl and bs_progress read the same after the read-back as before it.
// Not detectable: another program's scan of a range that ends where ours ends (or above the band top),
// which starts and runs to its end between two of our polls, leaves everything as ours would have: its
// table is then reported as ours. Over `orv7 serve` in virtual time a whole scan takes less than a poll
// interval, so there the window is real; on a real-time server it is a scan shorter than 100 ms, which
// the adapter never makes.
//
// Every wait is bounded (ScanWaits), and the table's count by its size: files that answer as no adapter
// does (bs_ctrl "running" for ever, a count of 2147483647) end the scan with an error.
#pragma once

#include <linux/dvb/frontend.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/orv7_bs_limits.h"
#include "host/scan/control_file.h"

namespace orv7::kernel {
class Clock;
}

namespace orv7::host {

// The control files of one frontend; bs_progress and bs_quality may be missing.
struct ScanFiles {
    ControlFile* ctrl = nullptr;
    ControlFile* info = nullptr;
    ControlFile* progress = nullptr;
    ControlFile* quality = nullptr;
};

// What bs_ctrl accepts for a start (the adapter's limits): an IF range in MHz and a symbol-rate range in
// MSym/s; and the entries of the table the adapter keeps the transponders of one scan in.
inline constexpr std::uint32_t k_scan_if_min_mhz = ORV7_BS_FREQ_MIN_MHZ;
inline constexpr std::uint32_t k_scan_if_max_mhz = ORV7_BS_FREQ_MAX_MHZ;
inline constexpr std::uint32_t k_scan_sr_min_msps = ORV7_BS_SR_MIN_MSPS;
inline constexpr std::uint32_t k_scan_sr_max_msps = ORV7_BS_SR_MAX_MSPS;
inline constexpr int k_scan_table_entries = ORV7_BS_MAX_RESULTS;

struct ScanRange {
    std::uint32_t if_min_mhz = k_scan_if_min_mhz;
    std::uint32_t if_max_mhz = k_scan_if_max_mhz;
    std::uint32_t sr_min_msps = k_scan_sr_min_msps;
    std::uint32_t sr_max_msps = k_scan_sr_max_msps;
};
// The adapter's worker sweeps the range twice; bs_progress counts the passes from 0.
inline constexpr unsigned k_scan_passes = 2;
// The sweep's last look; a complete pass ends at the range's end or here, whichever is lower.
inline constexpr std::uint32_t k_scan_band_top_khz = 2149000;

// How long the client waits, on its clock. The longest scan the adapter can make (a thousand
// candidates, each verified and then locked again for up to 3 s) takes a little over an hour; a
// bs_ctrl that says "running" for longer is not the adapter's. A stop request returns once the worker
// has ended, after which bs_ctrl says idle at once.
struct ScanWaits {
    std::chrono::milliseconds poll_interval{100};
    std::chrono::seconds longest_scan{2 * 3600};
    std::chrono::seconds after_stop{10};
};

// One transponder as bs_info shows it: IF in kHz, symbol rate in Sym/s, the Linux enumerations.
struct ScanEntry {
    std::uint32_t frequency_khz = 0;
    std::uint32_t symbol_rate = 0;
    fe_delivery_system delivery_system = SYS_UNDEFINED;
    fe_spectral_inversion inversion = INVERSION_AUTO;
    fe_pilot pilot = PILOT_AUTO;
    fe_code_rate fec = FEC_AUTO;
    fe_modulation modulation = QPSK;
    fe_rolloff rolloff = ROLLOFF_AUTO;
    friend bool operator==(const ScanEntry&, const ScanEntry&) = default;
};

// A result's reception as the adapter's re-check measured it once locked (bs_quality's line "index
// cnr_mdb strength", "-" for what it could not measure): C/N in 0.001 dB, strength 0..65535.
struct ScanQuality {
    std::optional<std::int32_t> cnr_mdb;
    std::optional<std::uint32_t> strength;
    friend bool operator==(const ScanQuality&, const ScanQuality&) = default;
};

// bs_ctrl's line: "running count status ".
struct ScanState {
    bool running = false;
    int result_count = 0;
    int status = 0;
};

// bs_progress's line "position_khz pass candidates verified": the sweep's tuner position (IF), the
// pass (0 first), the carriers in the candidate list and those verified as transponders so far.
struct ScanProgress {
    std::uint32_t position_khz = 0;
    unsigned pass = 0;
    unsigned candidates = 0;
    unsigned verified = 0;
};

std::optional<ScanState> parse_scan_state(std::string_view line);
// bs_info's line "index frequency symbol_rate delsys inversion pilot fec modulation rolloff ".
std::optional<std::pair<int, ScanEntry>> parse_scan_entry(std::string_view line);
std::optional<ScanProgress> parse_scan_progress(std::string_view line);
// bs_quality's text: the quality of result i at [i] for each line that parses, unmeasured elsewhere.
std::vector<ScanQuality> parse_scan_quality(std::string_view text, std::size_t results);

// What the client saw at one poll.
struct ScanPoll {
    std::chrono::nanoseconds elapsed{0};   // since the start, on the process clock
    std::optional<ScanProgress> progress;  // none when the frontend has no bs_progress
};

struct ScanOutcome {
    int error = 0;                     // 0, or the negative errno that kept the scan from being made or read back
    std::string what;                  // the step that failed, in words, with error
    std::vector<ScanEntry> entries;    // in the order the adapter stored them
    std::vector<ScanQuality> quality;  // beside entries, index for index (all unmeasured without bs_quality)
    bool stopped = false;              // a stop was asked for: the entries are those found until then
    bool table_full = false;           // the table filled and the range above was scanned again
};

class ScanClient {
public:
    // The polls wait on `clock`, or on the process clock when none is given. A client of files another
    // process serves waits on the real clock: the scan runs in that process's time, not in this one's.
    explicit ScanClient(ScanFiles files, std::chrono::milliseconds poll_interval = std::chrono::milliseconds(100),
                        kernel::Clock* clock = nullptr);
    ScanClient(ScanFiles files, ScanWaits waits, kernel::Clock* clock = nullptr);

    // Starts a scan, polls it until the worker has ended (calling on_poll at every poll) and reads
    // every transponder back. When the table comes back full, the range above the highest transponder
    // is scanned again, so no transponder is lost to the table's size. A busy frontend (another scan
    // runs) is an error, and so is a table that cannot be this scan's (-EBUSY, see above) or files that
    // answer as no adapter does (-EPROTO, -ETIMEDOUT); a start interrupted by a signal is repeated
    // unless a stop was asked for.
    ScanOutcome run(const ScanRange& range, const std::function<void(const ScanPoll&)>& on_poll = {});

    // Asks a run in another thread to stop: it stops the worker, which publishes what it has found.
    void request_stop() { stop_.store(true); }
    bool stop_requested() const { return stop_.load(); }

    // The single steps, each 0 or a negative errno.
    int start(const ScanRange& range);
    int stop();
    int read_state(ScanState* state);
    int read_entry(int index, ScanEntry* entry);
    std::string read_progress();

private:
    int scan_once(const ScanRange& range, const std::function<void(const ScanPoll&)>& on_poll, ScanOutcome& out);

    // What bs_progress says now; none when the frontend has none or its line does not parse.
    std::optional<ScanProgress> progress();

    ScanFiles files_;
    ScanWaits waits_;
    kernel::Clock* clock_;
    std::atomic<bool> stop_{false};
};

// "1 950 2150 1 45\n": a start line for bs_ctrl.
std::string scan_start_line(const ScanRange& range);

}  // namespace orv7::host
