// The model's log of misuse: every access the simulated chip does not expect (an undefined register,
// a write at the wrong time, a tuner access without the gate, ...) is recorded here with its virtual
// time instead of failing. End-to-end tests assert that it stays empty.
#pragma once

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/clock.h"

namespace orv7::sim {

class ModelLog {
public:
    struct Entry {
        kernel::TimePoint time;
        std::string text;
    };

    // The first k_capacity entries are kept; later ones are only counted, so a driver stuck in a loop of
    // misuse cannot exhaust memory.
    static constexpr std::size_t k_capacity = 1000;

    // One line of misuse, formatted as by printf.
    void add(kernel::TimePoint time, const char* format, ...) __attribute__((format(printf, 3, 4)));

    std::vector<Entry> entries() const;
    std::size_t dropped() const;
    bool empty() const;
    void clear();
    // One line per entry, "12.345 ms: text", for test failure messages.
    std::string to_string() const;

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::size_t dropped_ = 0;
};

}  // namespace orv7::sim
