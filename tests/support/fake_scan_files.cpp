/*
 * Fakes the adapter's blind-scan files over a scripted list of transponders. Each file is a
 * FakeFile whose reads build their text afresh from FakeScanFiles and whose writes go to its
 * handlers. The scan's state lives in FakeScanFiles: a start sets the range and a duration of
 * width times time_per_mhz on the process clock. running() notices when that end has passed,
 * publishes the table, sets the final progress and begins a queued foreign scan. The ctrl,
 * progress and quality texts call running() first, so they change only as virtual time moves.
 */
#include "tests/support/fake_scan_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orv7::test {

namespace {

// The adapter takes written text up to this many bytes.
constexpr std::size_t k_max_write = 99;

// The kernel's simple_read_from_buffer: what lies at the position, as much as fits.
ssize_t read_from(const std::string& text, char* buf, std::size_t count, off_t* pos)
{
    // A negative position is refused; a position at or past the end, or an empty buffer, reads 0.
    if (*pos < 0)
        return -EINVAL;
    if (static_cast<std::size_t>(*pos) >= text.size() || count == 0)
        return 0;
    const std::size_t n = std::min(count, text.size() - static_cast<std::size_t>(*pos));
    // For example, a 6-byte line read at *pos 4 with count 10 copies min(10, 2) = 2 bytes and
    // moves *pos to 6, so the next read answers 0.
    std::memcpy(buf, text.data() + *pos, n);
    *pos += static_cast<off_t>(n);
    return static_cast<ssize_t>(n);
}

}  // namespace

// One of the files: its line made afresh at every read, its written text handed to `take` (none: the
// file has no write handler). bs_ctrl hands out its line only to a read at the start of the file.
class FakeFile final : public host::ControlFile {
public:
    FakeFile(std::string name, unsigned mode, std::function<std::string()> line,
             std::function<ssize_t(const std::string&)> take, bool only_from_start)
        : name_(std::move(name)), mode_(mode), line_(std::move(line)), take_(std::move(take)),
          only_from_start_(only_from_start)
    {
    }
    const std::string& name() const override { return name_; }
    unsigned mode() const override { return mode_; }
    ssize_t read(char* buf, std::size_t count, off_t* pos) override
    {
        // For bs_ctrl, a read away from the start answers 0 without building the line, so a reader
        // that reads until 0 gets the line once.
        if (only_from_start_ && (count == 0 || *pos != 0))
            return 0;
        return read_from(line_(), buf, count, pos);
    }
    ssize_t write(const char* buf, std::size_t count, off_t* pos) override
    {
        if (!take_)
            return -EIO;
        // Only a write at position 0 is taken; a second write on the same open answers 0.
        if (count == 0 || *pos != 0)
            return 0;
        const std::size_t n = std::min(count, k_max_write);
        *pos += static_cast<off_t>(n);
        const ssize_t r = take_(std::string(buf, n));
        // A handler's negative errno is passed on; any other answer becomes the count of bytes
        // taken.
        return r < 0 ? r : static_cast<ssize_t>(n);
    }

private:
    std::string name_;
    unsigned mode_;
    std::function<std::string()> line_;
    std::function<ssize_t(const std::string&)> take_;
    bool only_from_start_;
};

// The lambdas capture this, so the files must not be used after this object is gone.
FakeScanFiles::FakeScanFiles()
    : ctrl_(std::make_unique<FakeFile>(
          "bs_ctrl", 0644, [this] { return ctrl_line(); }, [this](const std::string& t) { return write_ctrl(t); },
          true)),
      info_(std::make_unique<FakeFile>(
          "bs_info", 0644, [this] { return info_line(); }, [this](const std::string& t) { return write_info(t); },
          false)),
      progress_(std::make_unique<FakeFile>(
          "bs_progress", 0444, [this] { return progress_line(); }, nullptr, false)),
      quality_(std::make_unique<FakeFile>(
          "bs_quality", 0444, [this] { return quality_text(); }, nullptr, false))
{
}

FakeScanFiles::~FakeScanFiles() = default;

host::ScanFiles FakeScanFiles::files() { return {ctrl_.get(), info_.get(), progress_.get(), quality_.get()}; }

bool FakeScanFiles::running()
{
    // The end is seen only at the next call after ends_, not at the moment it passes.
    if (running_ && kernel::clock().now() >= ends_) {
        running_ = false;
        publish(range_.if_max_mhz);
        // After a scan of a non-empty range, progress rests at the top of the range in pass 1,
        // with candidates and verified both equal to the published count.
        sweep_ = range_.if_min_mhz < range_.if_max_mhz
                     ? host::ScanProgress{range_.if_max_mhz * 1000, 1, static_cast<unsigned>(count_),
                                          static_cast<unsigned>(count_)}
                     : host::ScanProgress{};
        if (next_foreign_) {
            const auto [range, duration] = *next_foreign_;
            next_foreign_.reset();
            const kernel::TimePoint ended = ends_;
            begin(range, duration);
            // The queued scan counts from the moment the last one ended, not from now; the
            // recursion ends and publishes it as well if its own end has also passed.
            started_ = ended;
            ends_ = ended + duration;
            return running();
        }
    }
    if (running_)
        sweep_ = sweep_progress();
    return running_;
}

// Two passes over the range, each in half the scan's time.
host::ScanProgress FakeScanFiles::sweep_progress() const
{
    const auto total = std::chrono::duration_cast<std::chrono::microseconds>(ends_ - started_);
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(kernel::clock().now() - started_);
    if (total.count() <= 0 || range_.if_min_mhz >= range_.if_max_mhz)
        return {};
    const auto twice = elapsed * 2;
    // Once twice the elapsed time reaches the total, pass 1 sweeps the range again. For example,
    // with range 1380 to 1600 MHz over 440 ms and 330 ms gone, twice is 660 ms, so pass 1 with
    // within 220 ms, and the position is 1380000 + 220000 * 220 / 440 = 1490000 kHz.
    const unsigned pass = twice >= total ? 1 : 0;
    const auto within = twice - pass * total;
    const std::uint64_t width_khz = (range_.if_max_mhz - range_.if_min_mhz) * 1000ull;
    return {range_.if_min_mhz * 1000 + static_cast<std::uint32_t>(width_khz * within.count() / total.count()), pass, 0,
            0};
}

void FakeScanFiles::begin(const host::ScanRange& range, std::chrono::microseconds duration)
{
    range_ = range;
    started_ = kernel::clock().now();
    ends_ = started_ + duration;
    running_ = true;
    // A count of 0 makes bs_info refuse every index and shortens bs_quality, but table_ stays
    // until the next publish.
    count_ = 0;
    sweep_ = {};
}

void FakeScanFiles::start_foreign_scan_when_this_ends(const host::ScanRange& range, std::chrono::microseconds duration)
{
    // Only one scan can be queued; a second call replaces the first.
    next_foreign_ = {range, duration};
}

void FakeScanFiles::stop_foreign()
{
    // Calling running() first lets a scan whose time has passed end with the full table; only a
    // scan still sweeping is cut at its position.
    if (running()) {
        running_ = false;
        publish(position_mhz());
    }
}

std::uint32_t FakeScanFiles::position_mhz() const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(kernel::clock().now() - started_);
    // For example, 50 ms into a scan from 1380 MHz at 2000 µs per MHz gives 50000 / 2000 = 25, so
    // the position is 1405 MHz.
    return range_.if_min_mhz + static_cast<std::uint32_t>(elapsed / time_per_mhz);
}

// The worker's walk: the range and symbol-rate filter, and never past the table (it stops storing).
void FakeScanFiles::publish(std::uint32_t up_to_mhz)
{
    table_.clear();
    table_quality_.clear();
    for (std::size_t i = 0; i < transponders.size(); ++i) {
        const host::ScanEntry& t = transponders[i];
        // Stops at k_scan_table_entries entries; later transponders are dropped even if they pass
        // the filter.
        if (table_.size() == static_cast<std::size_t>(host::k_scan_table_entries))
            break;
        // All bounds are inclusive, with kHz and Sym/s against the range's MHz and MSym/s. For
        // example, 1420000 kHz passes 1380 to 1600 MHz but not an up_to_mhz of 1405.
        if (t.frequency_khz >= range_.if_min_mhz * 1000 && t.frequency_khz <= range_.if_max_mhz * 1000 &&
            t.frequency_khz <= up_to_mhz * 1000 && t.symbol_rate >= range_.sr_min_msps * 1000000 &&
            t.symbol_rate <= range_.sr_max_msps * 1000000) {
            table_.push_back(t);
            // Quality is looked up by the transponder's index in the script, not in the table.
            table_quality_.push_back(quality && i < quality->size() ? (*quality)[i] : "- -");
        }
    }
    count_ = static_cast<int>(table_.size());
}

void FakeScanFiles::start_foreign_scan(const host::ScanRange& range)
{
    begin(range, (range.if_max_mhz > range.if_min_mhz ? range.if_max_mhz - range.if_min_mhz : 0) * time_per_mhz);
}

ssize_t FakeScanFiles::write_ctrl(const std::string& text)
{
    // Recorded before parsing, so malformed and refused lines are kept too.
    ctrl_writes.push_back(text);
    unsigned start = 0, fmin = 0, fmax = 0, srmin = 0, srmax = 0;
    if (std::sscanf(text.c_str(), "%u%u%u%u%u", &start, &fmin, &fmax, &srmin, &srmax) != 5)
        return -EINVAL;
    // A stop answers 0 whether a scan ran or not, and bypasses the range check and start_errors.
    if (start == 0) {
        if (running()) {
            running_ = false;
            publish(position_mhz());
        }
        return 0;
    }
    // The range check comes before start_errors, so a start out of range uses up no queued error.
    if (fmin < host::k_scan_if_min_mhz || fmax > host::k_scan_if_max_mhz || srmin < host::k_scan_sr_min_msps ||
        srmax > host::k_scan_sr_max_msps)
        return -EINVAL;
    if (!start_errors.empty()) {
        const int e = start_errors.front();
        start_errors.pop_front();
        return e;
    }
    if (running())
        return -EBUSY;
    begin({fmin, fmax, srmin, srmax}, (fmax > fmin ? fmax - fmin : 0) * time_per_mhz);
    if (on_start)
        on_start(range_);
    return 0;
}

std::string FakeScanFiles::ctrl_line()
{
    const bool r = running();
    // For example, "1 0 0 \n" while a scan runs, and "0 3 0 \n" after one that published three
    // entries.
    return std::to_string(r ? 1 : 0) + " " + std::to_string(count_) + " 0 \n";
}

ssize_t FakeScanFiles::write_info(const std::string& text)
{
    int idx = 0;
    if (std::sscanf(text.c_str(), "%d", &idx) != 1 || idx < 0 || idx >= count_)
        return -EINVAL;
    selected_ = idx;
    if (on_select)
        on_select(idx);
    return 0;
}

std::string FakeScanFiles::info_line() const
{
    // A selection beyond the table reads as a default-constructed entry with the index in front.
    const host::ScanEntry e = selected_ < static_cast<int>(table_.size()) ? table_[selected_] : host::ScanEntry{};
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d %u %u %d %d %d %d %d %d \n", selected_, e.frequency_khz, e.symbol_rate,
                  e.delivery_system, e.inversion, e.pilot, e.fec, e.modulation, e.rolloff);
    return buf;
}

// Empty while a scan runs, as the adapter's.
std::string FakeScanFiles::quality_text()
{
    std::string text;
    if (running())
        return text;
    for (std::size_t i = 0; i < table_quality_.size() && static_cast<int>(i) < count_; ++i)
        text += std::to_string(i) + " " + table_quality_[i] + "\n";
    return text;
}

std::string FakeScanFiles::progress_line()
{
    // Called for its effect: it ends a finished scan and brings sweep_ up to now; after the end,
    // sweep_ keeps its last value.
    running();
    return std::to_string(sweep_.position_khz) + " " + std::to_string(sweep_.pass) + " " +
           std::to_string(sweep_.candidates) + " " + std::to_string(sweep_.verified) + "\n";
}

}  // namespace orv7::test
