// Carrier offset and co-channel interference. The carrier offset registers 0x5e (low) and 0x5f (high)
// hold a 16-bit two's-complement offset in units of mclk_khz / 65536; reg 0x5d bits 2..0 select which
// value a read of them returns (0: the programmed offset, 6: the loop's correction). Reg 0x56 bit 0
// switches the co-channel-interference cancellation off.
#include "chip/regio.h"
#include "chip/vx_fe_qz7000_internal.h"

using namespace orv7::chip;

namespace {

std::int32_t offset_pair(vx_fe_qz7k_handle* h)
{
    const std::uint8_t low = dmd_read(h, dmd::k_offset_low);
    const std::uint8_t high = dmd_read(h, dmd::k_offset_high);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8 | low));
}

// Register units to kHz, truncated toward zero. A difference of two register values times the
// highest master clock exceeds 32 bits, so the product is formed in 64 bits.
std::int32_t units_to_khz(std::int32_t units, std::uint32_t mclk_khz)
{
    return static_cast<std::int32_t>(static_cast<std::int64_t>(units) * mclk_khz / 65536);
}

std::uint8_t select_offset(vx_fe_qz7k_handle* h, std::uint8_t r5d, std::uint8_t selector)
{
    const std::uint8_t value = static_cast<std::uint8_t>((r5d & ~dmd::k_offset_select_mask) | selector);
    dmd_write(h, dmd::k_offset_select, value);
    return value;
}

// While reg 0xb3 reads 0x38 or below 4 the demodulator has not settled enough to measure interference.
bool cci_unsettled(std::uint8_t rb3) { return rb3 == 0x38 || rb3 < 4; }

constexpr int k_cci_settle_reads = 11;  // 10 waits of 10 ms
constexpr int k_cci_samples = 15;
constexpr int k_cci_present_count = 10;  // samples of 3 or more that mean interference is present

}  // namespace

// offset x 65536 / mclk, rounded to nearest for positive offsets and truncated toward zero. Formed in
// 64 bits so that no offset overflows; the register keeps the low 16 bits. A master clock of 0 never
// comes from the clock planning and would divide by zero: nothing is written then.
int _vx_fe_dmd_qz7k_set_carrier_offset(vx_fe_qz7k_handle* h, std::int32_t offset_khz)
{
    if (h->mclk_khz == 0)
        return VX_FE_ERR_INVALID;
    const std::int64_t mclk = h->mclk_khz;
    std::int64_t v = (static_cast<std::int64_t>(offset_khz) * 131072 + mclk) / (2 * mclk);
    if (v < 0)
        v += 65536;
    dmd_write(h, dmd::k_offset_high, static_cast<std::uint8_t>((v >> 8) & 0xff));
    dmd_write(h, dmd::k_offset_low, static_cast<std::uint8_t>(v & 0xff));
    h->carrier_offset_khz = offset_khz;
    return VX_FE_OK;
}

int _vx_fe_dmd_qz7k_get_carrier_offset(vx_fe_qz7k_handle* h, std::int32_t* offset_khz)
{
    select_offset(h, dmd_read(h, dmd::k_offset_select), dmd::k_select_programmed);
    *offset_khz = units_to_khz(offset_pair(h), h->mclk_khz);
    return VX_FE_OK;
}

// The total offset is the programmed one less the loop's correction; reg 0x5d is left at selector 6.
int _vx_fe_dmd_qz7k_get_total_carrier_offset(vx_fe_qz7k_handle* h, std::int32_t* offset_khz)
{
    const std::uint8_t r5d = dmd_read(h, dmd::k_offset_select);
    select_offset(h, r5d, dmd::k_select_programmed);
    const std::int32_t programmed = offset_pair(h);
    select_offset(h, r5d, dmd::k_select_correction);
    const std::int32_t correction = offset_pair(h);
    *offset_khz = units_to_khz(programmed - correction, h->mclk_khz);
    return VX_FE_OK;
}

// Waits for the demodulator to settle, then samples the interference level in reg 0x59: ten samples
// of 3 or more out of 15 mean interference is present and the cancellation stays on; a negative sample
// or fewer strong ones switch it off. Gives up with status VX_FE_UNLOCKED when the demodulator does
// not settle; status is left alone otherwise.
int _vx_fe_dmd_qz7k_check_CCI(vx_fe_qz7k_handle* h, std::uint32_t* status)
{
    std::uint8_t rb3 = dmd_read(h, dmd::k_search);
    for (int reads = 1; cci_unsettled(rb3); ++reads) {
        if (reads == k_cci_settle_reads) {
            *status = VX_FE_UNLOCKED;
            return VX_FE_OK;
        }
        delay(h, 10);
        rb3 = dmd_read(h, dmd::k_search);
    }

    int strong = 0;
    for (int i = 0; i < k_cci_samples; ++i) {
        const std::uint8_t level = dmd_read(h, dmd::k_cci_b_high);
        if (level & 0x80) {
            strong = 0;
            break;
        }
        if (level >= 3)
            ++strong;
    }
    if (strong < k_cci_present_count)
        dmd_set_bits(h, dmd::k_cci_ctrl, dmd::k_cci_off);
    delay(h, 1);
    return VX_FE_OK;
}

int _vx_fe_dmd_qz7k_set_CCI(vx_fe_qz7k_handle* h, std::uint32_t on)
{
    dmd_assign_bits(h, dmd::k_cci_ctrl, dmd::k_cci_off, on != 1);
    return VX_FE_OK;
}

// Reads 0x5c, 0x5b (first, signed 16-bit) then 0x5a, 0x59 (second, signed 16-bit / 128).
int _vx_fe_dmd_qz7k_get_CCI(vx_fe_qz7k_handle* h, std::int32_t* first, std::int32_t* second)
{
    const std::uint8_t r5c = dmd_read(h, dmd::k_cci_a_low);
    const std::uint8_t r5b = dmd_read(h, dmd::k_cci_a_high);
    const std::uint8_t r5a = dmd_read(h, dmd::k_cci_b_low);
    const std::uint8_t r59 = dmd_read(h, dmd::k_cci_b_high);
    *first = static_cast<std::int16_t>(static_cast<std::uint16_t>(r5b << 8 | r5c));
    *second = static_cast<std::int16_t>(static_cast<std::uint16_t>(r59 << 8 | r5a)) / 128;
    return VX_FE_OK;
}
