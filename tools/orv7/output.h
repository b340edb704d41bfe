// The tool's outputs, every write checked: standard output, the files a scan writes (-o, --svg) and the
// bus trace (--trace). A failed write, flush or close is an error the user is told about, with exit
// status 1. A file is written under a temporary name in its own directory and renamed over the old one
// once complete, so a failure or an interrupted run never leaves a partial file in its place; a device
// or a pipe (/dev/stdout, /dev/full) is written directly.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace orv7::tool {

// Throws UsageError when `path`, given to `option`, cannot be an output: a name that looks like an option
// (`-o --quiet`), a directory, a directory that does not exist or cannot be written. Checked before the
// command touches anything.
void check_output_path(const std::string& option, const std::string& path);

// Writes `text` to `path` as a whole (see above). Returns an empty string, or what went wrong.
std::string write_output_file(const std::string& path, const std::string& text);

// Writes to standard output, keeping the reason of a failure for flush_stdout.
void print_stdout(const std::string& text);
// Flushes standard output; false (and the reason in `why`) when a write to it failed, now or before.
bool flush_stdout(std::string* why = nullptr);

// The bus trace: one line per transfer, from the boards' threads. The first failed write is kept and
// reported by close(); later lines are not written.
class TraceOutput {
public:
    explicit TraceOutput(const std::string& path);  // throws UsageError when it cannot be opened
    ~TraceOutput();
    TraceOutput(const TraceOutput&) = delete;
    TraceOutput& operator=(const TraceOutput&) = delete;

    void write(const std::string& line);
    // Flushes and closes; returns an empty string, or what went wrong (the first failure).
    std::string close();
    const std::string& path() const { return path_; }

private:
    std::mutex mutex_;
    std::string path_;
    std::FILE* file_ = nullptr;
    int error_ = 0;
};

}  // namespace orv7::tool
