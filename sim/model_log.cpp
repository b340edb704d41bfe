/*
 * Keeps the misuse log behind one mutex, so threads may add entries while others read; every
 * accessor takes the same lock, and entries() returns the vector by value.
 */
#include "sim/model_log.h"

#include <cstdio>

namespace orv7::sim {

void ModelLog::add(kernel::TimePoint time, std::string text)
{
    std::lock_guard lk(mutex_);
    // Once k_capacity entries are stored, later lines are not kept, only counted in dropped_.
    if (entries_.size() < k_capacity)
        entries_.push_back({time, std::move(text)});
    else
        ++dropped_;
}

void ModelLog::addf(kernel::TimePoint time, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    // Text longer than 255 characters is cut off; vsnprintf still ends the buffer with a null.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    add(time, text);
}

std::size_t ModelLog::dropped() const
{
    std::lock_guard lk(mutex_);
    return dropped_;
}

std::vector<ModelLog::Entry> ModelLog::entries() const
{
    std::lock_guard lk(mutex_);
    return entries_;
}

bool ModelLog::empty() const
{
    std::lock_guard lk(mutex_);
    return entries_.empty();
}

void ModelLog::clear()
{
    std::lock_guard lk(mutex_);
    // The dropped count is reset too, so to_string starts fresh after a clear.
    entries_.clear();
    dropped_ = 0;
}

std::string ModelLog::to_string() const
{
    std::lock_guard lk(mutex_);
    std::string out;
    for (const Entry& e : entries_) {
        char stamp[32];
        // The entry's time is printed in milliseconds with three decimals.
        std::snprintf(stamp, sizeof stamp, "%.3f ms: ", std::chrono::duration<double, std::milli>(e.time).count());
        out += stamp;
        out += e.text;
        out += '\n';
    }
    if (dropped_ > 0)
        out += "... and " + std::to_string(dropped_) + " more\n";
    return out;
}

}  // namespace orv7::sim
