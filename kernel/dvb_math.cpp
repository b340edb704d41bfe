#include "dvb_math.h"

#include <bit>

namespace {

constexpr int k_frac_bits = 24;
constexpr int k_guard_bits = 4;  // extra fraction bits, so the result can be rounded rather than cut

}  // namespace

// Binary logarithm by repeated squaring: with the value scaled to a mantissa m in [1, 2), each squaring
// doubles log2(m), and whether m^2 reaches 2 gives the next bit of the fraction. The mantissa is kept
// in Q1.31, so m^2 fits in 64 bits; the truncation of each square costs about 2^-31 in log2 over all
// the bits, far below the 2^-24 of the result.
std::uint32_t intlog2(std::uint32_t value)
{
    if (value == 0)
        return 0;
    const int msb = std::bit_width(value) - 1;
    std::uint64_t m = static_cast<std::uint64_t>(value) << (31 - msb);
    std::uint32_t frac = 0;
    for (int i = 0; i < k_frac_bits + k_guard_bits; ++i) {
        m = (m * m) >> 31;
        frac <<= 1;
        if (m >= (std::uint64_t{1} << 32)) {
            m >>= 1;
            frac |= 1;
        }
    }
    frac = (frac + (1u << (k_guard_bits - 1))) >> k_guard_bits;  // may carry into the integer part
    return (static_cast<std::uint32_t>(msb) << k_frac_bits) + frac;
}
