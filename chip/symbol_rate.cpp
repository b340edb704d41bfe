// Symbol-rate registers: the rate the demodulator is to acquire (regs 0x61/0x62) and the rate it
// measures (regs 0x6d/0x6e), both unsigned 16-bit in units of mclk_khz / 65536.
#include "chip/regio.h"
#include "chip/vx_fe_qz7000_internal.h"

using namespace orv7::chip;

// sym_rate x 65536 / mclk, rounded to nearest. A master clock below 2 kHz never comes from the clock
// planning; it would divide by zero, so nothing is written and the call reports an invalid state.
int _vx_fe_dmd_qz7k_set_sym_rate(vx_fe_qz7k_handle* h, std::uint32_t sym_rate_ksps)
{
    const std::int32_t mclk = static_cast<std::int32_t>(h->mclk_khz);
    const std::uint32_t half = static_cast<std::uint32_t>(mclk / 2);
    if (half == 0)
        return VX_FE_ERR_INVALID;
    const std::uint32_t value = (sym_rate_ksps * 32768 + static_cast<std::uint32_t>(mclk / 4)) / half;
    dmd_write(h, dmd::k_sym_rate_low, static_cast<std::uint8_t>(value & 0xff));
    dmd_write(h, dmd::k_sym_rate_high, static_cast<std::uint8_t>((value >> 8) & 0xff));
    return VX_FE_OK;
}

// The product of a 16-bit register value and a master clock of up to 110250 kHz needs 33 bits, so it
// is formed in 64 bits; the quotient always fits the result.
int _vx_fe_dmd_qz7k_get_sym_rate(vx_fe_qz7k_handle* h, std::uint32_t* sym_rate_ksps)
{
    const std::uint8_t low = dmd_read(h, dmd::k_measured_rate_low);
    const std::uint8_t high = dmd_read(h, dmd::k_measured_rate_high);
    const std::uint64_t raw = static_cast<std::uint64_t>(high) << 8 | low;
    *sym_rate_ksps = static_cast<std::uint32_t>(raw * h->mclk_khz / 65536);
    return VX_FE_OK;
}
