// What every fuzz target shares: a contract check that reports the broken rule and stops the run (so
// libFuzzer keeps the input as a crash), and a reader that takes the input apart byte by byte.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace orv7::fuzz {

[[noreturn]] __attribute__((format(printf, 1, 2))) inline void contract_broken(const char* fmt, ...)
{
    std::va_list args;
    va_start(args, fmt);
    std::fputs("contract broken: ", stderr);
    std::vfprintf(stderr, fmt, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

#define ORV7_FUZZ_CHECK(cond, ...)                                                                                     \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::orv7::fuzz::contract_broken(__VA_ARGS__);                                                                \
    } while (0)

// The input, consumed from the front; past its end every byte reads as 0.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return size_ == 0; }
    std::uint8_t byte()
    {
        if (size_ == 0)
            return 0;
        --size_;
        return *data_++;
    }
    std::uint32_t u32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t{byte()} << (8 * i);
        return v;
    }
    std::string_view rest()
    {
        std::string_view r(reinterpret_cast<const char*>(data_), size_);
        data_ += size_;
        size_ = 0;
        return r;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace orv7::fuzz
