// The chip's clock generator, whose settings live in the tuner's register space: a 36 MHz reference
// multiplied by N + 32 (N: tuner reg 0x15 bit 0 and reg 0x16) and divided. Divided by 48 it is the
// demodulator's master clock; divided by the sum of up to four stage counts (regs 0x1d-0x1f) it is the
// transport-stream master clock.
#pragma once

#include <cstdint>

namespace orv7::sim {

struct ClockGenRegs {
    std::uint8_t r15, r16, r1d, r1e, r1f;
};

inline constexpr std::uint32_t k_clockgen_ref_khz = 36000;
inline constexpr std::uint32_t k_master_clock_divider = 48;

inline std::uint32_t clockgen_multiplier(const ClockGenRegs& r) { return ((r.r15 & 0x01u) << 8) + r.r16 + 32u; }

inline std::uint32_t master_clock_khz(const ClockGenRegs& r)
{
    return k_clockgen_ref_khz * clockgen_multiplier(r) / k_master_clock_divider;
}

// Stage counts: stage 1 in reg 0x1f bits 7:4, stage 2 in reg 0x1e bits 3:0, stage 3 in reg 0x1f bits
// 3:0, stage 4 in reg 0x1e bits 7:4; a count nibble of 0 counts 16. Reg 0x1d bits 1:0 give the number
// of stages in use: 2 (0 or 1), 3 (2) or 4 (3).
inline std::uint32_t ts_divider(const ClockGenRegs& r)
{
    auto count = [](unsigned nibble) { return nibble == 0 ? 16u : nibble; };
    std::uint32_t d = count(r.r1f >> 4) + count(r.r1e & 0x0f);
    if ((r.r1d & 0x03) >= 2)
        d += count(r.r1f & 0x0f);
    if ((r.r1d & 0x03) == 3)
        d += count(r.r1e >> 4);
    return d;
}

inline std::uint32_t ts_master_clock_khz(const ClockGenRegs& r)
{
    return k_clockgen_ref_khz * clockgen_multiplier(r) / ts_divider(r);
}

// The parallel outputs divide the TS master clock by the sum of a pair of counts, each 1 to 64, one
// pair per delivery-system bank: first - 1 has its bits 5:2 in reg 0xfe bits 3:0 and its bits 1:0 in
// reg 0xea bits 7:6; second - 1 is reg 0xea bits 5:0.
struct TsDividePair {
    unsigned first, second;
};

inline TsDividePair ts_divide_pair(std::uint8_t rfe, std::uint8_t rea)
{
    return {((rfe & 0x0fu) << 2 | rea >> 6) + 1u, (rea & 0x3fu) + 1u};
}

// The master clock the demodulator is told it runs at (reg 0xa0), 0 for a code it does not know.
inline std::uint32_t master_clock_of_code(std::uint8_t ra0)
{
    switch (ra0) {
    case 0x42:
        return 93000;
    case 0x44:
        return 96000;
    case 0x46:
        return 99000;
    case 0x4e:
        return 110250;
    default:
        return 0;
    }
}

}  // namespace orv7::sim
