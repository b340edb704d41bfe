// A handle with the library's defaults, wired to a recording fake bus, and helpers for the expected
// register sequences of the chip library's tests.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

#include "chip/vx_fe_qz7000_internal.h"
#include "tests/support/fake_bus.h"

namespace orv7::test {

inline vx_fe_qz7k_handle defaulted_handle()
{
    vx_fe_qz7k_handle h{};
    vx_fe_dmd_qz7k_config_default(&h);
    return h;
}

// The defaults first, then the fake bus over the callbacks they installed.
struct TestChip {
    vx_fe_qz7k_handle h = defaulted_handle();
    FakeBus bus{h};
};

// Concatenates pieces of an expected sequence.
inline std::vector<Access> rows(std::initializer_list<std::vector<Access>> pieces)
{
    std::vector<Access> out;
    for (const auto& p : pieces)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Position of the first occurrence of `part` as a contiguous run in `log`, if any.
inline std::optional<std::size_t> find_run(const std::vector<Access>& log, const std::vector<Access>& part)
{
    const auto it = std::search(log.begin(), log.end(), part.begin(), part.end());
    if (it == log.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - log.begin());
}

// The value of the last write to a demodulator register, if any.
inline std::optional<std::uint8_t> last_dmd_write(const FakeBus& bus, std::uint8_t reg)
{
    const auto& log = bus.log();
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if (it->op == Op::write && it->dev == Dev::dmd && it->reg == reg)
            return static_cast<std::uint8_t>(it->value);
    return std::nullopt;
}

inline bool wrote(const FakeBus& bus, Dev dev, std::uint8_t reg)
{
    const auto& log = bus.log();
    return std::any_of(log.begin(), log.end(),
                       [&](const Access& a) { return a.op == Op::write && a.dev == dev && a.reg == reg; });
}

inline bool read(const FakeBus& bus, Dev dev, std::uint8_t reg)
{
    const auto& log = bus.log();
    return std::any_of(log.begin(), log.end(),
                       [&](const Access& a) { return a.op == Op::read && a.dev == dev && a.reg == reg; });
}

// A 16-bit register value as the (low, high) bytes the chip keeps it in.
inline std::uint8_t lo(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xff); }
inline std::uint8_t hi(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }

}  // namespace orv7::test
