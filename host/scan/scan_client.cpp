#include "host/scan/scan_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "host/dvbcore/dvb_names.h"
#include "kernel/clock.h"
#include "kernel/errno.h"

namespace orv7::host {

namespace {

// A text file of the adapter is a line of a few dozen bytes; anything longer is not one of them.
constexpr std::size_t k_max_text = 4096;
// A start that a signal keeps interrupting is given up after this many tries.
constexpr int k_start_tries = 10;
// Another reader of bs_info may choose its own index between our write and our read.
constexpr int k_entry_tries = 3;

int write_text(ControlFile& file, const std::string& text)
{
    off_t pos = 0;
    const ssize_t r = file.write(text.data(), text.size(), &pos);
    return r < 0 ? static_cast<int>(r) : 0;
}

int read_text(ControlFile& file, std::string* text, std::size_t max_text = k_max_text)
{
    text->clear();
    off_t pos = 0;
    char buf[256];
    while (text->size() < max_text) {
        const ssize_t r = file.read(buf, sizeof buf, &pos);
        if (r < 0)
            return static_cast<int>(r);
        if (r == 0)
            break;
        text->append(buf, static_cast<std::size_t>(r));
    }
    return 0;
}

bool interrupted(int error) { return error == -EINTR || error == -ERESTARTSYS; }

}  // namespace

std::vector<ScanQuality> parse_scan_quality(std::string_view text, std::size_t results)
{
    std::vector<ScanQuality> out(results);
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string line(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        unsigned index = 0;
        char cnr[16] = {}, strength[16] = {};
        char extra = 0;
        if (std::sscanf(line.c_str(), "%u %15s %15s %c", &index, cnr, strength, &extra) != 3 || index >= results)
            continue;
        ScanQuality q;
        char* rest = nullptr;
        if (std::string_view(cnr) != "-") {
            const long v = std::strtol(cnr, &rest, 10);
            if (*rest == 0 && v >= INT32_MIN && v <= INT32_MAX)
                q.cnr_mdb = static_cast<std::int32_t>(v);
        }
        if (std::string_view(strength) != "-") {
            const unsigned long v = std::strtoul(strength, &rest, 10);
            if (*rest == 0 && strength[0] != '-' && v <= 65535)
                q.strength = static_cast<std::uint32_t>(v);
        }
        out[index] = q;
    }
    return out;
}

std::optional<ScanState> parse_scan_state(std::string_view line)
{
    std::istringstream in{std::string(line)};
    int running = 0;
    ScanState s;
    if (!(in >> running >> s.result_count >> s.status) || (running != 0 && running != 1) || s.result_count < 0)
        return std::nullopt;
    s.running = running == 1;
    return s;
}

std::optional<std::pair<int, ScanEntry>> parse_scan_entry(std::string_view line)
{
    std::istringstream in{std::string(line)};
    int index = 0;
    ScanEntry e;
    int delsys = 0, inversion = 0, pilot = 0, fec = 0, modulation = 0, rolloff = 0;
    if (!(in >> index >> e.frequency_khz >> e.symbol_rate >> delsys >> inversion >> pilot >> fec >> modulation >>
          rolloff))
        return std::nullopt;
    // The line may come from another process's file: a number outside its enumeration is no entry (it
    // cannot be held in the enum, let alone named).
    if (!dvb_enum_holds(delsys, k_dvb_last_delivery_system) || !dvb_enum_holds(inversion, k_dvb_last_inversion) ||
        !dvb_enum_holds(pilot, k_dvb_last_pilot) || !dvb_enum_holds(fec, k_dvb_last_code_rate) ||
        !dvb_enum_holds(modulation, k_dvb_last_modulation) || !dvb_enum_holds(rolloff, k_dvb_last_rolloff))
        return std::nullopt;
    e.delivery_system = static_cast<fe_delivery_system>(delsys);
    e.inversion = static_cast<fe_spectral_inversion>(inversion);
    e.pilot = static_cast<fe_pilot>(pilot);
    e.fec = static_cast<fe_code_rate>(fec);
    e.modulation = static_cast<fe_modulation>(modulation);
    e.rolloff = static_cast<fe_rolloff>(rolloff);
    return std::pair{index, e};
}

std::optional<ScanProgress> parse_scan_progress(std::string_view line)
{
    std::istringstream in{std::string(line)};
    ScanProgress p;
    if (!(in >> p.position_khz >> p.pass >> p.candidates >> p.verified))
        return std::nullopt;
    return p;
}

std::string scan_start_line(const ScanRange& range)
{
    return "1 " + std::to_string(range.if_min_mhz) + " " + std::to_string(range.if_max_mhz) + " " +
           std::to_string(range.sr_min_msps) + " " + std::to_string(range.sr_max_msps) + "\n";
}

ScanClient::ScanClient(ScanFiles files, std::chrono::milliseconds poll_interval, kernel::Clock* clock)
    : ScanClient(files, ScanWaits{.poll_interval = poll_interval}, clock)
{
}

ScanClient::ScanClient(ScanFiles files, ScanWaits waits, kernel::Clock* clock)
    : files_(files), waits_(waits), clock_(clock != nullptr ? clock : &kernel::clock())
{
}

int ScanClient::start(const ScanRange& range) { return write_text(*files_.ctrl, scan_start_line(range)); }

int ScanClient::stop() { return write_text(*files_.ctrl, "0 0 0 0 0\n"); }

int ScanClient::read_state(ScanState* state)
{
    std::string text;
    if (const int r = read_text(*files_.ctrl, &text); r != 0)
        return r;
    const std::optional<ScanState> s = parse_scan_state(text);
    if (!s)
        return -EPROTO;
    *state = *s;
    return 0;
}

int ScanClient::read_entry(int index, ScanEntry* entry)
{
    for (int attempt = 0; attempt < k_entry_tries; ++attempt) {
        if (const int r = write_text(*files_.info, std::to_string(index) + "\n"); r != 0)
            return r;
        std::string text;
        if (const int r = read_text(*files_.info, &text); r != 0)
            return r;
        const auto parsed = parse_scan_entry(text);
        if (!parsed)
            return -EPROTO;
        if (parsed->first == index) {
            *entry = parsed->second;
            return 0;
        }
    }
    return -EAGAIN;
}

std::string ScanClient::read_progress()
{
    std::string text;
    if (files_.progress == nullptr || read_text(*files_.progress, &text) != 0)
        return {};
    return text;
}

std::optional<ScanProgress> ScanClient::progress()
{
    return files_.progress != nullptr ? parse_scan_progress(read_progress()) : std::nullopt;
}

namespace {

// The sweep's place: later in a scan is a later pass, or further up in the same one.
bool before(const ScanProgress& a, const ScanProgress& b)
{
    return a.pass != b.pass ? a.pass < b.pass : a.position_khz < b.position_khz;
}

bool same_progress(const std::optional<ScanProgress>& a, const std::optional<ScanProgress>& b)
{
    if (!a || !b)
        return !a && !b;
    return a->position_khz == b->position_khz && a->pass == b->pass && a->candidates == b->candidates &&
           a->verified == b->verified;
}

// Where a scan of `range` that ran to its end leaves bs_progress: in its last pass, at or past the
// range's end or the band top. A range without width makes no look, and leaves nothing to go by.
bool ran_to_its_end(const ScanRange& range, const ScanProgress& p)
{
    if (range.if_min_mhz >= range.if_max_mhz)
        return true;
    const std::uint32_t end_khz = std::min(range.if_max_mhz * 1000, k_scan_band_top_khz);
    return p.pass + 1 >= k_scan_passes && p.position_khz >= end_khz;
}

// The adapter stores only what lies within the scan's ranges.
bool within(const ScanRange& range, const ScanEntry& e)
{
    const std::uint64_t f = e.frequency_khz, sr = e.symbol_rate;
    return f >= range.if_min_mhz * 1000ull && f <= range.if_max_mhz * 1000ull && sr >= range.sr_min_msps * 1000000ull &&
           sr <= range.sr_max_msps * 1000000ull;
}

std::string mhz(std::uint32_t khz) { return std::to_string(khz / 1000) + "." + std::to_string(khz % 1000 / 100); }

std::string seconds(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

}  // namespace

int ScanClient::scan_once(const ScanRange& range, const std::function<void(const ScanPoll&)>& on_poll, ScanOutcome& out)
{
    int r = 0;
    for (int attempt = 0; attempt < k_start_tries; ++attempt) {
        r = start(range);
        if (!interrupted(r))
            break;
        if (stop_requested()) {
            out.stopped = true;
            return 0;
        }
        clock_->sleep_for(waits_.poll_interval);
    }
    if (r != 0) {
        out.what = "starting the scan";
        return r;
    }

    const std::string not_ours = "the scan that ended is not the one started: another program ";
    const kernel::TimePoint t0 = clock_->now();
    std::optional<kernel::TimePoint> stop_sent;
    std::optional<ScanProgress> seen;  // the furthest bs_progress of our scan
    std::optional<ScanProgress> now;
    ScanState state;
    do {
        clock_->sleep_for(waits_.poll_interval);
        if (stop_requested() && !stop_sent) {
            // The stop waits for the worker, which publishes what it has found.
            if ((r = stop()) != 0) {
                out.what = "stopping the scan";
                return r;
            }
            stop_sent = clock_->now();
            out.stopped = true;
        }
        if ((r = read_state(&state)) != 0) {
            out.what = "reading bs_ctrl";
            return r;
        }
        now = progress();
        if (now && seen && before(*now, *seen)) {
            out.what = not_ours + "started a scan when ours ended (bs_progress went back from pass " +
                       std::to_string(seen->pass) + " at " + mhz(seen->position_khz) + " MHz to pass " +
                       std::to_string(now->pass) + " at " + mhz(now->position_khz) + " MHz)";
            return -EBUSY;
        }
        if (now)
            seen = now;
        if (on_poll) {
            ScanPoll poll;
            poll.elapsed = clock_->now() - t0;
            poll.progress = now;
            on_poll(poll);
        }
        if (!state.running)
            break;
        // Files that say "running" for longer than the adapter can scan, or after a stop (which returns
        // once the worker has ended), are not the adapter's.
        if (stop_sent && clock_->now() - *stop_sent > waits_.after_stop) {
            out.what = "bs_ctrl still says the scan runs " + seconds(waits_.after_stop) + " after the stop";
            return -ETIMEDOUT;
        }
        if (clock_->now() - t0 > waits_.longest_scan) {
            out.what = "bs_ctrl still says the scan runs after " + seconds(waits_.longest_scan) +
                       ", longer than any scan of the adapter takes";
            return -ETIMEDOUT;
        }
    } while (true);

    if (state.result_count > k_scan_table_entries) {
        out.what = "bs_ctrl says " + std::to_string(state.result_count) +
                   " transponders, and the adapter's table holds " + std::to_string(k_scan_table_entries);
        return -EPROTO;
    }
    if (now && !out.stopped && !ran_to_its_end(range, *now)) {
        out.what = not_ours + "stopped ours, or ran its own (bs_progress ends in pass " + std::to_string(now->pass) +
                   " at " + mhz(now->position_khz) + " MHz, short of this scan's end at " +
                   std::to_string(std::min(range.if_max_mhz * 1000, k_scan_band_top_khz) / 1000) + " MHz)";
        return -EBUSY;
    }

    for (int i = 0; i < state.result_count; ++i) {
        ScanEntry e;
        if ((r = read_entry(i, &e)) != 0) {
            // An index below the count announced is refused once another scan has started (the count is
            // 0 while it runs).
            if (r == -EINVAL) {
                out.what = "reading the results back: another program's scan replaced them";
                return -EBUSY;
            }
            out.what = "reading result " + std::to_string(i) + " from bs_info";
            return r;
        }
        if (!within(range, e)) {
            out.what = not_ours + "ran its own (result " + std::to_string(i) + " at " + mhz(e.frequency_khz) +
                       " MHz, " + std::to_string(e.symbol_rate / 1000) + " kSym/s, lies outside this scan's ranges)";
            return -EBUSY;
        }
        out.entries.push_back(e);
    }

    // The reception the adapter measured of each, when it shows it (one line per result, up to 32 bytes).
    out.quality.assign(out.entries.size(), ScanQuality{});
    if (files_.quality != nullptr) {
        std::string text;
        if (read_text(*files_.quality, &text, static_cast<std::size_t>(k_scan_table_entries) * 32) == 0)
            out.quality = parse_scan_quality(text, out.entries.size());
    }

    // The table read back is the one bs_ctrl announced only if nothing moved meanwhile.
    ScanState after;
    if ((r = read_state(&after)) != 0) {
        out.what = "reading bs_ctrl";
        return r;
    }
    if (after.running || after.result_count != state.result_count || !same_progress(progress(), now)) {
        out.what = "the results changed while they were read back: another program started a scan";
        out.entries.clear();
        out.quality.clear();
        return -EBUSY;
    }
    return 0;
}

ScanOutcome ScanClient::run(const ScanRange& range, const std::function<void(const ScanPoll&)>& on_poll)
{
    ScanOutcome out;
    ScanRange next = range;
    for (;;) {
        const std::size_t before = out.entries.size();
        const std::uint32_t floor_khz =
            before == 0 ? 0 : std::max_element(out.entries.begin(), out.entries.end(), [](auto& a, auto& b) {
                                  return a.frequency_khz < b.frequency_khz;
                              })->frequency_khz;
        ScanOutcome round;
        if (const int r = scan_once(next, on_poll, round); r != 0) {
            out.error = r;
            out.what = round.what;
            return out;
        }
        // A full table may have left transponders out above its highest one: scan again from just above
        // it (each round starts higher, so this ends), keeping only what lies above the earlier rounds.
        std::uint32_t highest_khz = floor_khz;
        for (std::size_t i = 0; i < round.entries.size(); ++i) {
            const ScanEntry& e = round.entries[i];
            if (before == 0 || e.frequency_khz > floor_khz) {
                out.entries.push_back(e);
                out.quality.push_back(i < round.quality.size() ? round.quality[i] : ScanQuality{});
            }
            highest_khz = std::max(highest_khz, e.frequency_khz);
        }
        out.stopped = round.stopped;
        if (round.stopped || static_cast<int>(round.entries.size()) < k_scan_table_entries)
            return out;
        out.table_full = true;
        const std::uint32_t above_mhz = highest_khz / 1000 + 1;
        if (above_mhz <= next.if_min_mhz || above_mhz > next.if_max_mhz)
            return out;
        next.if_min_mhz = above_mhz;
    }
}

}  // namespace orv7::host
