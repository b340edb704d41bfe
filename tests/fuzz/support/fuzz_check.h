// What every fuzz target shares: a contract check that reports the broken rule and stops the run (so
// libFuzzer keeps the input as a crash). The targets take their input apart with libFuzzer's
// FuzzedDataProvider: numbers from the input's end, text from its front.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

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

}  // namespace orv7::fuzz
