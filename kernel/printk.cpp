/*
 * Formats a printk line, strips a level prefix and hands level and text to the current sink under
 * one mutex, which also serialises replacing the sink.
 */
#include "printk.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace orv7::kernel {

namespace {

void stderr_sink(int /*level*/, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

std::mutex g_sink_mutex;
PrintkSink g_sink = stderr_sink;

}  // namespace

PrintkSink set_printk_sink(PrintkSink sink)
{
    std::lock_guard lk(g_sink_mutex);
    PrintkSink previous = std::move(g_sink);
    g_sink = sink ? std::move(sink) : PrintkSink(stderr_sink);
    return previous;
}

}  // namespace orv7::kernel

int printk(const char* fmt, ...)
{
    int level = k_printk_default_level;
    // Only a prefix digit 0..7 counts: KERN_ERR "x\n" gives level 3 and text "x\n", while any
    // other start keeps the default level and the whole format.
    if (fmt[0] == KERN_SOH[0] && fmt[1] >= '0' && fmt[1] <= '7') {
        level = fmt[1] - '0';
        fmt += 2;
    }
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    // The first pass measures the length on a copy, since using a va_list consumes it.
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        std::vector<char> buf(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, args);
        text.assign(buf.data(), static_cast<std::size_t>(n));
    }
    va_end(args);
    std::lock_guard lk(orv7::kernel::g_sink_mutex);
    orv7::kernel::g_sink(level, text);
    return n < 0 ? 0 : n;
}
