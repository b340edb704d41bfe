// A control file for tests of what serves control files: it hands out a text at the reader's position
// as the kernel's simple_read_from_buffer does, takes writes whole (or answers a chosen result), and
// records every call with the count and position it came with. A write can be made to wait until a
// signal is pending for the thread running it, as an interruptible kernel wait does.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/scan/control_file.h"
#include "kernel/clock.h"
#include "kernel/errno.h"
#include "kernel/sched.h"

namespace orv7::test {

class FakeControlFile : public host::ControlFile {
public:
    struct Call {
        bool write;
        std::string data;  // what a write brought
        std::size_t count;
        off_t pos;
    };

    FakeControlFile(std::string name, unsigned mode, std::string text = {})
        : name_(std::move(name)), mode_(mode), text_(std::move(text))
    {
    }

    const std::string& name() const override { return name_; }
    unsigned mode() const override { return mode_; }

    ssize_t read(char* buf, std::size_t count, off_t* pos) override
    {
        std::lock_guard lk(m_);
        calls_.push_back({false, {}, count, *pos});
        if (result_)
            return *result_;
        if (*pos < 0)
            return -EINVAL;
        const auto at = static_cast<std::size_t>(*pos);
        const std::size_t n = at >= text_.size() ? 0 : std::min(count, text_.size() - at);
        std::memcpy(buf, text_.data() + at, n);
        *pos += static_cast<off_t>(n);
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* buf, std::size_t count, off_t* pos) override
    {
        bool wait;
        {
            std::lock_guard lk(m_);
            calls_.push_back({true, std::string(buf, count), count, *pos});
            wait = wait_for_signal_;
            entered_ = true;
        }
        entered_cv_.notify_all();
        if (wait) {
            struct task_struct* self = current;
            kernel::clock().wait_until([self] { return signal_pending(self) != 0; }, std::nullopt);
            return -ERESTARTSYS;
        }
        std::lock_guard lk(m_);
        const ssize_t n = result_ ? *result_ : static_cast<ssize_t>(count);
        if (n > 0)
            *pos += n;
        return n;
    }

    // Every read and write answers `result` (a byte count or a negative errno) from now on.
    void answer(ssize_t result)
    {
        std::lock_guard lk(m_);
        result_ = result;
    }
    // Writes wait until a signal is pending for the thread running them, then answer -ERESTARTSYS.
    void wait_for_signal()
    {
        std::lock_guard lk(m_);
        wait_for_signal_ = true;
    }
    // Blocks until a write has come in.
    void await_write()
    {
        std::unique_lock lk(m_);
        entered_cv_.wait(lk, [this] { return entered_; });
    }

    std::vector<Call> calls() const
    {
        std::lock_guard lk(m_);
        return calls_;
    }

private:
    std::string name_;
    unsigned mode_;
    std::string text_;
    mutable std::mutex m_;
    std::condition_variable entered_cv_;
    std::vector<Call> calls_;
    std::optional<ssize_t> result_;
    bool wait_for_signal_ = false;
    bool entered_ = false;
};

}  // namespace orv7::test
