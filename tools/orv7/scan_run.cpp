#include "tools/orv7/scan_run.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <tuple>

#include "host/scan/sec_sequence.h"
#include "kernel/clock.h"
#include "tools/orv7/words.h"

namespace orv7::tool {

namespace {

// How far a find's RF may lie outside its quarter's own and still be taken as centred in it: the LNB's
// oscillator drift and the estimate's error are far below this, carriers' spacing far above.
constexpr std::uint32_t k_edge_tolerance_khz = 2000;

// Tunes the transponder as the scan reported it and reads its status once locked (or when the time is up).
Reading measure(host::Frontend& fe, const host::ScanEntry& e, std::chrono::nanoseconds timeout)
{
    std::vector<dtv_property> request = {host::property(DTV_CLEAR),
                                         host::property(DTV_DELIVERY_SYSTEM, e.delivery_system),
                                         host::property(DTV_FREQUENCY, e.frequency_khz),
                                         host::property(DTV_SYMBOL_RATE, e.symbol_rate), host::property(DTV_TUNE)};
    if (fe.set_properties(request) != 0)
        return {};
    wait_for_lock(fe, timeout);
    return read_status(fe);
}

// What the adapter's re-check measured once it had locked the transponder.
Reading reading_of(const host::ScanQuality& q)
{
    Reading r;
    r.status = static_cast<fe_status>(FE_HAS_SIGNAL | FE_HAS_CARRIER | FE_HAS_VITERBI | FE_HAS_SYNC | FE_HAS_LOCK);
    if (q.cnr_mdb)
        r.cnr_db = *q.cnr_mdb / 1000.0;
    if (q.strength)
        r.signal_pct = *q.strength * 100.0 / 65535.0;
    return r;
}

struct Worker {
    const ScanDevice& device;
    std::size_t index;
    const std::vector<host::ScanQuarter>& quarters;
    const ScanRunOptions& options;
    ScanProgressView& view;
    const std::atomic<bool>& stop;
    kernel::Clock& clock;
    std::size_t& next;                    // the next quarter to scan, taken inside the clock's notify
    std::vector<QuarterResult>& results;  // each slot written by the device that scans that quarter
    std::vector<FoundTransponder> found;
    bool stopped = false;

    void run()
    {
        // The next quarter goes to the device that is free first in the clock's time, however far
        // ahead of the others a device's thread has run.
        for (;;) {
            std::size_t i = 0;
            clock.notify([&] { i = next++; });
            if (i >= quarters.size() || stop.load())
                return;
            scan(i);
        }
    }

    void scan(std::size_t i)
    {
        const host::ScanQuarter& q = quarters[i];
        QuarterResult& result = results[i];
        view.started(index, q, i);
        if (const int r = device.frontend != nullptr ? host::apply_satellite_setting(*device.frontend, q.setting) : 0;
            r != 0) {
            result.error = "selecting the satellite failed: " + error_text(r);
            view.finished(index, q, 0, result.error);
            return;
        }
        host::ScanClient client(device.files, options.poll_interval, options.clock);
        const host::ScanOutcome outcome = client.run(q.range, [&](const host::ScanPoll& poll) {
            if (stop.load())
                client.request_stop();
            view.polled(index, q, poll);
        });
        if (outcome.error != 0) {
            result.error = outcome.what + ": " + error_text(outcome.error);
            view.finished(index, q, 0, result.error);
            return;
        }
        result.scanned = true;
        stopped = stopped || outcome.stopped;
        // What bs_quality measured; the rest is tuned again, a phase of its own for the user.
        std::vector<FoundTransponder> here;
        std::size_t to_tune = 0;
        for (std::size_t k = 0; k < outcome.entries.size(); ++k) {
            const host::ScanEntry& e = outcome.entries[k];
            const std::uint32_t rf = host::quarter_rf_khz(q, e.frequency_khz);
            // Beyond the quarter's own RF (in its margin), a find is kept when it lies close enough to
            // it that the estimate alone may have put it outside; keep_each_once decides.
            if (rf + k_edge_tolerance_khz < q.rf_min_khz || rf > q.rf_max_khz + k_edge_tolerance_khz ||
                e.symbol_rate < options.sr_min || e.symbol_rate > options.sr_max)
                continue;
            FoundTransponder t{i, rf, e, {}, false};
            const host::ScanQuality quality = k < outcome.quality.size() ? outcome.quality[k] : host::ScanQuality{};
            if ((quality.cnr_mdb || quality.strength) && !options.retune) {
                t.reading = reading_of(quality);
                t.measured = true;
            } else if (device.frontend != nullptr) {
                ++to_tune;
            }
            here.push_back(t);
        }
        std::size_t tuned = 0;
        for (FoundTransponder& t : here) {
            if (t.measured || device.frontend == nullptr || stop.load())
                continue;
            view.measuring(index, q, tuned++, to_tune);
            t.reading = measure(*device.frontend, t.entry, options.lock_timeout);
            t.measured = true;
        }
        std::size_t n = 0;
        for (const FoundTransponder& t : here) {
            n += host::quarter_holds(q, t.rf_khz) ? 1 : 0;
            found.push_back(t);
        }
        view.finished(index, q, n, "");
    }
};

}  // namespace

std::vector<FoundTransponder> keep_each_once(const std::vector<host::ScanQuarter>& quarters,
                                             std::vector<FoundTransponder> found)
{
    auto same_dish_side = [&](std::size_t a, std::size_t b) {
        return quarters[a].satellite == quarters[b].satellite && quarters[a].polarisation == quarters[b].polarisation;
    };
    auto holder = [&](const FoundTransponder& t) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < quarters.size(); ++i)
            if (same_dish_side(i, t.quarter) && host::quarter_holds(quarters[i], t.rf_khz))
                return i;
        return std::nullopt;
    };
    // A find seen from its own quarter is better than one seen from a neighbour's margin.
    auto rank = [&](const FoundTransponder& t) {
        const std::optional<std::size_t> h = holder(t);
        return !h ? 2 : *h == t.quarter ? 0 : 1;
    };
    std::stable_sort(found.begin(), found.end(), [&](const FoundTransponder& a, const FoundTransponder& b) {
        return std::tuple(quarters[a.quarter].satellite, quarters[a.quarter].polarisation, a.rf_khz) <
               std::tuple(quarters[b.quarter].satellite, quarters[b.quarter].polarisation, b.rf_khz);
    });
    std::vector<FoundTransponder> kept;
    for (std::size_t i = 0; i < found.size();) {
        // One carrier: finds of the same satellite and polarisation closer than half the narrower's rate.
        std::size_t end = i + 1;
        while (end < found.size() && same_dish_side(found[i].quarter, found[end].quarter) &&
               found[end].rf_khz - found[end - 1].rf_khz <
                   std::min(found[end].entry.symbol_rate, found[end - 1].entry.symbol_rate) / 2000)
            ++end;
        const auto best = std::min_element(found.begin() + static_cast<std::ptrdiff_t>(i),
                                           found.begin() + static_cast<std::ptrdiff_t>(end),
                                           [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
        if (rank(*best) < 2) {
            FoundTransponder t = *best;
            t.quarter = *holder(t);  // counted for the quarter that holds it, as the table shows it
            kept.push_back(t);
        }
        i = end;
    }
    return kept;
}

ScanReport scan_quarters(const std::vector<ScanDevice>& devices, const std::vector<host::ScanQuarter>& quarters,
                         const ScanRunOptions& options, ScanProgressView& view, const std::atomic<bool>& stop)
{
    ScanReport report;
    std::vector<QuarterResult> results(quarters.size());
    kernel::Clock& clock = options.clock != nullptr ? *options.clock : kernel::clock();
    std::size_t next = 0;
    std::vector<Worker> workers;
    workers.reserve(devices.size());
    for (std::size_t d = 0; d < devices.size(); ++d)
        workers.push_back({devices[d], d, quarters, options, view, stop, clock, next, results, {}});

    if (workers.size() == 1 && !options.files_of_another_process) {
        workers[0].run();
    } else {
        // The device threads take part in virtual time; this one waits through the clock until all
        // have ended, and joins them only then.
        std::size_t ended = 0;
        std::vector<std::thread> threads;
        for (Worker& w : workers)
            threads.push_back(clock.spawn([&w, &clock, &ended] {
                // A device's scan shares nothing with the others' but what the clock orders.
                const kernel::Clock::Domain domain(w.device.clock_domain);
                w.run();
                clock.notify([&] { ++ended; });
            }));
        clock.wait_until([&] { return ended == workers.size(); }, std::nullopt);
        for (std::thread& t : threads)
            t.join();
    }

    for (std::size_t i = 0; i < quarters.size(); ++i) {
        results[i].quarter = quarters[i];
        report.quarters.push_back(results[i]);
    }
    std::vector<FoundTransponder> found;
    for (Worker& w : workers) {
        found.insert(found.end(), w.found.begin(), w.found.end());
        report.stopped = report.stopped || w.stopped;
    }
    report.found = keep_each_once(quarters, std::move(found));
    report.stopped = report.stopped || stop.load();
    return report;
}

}  // namespace orv7::tool
