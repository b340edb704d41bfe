#include "tools/orv7/scan_run.h"

#include <thread>

#include "host/scan/sec_sequence.h"
#include "kernel/clock.h"
#include "tools/orv7/words.h"

namespace orv7::tool {

namespace {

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

struct Worker {
    const ScanDevice& device;
    std::size_t index;
    const std::vector<host::ScanQuarter>& quarters;
    const ScanRunOptions& options;
    ScanProgressView& view;
    const std::atomic<bool>& stop;
    std::atomic<std::size_t>& next;
    std::vector<QuarterResult>& results;  // each slot written by the device that scans that quarter
    std::vector<FoundTransponder> found;
    bool stopped = false;

    void run()
    {
        for (std::size_t i = next++; i < quarters.size() && !stop.load(); i = next++)
            scan(i);
    }

    void scan(std::size_t i)
    {
        const host::ScanQuarter& q = quarters[i];
        QuarterResult& result = results[i];
        view.started(index, q);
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
        std::size_t n = 0;
        for (const host::ScanEntry& e : outcome.entries) {
            const std::uint32_t rf = host::quarter_rf_khz(q, e.frequency_khz);
            if (!host::quarter_holds(q, rf) || e.symbol_rate < options.sr_min || e.symbol_rate > options.sr_max)
                continue;
            FoundTransponder t{i, rf, e, {}, device.frontend != nullptr};
            if (t.measured && !stop.load())
                t.reading = measure(*device.frontend, e, options.lock_timeout);
            found.push_back(t);
            ++n;
        }
        view.finished(index, q, n, "");
    }
};

}  // namespace

ScanReport scan_quarters(const std::vector<ScanDevice>& devices, const std::vector<host::ScanQuarter>& quarters,
                         const ScanRunOptions& options, ScanProgressView& view, const std::atomic<bool>& stop)
{
    ScanReport report;
    std::vector<QuarterResult> results(quarters.size());
    std::atomic<std::size_t> next{0};
    std::vector<Worker> workers;
    workers.reserve(devices.size());
    for (std::size_t d = 0; d < devices.size(); ++d)
        workers.push_back({devices[d], d, quarters, options, view, stop, next, results, {}});

    if (workers.size() == 1 && !options.files_of_another_process) {
        workers[0].run();
    } else {
        // The device threads take part in virtual time; this one waits through the clock until all
        // have ended, and joins them only then.
        kernel::Clock& clock = options.clock != nullptr ? *options.clock : kernel::clock();
        std::size_t ended = 0;
        std::vector<std::thread> threads;
        for (Worker& w : workers)
            threads.push_back(clock.spawn([&w, &clock, &ended] {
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
    for (Worker& w : workers) {
        report.found.insert(report.found.end(), w.found.begin(), w.found.end());
        report.stopped = report.stopped || w.stopped;
    }
    report.stopped = report.stopped || stop.load();
    return report;
}

}  // namespace orv7::tool
