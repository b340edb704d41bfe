/*
 * Writes the tool's files and standard output so that failures are reported rather than lost.
 * check_output_path refuses a bad path before any work is done. write_output_file replaces a
 * regular file through a temporary file and a rename, and writes anything else in place.
 * print_stdout and flush_stdout share g_stdout_error, which keeps the first failure for main to
 * report at the end, and TraceOutput writes lines under a mutex and reports its first error when
 * it is closed.
 */
#include "tools/orv7/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tools/orv7/options.h"

namespace orv7::tool {

namespace {

std::string parent_of(const std::string& path)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare name such as "out.txt" has no parent, so the current directory is checked.
    return parent.empty() ? "." : parent.string();
}

// Writes all of `text` to the descriptor; 0 or the errno of the failure.
int write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried; a write of 0 bytes counts as EIO so the loop cannot
        // spin.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

std::string failed(const std::string& what, const std::string& path, int error)
{
    return "cannot " + what + " '" + path + "': " + std::strerror(error);
}

// Both stdout functions set it only while it is 0, so the first errno is the one reported.
int g_stdout_error = 0;  // the first failure of a write to standard output

}  // namespace

void check_output_path(const std::string& option, const std::string& path)
{
    if (path.empty())
        throw UsageError(option + ": give a file name");
    // A name starting with '-' is refused, so a mistyped option is not taken for a file.
    if (path.front() == '-')
        throw UsageError(option + " '" + path + "': a file name that looks like an option; to mean a file of " +
                         "that name, give ./" + path);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw UsageError(option + " '" + path + "' is a directory: give a file name");
    const std::string dir = parent_of(path);
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw UsageError(option + " '" + path + "': the directory '" + dir + "' does not exist");
    // The path passes when either the directory or the file itself is writable; the message uses
    // errno from the second access call.
    if (::access(dir.c_str(), W_OK) != 0 && ::access(path.c_str(), W_OK) != 0)
        throw UsageError(option + " '" + path + "': " + std::strerror(errno));
}

std::string write_output_file(const std::string& path, const std::string& text)
{
    struct stat st {};
    // When stat fails (no file yet), the path is created through the temporary file below.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A device or a pipe: there is nothing to rename over.
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0)
            return failed("open", path, errno);
        const int w = write_all(fd, text);
        const int c = ::close(fd) != 0 ? errno : 0;
        if (w != 0 || c != 0)
            return failed("write", path, w != 0 ? w : c);
        return {};
    }
    // mkstemp fills in the XXXXXX in place; the temporary file sits in the same directory, so the
    // rename stays within one filesystem.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return failed("create a file beside", path, errno);
    int e = write_all(fd, text);
    // The new file takes the old one's permission bits (a new file: as a plain create would give it).
    if (e == 0) {
        // umask can be read only by setting it, so it is set to 0 and restored at once: a mask of
        // 022 gives 0644.
        const mode_t mode = ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : [] {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            return static_cast<mode_t>(0666 & ~mask);
        }();
        if (::fchmod(fd, mode) != 0)
            e = errno;
    }
    // Synced before the rename, so the name never points at a file whose data is not yet written.
    if (e == 0 && ::fsync(fd) != 0)
        e = errno;
    if (::close(fd) != 0 && e == 0)
        e = errno;
    if (e == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        e = errno;
    // On any failure the temporary file is removed, and the old file stays as it was.
    if (e != 0) {
        ::unlink(temp.c_str());
        return failed("write", path, e);
    }
    return {};
}

void print_stdout(const std::string& text)
{
    // errno is cleared so that a short write which does not set it is recorded as EIO rather than
    // as a stale value.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && g_stdout_error == 0)
        g_stdout_error = errno != 0 ? errno : EIO;
}

bool flush_stdout(std::string* why)
{
    errno = 0;
    if (std::fflush(stdout) != 0 && g_stdout_error == 0)
        g_stdout_error = errno != 0 ? errno : EIO;
    // The stream's error flag also counts, which catches failures of earlier buffered writes.
    if (std::ferror(stdout) && g_stdout_error == 0)
        g_stdout_error = EIO;
    if (g_stdout_error != 0 && why != nullptr)
        *why = std::strerror(g_stdout_error);
    return g_stdout_error == 0;
}

TraceOutput::TraceOutput(const std::string& path) : path_(path)
{
    check_output_path("--trace", path);
    // The "e" mode is glibc's close-on-exec flag.
    file_ = std::fopen(path.c_str(), "we");
    if (file_ == nullptr)
        throw UsageError("--trace: " + failed("write", path, errno));
}

TraceOutput::~TraceOutput()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

void TraceOutput::write(const std::string& line)
{
    std::lock_guard lk(mutex_);
    // After the first error every later line is dropped, and close reports it.
    if (file_ == nullptr || error_ != 0)
        return;
    errno = 0;
    if (std::fputs(line.c_str(), file_) < 0 || std::fputc('\n', file_) == EOF)
        error_ = errno != 0 ? errno : EIO;
}

std::string TraceOutput::close()
{
    std::lock_guard lk(mutex_);
    // A second close returns the same message as the first.
    if (file_ == nullptr)
        return error_ != 0 ? failed("write", path_, error_) : std::string();
    errno = 0;
    if (std::fflush(file_) != 0 && error_ == 0)
        error_ = errno != 0 ? errno : EIO;
    if (std::fclose(file_) != 0 && error_ == 0)
        error_ = errno != 0 ? errno : EIO;
    file_ = nullptr;
    // A write error still closes the file; the message says the trace is incomplete.
    return error_ != 0 ? failed("write", path_, error_) + " (the trace is cut short)" : std::string();
}

}  // namespace orv7::tool
