// A handle with the library's defaults, wired to a recording fake bus, and helpers for the expected
// register sequences of the chip library's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "chip/vx_fe_qz7000_internal.h"
#include "tests/support/fake_bus.h"
#include "tests/support/tuner_slots.h"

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

// A test with a defaulted handle on the fake bus, and the process-wide tuner slots cleared before and
// after it, so that tests never see each other's initialisation.
class ChipTest : public ::testing::Test {
protected:
    ChipTest() { clear_tuner_slots(); }
    ~ChipTest() override { clear_tuner_slots(); }

    vx_fe_qz7k_handle* h() { return &handle; }

    vx_fe_qz7k_handle handle = defaulted_handle();
    FakeBus bus{handle};
};

// A register program as the chip receives it: (register, value) pairs written in order.
using Pair = std::pair<std::uint8_t, std::uint8_t>;

template <std::size_t N>
std::vector<Access> program_rows(const Pair (&program)[N], std::size_t count = N)
{
    std::vector<Access> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(dw(program[i].first, program[i].second));
    return out;
}

// Appends rows to an expected sequence.
inline void append(std::vector<Access>& to, const std::vector<Access>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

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

// The value of the last write to a register, if any.
inline std::optional<std::uint8_t> last_write(const FakeBus& bus, Dev dev, std::uint8_t reg)
{
    const auto& log = bus.log();
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if (it->op == Op::write && it->dev == dev && it->reg == reg)
            return static_cast<std::uint8_t>(it->value);
    return std::nullopt;
}

inline std::optional<std::uint8_t> last_dmd_write(const FakeBus& bus, std::uint8_t reg)
{
    return last_write(bus, Dev::dmd, reg);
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

// ---- sequences of the clock generator (tuner registers) ----

// Choosing the demodulator master clock: reg 0xa0 tells the demodulator which clock comes; tuner reg
// 0x16 takes the generator's multiplier N between the 0x05/0x11 guard writes.
inline std::vector<Access> select_mclk_rows(std::uint8_t r_a0, std::uint8_t r15_read, std::uint8_t r15_written,
                                            std::uint8_t n, std::uint8_t r11_after)
{
    return {dw(0xa0, r_a0), tr(0x15, r15_read), tw(0x05, 0x40), tw(0x11, 0x08),      tw(0x15, r15_written),
            tw(0x16, n),    sleep_ms(5),        tw(0x05, 0x00), tw(0x11, r11_after), sleep_ms(5)};
}

// Programming the TS master clock: the output mode from reg 0xfd, the multiplier and stage control
// read, then the stage control and counts written between the guard writes and strobed by reg 0x17.
inline std::vector<Access> set_ts_mclk_rows(std::uint8_t fd, std::uint8_t r15, std::uint8_t n, std::uint8_t r1d_read,
                                            std::uint8_t r1d_written, std::uint8_t r1e, std::uint8_t r1f,
                                            std::uint8_t r11_after)
{
    return {dr(0xfd, fd),   tr(0x15, r15),         tr(0x16, n),    tr(0x1d, r1d_read),  tw(0x05, 0x40),
            tw(0x11, 0x08), tw(0x1d, r1d_written), tw(0x1e, r1e),  tw(0x1f, r1f),       tw(0x17, 0xc1),
            tw(0x17, 0x81), sleep_ms(5),           tw(0x05, 0x00), tw(0x11, r11_after), sleep_ms(5)};
}

// Reading the TS master clock back: multiplier, stage control, stage counts.
inline std::vector<Access> get_ts_mclk_rows(std::uint8_t r15, std::uint8_t n, std::uint8_t r1d, std::uint8_t r1e,
                                            std::uint8_t r1f)
{
    return {tr(0x15, r15), tr(0x16, n), tr(0x1d, r1d), tr(0x1e, r1e), tr(0x1f, r1f)};
}

// A divide pair (first, second) goes out as first - 1 and second - 1 in six bits each: bits 5..2 of the
// first into reg 0xfe bits 3..0, the rest into reg 0xea.
inline std::vector<Access> divide_ratio_rows(std::uint8_t fe_read, std::uint8_t fe_written, std::uint8_t ea)
{
    return {dr(0xfe, fe_read), dw(0xfe, fe_written), dw(0xea, ea)};
}

// The TS clock generator as the register file of the fake bus: multiplier N = 0x60 (36 MHz x 128) and
// stage counts for the given clock. Registers are preset, so the library's writes show in later reads.
inline void preset_ts_clock(FakeBus& bus, std::uint8_t r1d, std::uint8_t r1e, std::uint8_t r1f, std::uint8_t n = 0x60)
{
    bus.preset(Dev::tuner, 0x15, 0x00);
    bus.preset(Dev::tuner, 0x16, n);
    bus.preset(Dev::tuner, 0x1d, r1d);
    bus.preset(Dev::tuner, 0x1e, r1e);
    bus.preset(Dev::tuner, 0x1f, r1f);
}
// 4608000 / 32 (two stages of 16: both nibbles 0) = 144000 kHz.
inline void preset_ts_clock_144000(FakeBus& bus) { preset_ts_clock(bus, 0x01, 0x00, 0x00); }
// 4608000 / 48 (three stages of 16) = 96000 kHz.
inline void preset_ts_clock_96000(FakeBus& bus) { preset_ts_clock(bus, 0x02, 0x00, 0x00); }

}  // namespace orv7::test
