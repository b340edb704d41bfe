/*
 * Drives the demodulator's tuning path through the chip's register helpers. connect() picks the
 * master clock, tunes the tuner, loads the DVB-S or DVB-S2 register table through set_demod() and
 * programs symbol rate and carrier offset. get_lock_state() is then polled: it runs the CCI check
 * once, tests lock, enforces the carrier offset limit, alternates DVB-S and DVB-S2 under auto
 * delivery, and recomputes the transport clock once per lock. State shared between calls lives in
 * the handle (mclk_khz, delivery_current, the pending and done flags connect() resets). The SNR,
 * packet error and quality readers derive their figures from averaged register samples.
 */
#include "tests/host/support/driver_stand_in.h"

#include <cmath>

#include "chip/regio.h"

using namespace orv7::chip;

namespace orv7::test::stand_in {

namespace {

// Register/value pairs written in sequence by init_reg. Registers 0x70 to 0x73 recur five times,
// so this is an ordered write list rather than a map and its order must be kept.
constexpr vx_fe_reg_pair k_tbl_dvbs[] = {
    {0x23, 0x07}, {0x08, 0x03}, {0x0c, 0x02}, {0x20, 0x00}, {0x21, 0x54}, {0x25, 0x82}, {0x27, 0x31}, {0x30, 0x08},
    {0x31, 0x40}, {0x32, 0x32}, {0x33, 0x35}, {0x35, 0xff}, {0x3a, 0x00}, {0x37, 0x10}, {0x38, 0x10}, {0x39, 0x02},
    {0x42, 0x60}, {0x4a, 0x80}, {0x4b, 0x04}, {0x4d, 0x91}, {0x5d, 0xc8}, {0x50, 0x36}, {0x51, 0x36}, {0x52, 0x36},
    {0x53, 0x36}, {0x63, 0x0f}, {0x64, 0x30}, {0x65, 0x40}, {0x68, 0x26}, {0x69, 0x4c}, {0x70, 0x20}, {0x71, 0x70},
    {0x72, 0x04}, {0x73, 0x00}, {0x70, 0x40}, {0x71, 0x70}, {0x72, 0x04}, {0x73, 0x00}, {0x70, 0x60}, {0x71, 0x70},
    {0x72, 0x04}, {0x73, 0x00}, {0x70, 0x80}, {0x71, 0x70}, {0x72, 0x04}, {0x73, 0x00}, {0x70, 0xa0}, {0x71, 0x70},
    {0x72, 0x04}, {0x73, 0x00}, {0x70, 0x1f}, {0x76, 0x38}, {0x77, 0xa6}, {0x78, 0x0c}, {0x79, 0x80}, {0x7f, 0x14},
    {0x7c, 0x00}, {0xae, 0x82}, {0x80, 0x64}, {0x81, 0x66}, {0x82, 0x44}, {0x85, 0x04}, {0xcd, 0xf4}, {0x90, 0x33},
    {0xbe, 0x00}, {0xc0, 0x08}, {0xc3, 0x10}, {0xc4, 0x08}, {0xc5, 0xf0}, {0xc6, 0xff}, {0xc7, 0x00}, {0xc8, 0x1a},
    {0xc9, 0x80}, {0xe0, 0xf8}, {0xe6, 0x8b}, {0xd0, 0x40}, {0xf8, 0x20}, {0xfa, 0x0f}, {0x00, 0x00}, {0xbd, 0x01},
    {0xb8, 0x00},
};
// Keeps the table length in step with the literal 81 that set_demod passes to init_reg.
static_assert(std::size(k_tbl_dvbs) == 81);

// DVB-S2 counterpart of the list above; set_demod passes its length as the literal 84.
constexpr vx_fe_reg_pair k_tbl_dvbs2[] = {
    {0x23, 0x07}, {0x08, 0x07}, {0x0c, 0x02}, {0x20, 0x00}, {0x21, 0x54}, {0x25, 0x82}, {0x27, 0x31}, {0x30, 0x08},
    {0x32, 0x32}, {0x33, 0x35}, {0x35, 0xff}, {0x3a, 0x00}, {0x37, 0x10}, {0x38, 0x10}, {0x39, 0x02}, {0x42, 0x60},
    {0x4a, 0x80}, {0x4b, 0x04}, {0x4d, 0x91}, {0x5d, 0xc8}, {0x50, 0x36}, {0x51, 0x36}, {0x52, 0x36}, {0x53, 0x36},
    {0x63, 0x0f}, {0x64, 0x10}, {0x65, 0x20}, {0x68, 0x46}, {0x69, 0xcd}, {0x70, 0x20}, {0x71, 0x70}, {0x72, 0x04},
    {0x73, 0x00}, {0x70, 0x40}, {0x71, 0x70}, {0x72, 0x04}, {0x73, 0x00}, {0x70, 0x60}, {0x71, 0x70}, {0x72, 0x04},
    {0x73, 0x00}, {0x70, 0x80}, {0x71, 0x70}, {0x72, 0x04}, {0x73, 0x00}, {0x70, 0xa0}, {0x71, 0x70}, {0x72, 0x04},
    {0x73, 0x00}, {0x70, 0x1f}, {0x76, 0x38}, {0x77, 0xa6}, {0x78, 0x0c}, {0x79, 0x80}, {0x7f, 0x14}, {0x85, 0x08},
    {0xcd, 0xf4}, {0x90, 0x33}, {0x86, 0x00}, {0x87, 0x0f}, {0x89, 0x00}, {0x8b, 0x44}, {0x8c, 0x66}, {0x9d, 0xc1},
    {0x8a, 0x10}, {0xad, 0x40}, {0xbe, 0x00}, {0xc0, 0x08}, {0xc1, 0x10}, {0xc2, 0x08}, {0xc3, 0x10}, {0xc4, 0x08},
    {0xc5, 0xf0}, {0xc6, 0xff}, {0xc7, 0x00}, {0xc8, 0x1a}, {0xc9, 0x80}, {0xca, 0x23}, {0xcb, 0x24}, {0xcc, 0xf4},
    {0xce, 0x74}, {0x00, 0x00}, {0xbd, 0x01}, {0xb8, 0x00},
};
static_assert(std::size(k_tbl_dvbs2) == 84);

struct MclkCandidate {
    std::uint32_t khz;
    std::uint8_t n;
};
// Master clock in kHz and the N value select_mclk writes to tuner register 0x16; select_xm reads
// 0x16 back and maps 0x5c to row 1 and 0x64 to row 2 of k_xm_list_KHz, so these entries and those
// rows must stay aligned.
constexpr MclkCandidate k_mclk_candidates[] = {{96000, 0x60}, {93000, 0x5c}, {99000, 0x64}};

// Each row is ascending and starts at its candidate's master clock; select_xm scans a row from the
// caller's lower bound upward.
constexpr std::uint32_t k_xm_list_KHz[3][8] = {
    {96000, 102400, 107162, 109714, 115200, 128000, 135529, 144000},
    {93000, 99200, 111600, 117473, 124000, 139500, 144000, 148800},
    {99000, 105600, 108000, 110511, 118800, 132000, 144000, 148500},
};

// Indexed by code_rate - 1 in get_per; the zero entry makes that code rate report a total of zero
// packets.
constexpr std::uint32_t k_s2_data_bits[12] = {15928, 21328, 25648, 32128, 38608, 42960,
                                              48328, 51568, 53760, 0,     57392, 58112};

// log2 as unsigned 8.24 fixed point, as the platform's intlog2 gives it.
std::uint64_t log2_fixed(std::uint32_t x)
{
    // Example: log2_fixed(8) = 3 × 2^24 = 50331648. Zero would give log2 = -inf, so every caller
    // keeps x at 1 or above.
    return static_cast<std::uint64_t>(std::llround(std::log2(x) * 16777216.0));
}

// Example: hi 0xff, lo 0xfe gives -2.
std::int32_t s16(std::uint8_t hi, std::uint8_t lo) { return static_cast<std::int16_t>((hi << 8) | lo); }

std::uint32_t ts_master_clock_for(const vx_fe_qz7k_handle* h, std::uint32_t delivery, std::uint32_t mode,
                                  std::uint32_t sym_rate)
{
    // connect() passes the requested delivery, so an AUTO request gets 96000 here even if the
    // search later moves to DVB-S2.
    if (delivery != VX_FE_MODE_DVBS2)
        return 96000;
    if (mode == VX_FE_TS_SERIAL && h->ts_auto_clock_serial != 0 && sym_rate < 18001)
        return 96000;
    return 144000;
}

// Payload byte rate of the locked channel (kHz).
std::uint32_t payload_rate(const vx_fe_qz7k_handle* h, std::uint32_t sr, const vx_fe_qz7k_channel_info& ci)
{
    // Each case is symbol rate × bits per symbol × code rate / 8, giving a byte rate in kHz for a
    // rate in ksps. DVB-S is QPSK and defaults to 3/4; e.g. 1/2 at 27500 gives 55000 >> 4 = 3437.
    // DVB-S2 defaults to 2/3; e.g. 8PSK 3/4 at 30000 gives 270000 >> 5 = 8437.
    if (h->delivery_current != VX_FE_MODE_DVBS2) {
        switch (ci.code_rate) {
        case VX_FE_CR_1_2:
            return (2 * sr) >> 4;
        case VX_FE_CR_2_3:
            return (4 * sr) / 24;
        case VX_FE_CR_5_6:
            return (10 * sr) / 48;
        case VX_FE_CR_7_8:
            return (14 * sr) >> 6;
        default:
            return (6 * sr) >> 5;
        }
    }
    // Bits per symbol; QPSK and any unlisted modulation count as 2.
    const std::uint32_t b = ci.modulation == VX_FE_MOD_8PSK     ? 3
                            : ci.modulation == VX_FE_MOD_16APSK ? 4
                            : ci.modulation == VX_FE_MOD_32APSK ? 5
                                                                : 2;
    switch (ci.code_rate) {
    case VX_FE_CR_1_4:
        return (b * sr) >> 5;
    case VX_FE_CR_1_3:
        return (b * sr) / 24;
    case VX_FE_CR_2_5:
        return (2 * sr * b) / 40;
    case VX_FE_CR_1_2:
        return (b * sr) >> 4;
    case VX_FE_CR_3_5:
        return (3 * sr * b) / 40;
    case VX_FE_CR_3_4:
        return (3 * sr * b) >> 5;
    case VX_FE_CR_4_5:
        return (4 * sr * b) / 40;
    case VX_FE_CR_5_6:
        return (5 * sr * b) / 48;
    case VX_FE_CR_8_9:
        return (b * sr) / 9;
    case VX_FE_CR_9_10:
        return (9 * sr * b) / 80;
    default:
        return (2 * sr * b) / 24;
    }
}

// Runs only when the low six bits of 0xb3 reach 0x21 and 0x7e bit 5 is clear. It sums energy of 21
// tap pairs, with k == 10 as the centre, and restarts the demodulator when side energy exceeds 5%
// of the centre. s2_restart_done makes get_lock_state call this at most once per connect().
void spread_check(vx_fe_qz7k_handle* h)
{
    if ((dmd_read(h, 0xb3) & 0x3f) < 0x21)
        return;
    if (dmd_read(h, 0x7e) & 0x20)
        return;
    auto tap = [h](std::uint8_t index) {
        dmd_write(h, 0x7a, index);
        // The low two bits come back in 0x7a after the index write and the high eight in 0x7b,
        // forming a 10-bit two's-complement value: 0x3ff becomes -1, 0x200 becomes -512.
        const std::uint32_t l = dmd_read(h, 0x7a) & 0x03;
        const std::uint32_t hv = dmd_read(h, 0x7b);
        std::int32_t v = static_cast<std::int32_t>((hv * 4) | l);
        if (v >= 0x200)
            v -= 0x400;
        return v;
    };
    std::uint32_t centre = 0;
    std::uint32_t side = 0;
    for (std::uint32_t k = 0; k <= 20; ++k) {
        const std::int32_t a = tap(static_cast<std::uint8_t>(4 * k));
        const std::int32_t b = tap(static_cast<std::uint8_t>(4 * k + 0x54));
        // With |v| at most 512 each energy is at most 524288, and 20 side taps times 100 stay near
        // 1.05e9, inside 32 bits.
        const std::uint32_t energy = static_cast<std::uint32_t>(a * a + b * b);
        if (k == 10)
            centre = energy;
        else
            side += energy;
    }
    if (centre == 0)
        return;
    // Rounds 100 × side / centre up: centre 1000 with side 50 gives 5 and no restart, side 51
    // gives 6 and a restart.
    if ((100 * side + centre - 1) / centre >= 6) {
        dmd_write(h, 0xbd, 0x03);
        dmd_write(h, 0xb2, 0x01);
        dmd_write(h, 0x00, 0x01);
        delay(h, 1);
        dmd_write(h, 0x00, 0x00);
        dmd_write(h, 0xb2, 0x00);
        h->s2_restart_done = 1;
    }
}

// Sums ten samples: the first value is 0x8d times 64 plus the low six bits of 0x8c, divided by 4;
// the second is half the square of 0x8e. get_snr and get_sat_quality compare the two.
void s2_samples(vx_fe_qz7k_handle* h, std::uint32_t& n_sum, std::uint32_t& s_sum)
{
    n_sum = 0;
    s_sum = 0;
    for (int i = 0; i < 10; ++i) {
        const std::uint32_t r8c = dmd_read(h, 0x8c);
        const std::uint32_t r8d = dmd_read(h, 0x8d);
        const std::uint32_t r8e = dmd_read(h, 0x8e);
        n_sum += ((r8d * 64) + (r8c & 0x3f)) / 4;
        s_sum += (r8e * r8e) / 2;
    }
}

}  // namespace

int _vx_fe_dmd_qz7k_select_mclk(vx_fe_qz7k_handle* h, std::uint32_t freq_mhz)
{
    std::uint8_t n = 0x60;
    // From 45011 ksps the clock is fixed at 110250 kHz with N 0x73. Otherwise the candidate whose
    // nearest multiple lies farthest from freq_mhz wins, with ties keeping the earlier one. At
    // 1152 MHz: 96 divides evenly (0), 93 leaves 36, 99 also 36, so 93000 is chosen. If every
    // distance is 0, mclk_khz keeps its prior value and N stays 0x60.
    if (h->sym_rate_ksps >= 45011) {
        h->mclk_khz = 110250;
        n = 0x73;
    } else {
        std::uint32_t best = 0;
        for (const MclkCandidate& c : k_mclk_candidates) {
            const std::uint32_t mhz = c.khz / 1000;
            const std::uint32_t r = freq_mhz % mhz;
            const std::uint32_t d = r > mhz / 2 ? mhz - r : r;
            if (d > best) {
                best = d;
                h->mclk_khz = c.khz;
                n = c.n;
            }
        }
    }
    // 96000 and any unlisted clock take 0x44.
    const std::uint8_t a0 = h->mclk_khz == 93000    ? 0x42
                            : h->mclk_khz == 99000  ? 0x46
                            : h->mclk_khz == 110250 ? 0x4e
                                                    : 0x44;
    dmd_write(h, 0xa0, a0);
    // Read-modify-write keeps the other bits of tuner 0x15; only bit 1 follows the high-rate case.
    // N goes to 0x16 between the 0x05/0x11 writes and the two 5-unit delays.
    const std::uint8_t r15 = tn_read(h, 0x15);
    tn_write(h, 0x05, 0x40);
    tn_write(h, 0x11, 0x08);
    tn_write(h, 0x15, static_cast<std::uint8_t>(h->sym_rate_ksps >= 45011 ? (r15 | 0x02) : (r15 & ~0x02)));
    tn_write(h, 0x16, n);
    delay(h, 5);
    tn_write(h, 0x05, 0x00);
    tn_write(h, 0x11, h->sym_rate_ksps >= 45011 ? 0x0e : 0x0a);
    delay(h, 5);
    return 0;
}

int _vx_fe_dmd_qz7k_select_xm(vx_fe_qz7k_handle* h, std::uint32_t* xm_khz, std::uint32_t freq_mhz)
{
    std::uint32_t sr = 0;
    stand_in::_vx_fe_dmd_qz7k_get_sym_rate(h, &sr);
    // Distance the chosen clock's nearest multiple must exceed: (0.675 × sr + 2000) × 1.1 kHz. At
    // 27500 ksps: 18562 + 2000 = 20562, times 1.1 gives 22618.
    const std::uint32_t limit = ((sr * 135) / 200 + 2000) * 110 / 100;
    const std::uint8_t r16 = tn_read(h, 0x16);
    const std::uint32_t* row = k_xm_list_KHz[r16 == 0x5c ? 1 : r16 == 0x64 ? 2 : 0];
    // Works in whole MHz, so the sub-MHz part of the tuner frequency is dropped.
    const std::uint32_t f = freq_mhz * 1000;
    for (int i = 0; i < 8; ++i) {
        const std::uint32_t c = row[i];
        // *xm_khz is in and out: the caller's value is a lower bound and the first row entry at or
        // above it far enough from the tuner frequency is taken, else the row's largest.
        if (c < *xm_khz)
            continue;
        const std::uint32_t r = f % c;
        const std::uint32_t d = r > c / 2 ? c - r : r;
        if (d > limit) {
            *xm_khz = c;
            return 0;
        }
    }
    *xm_khz = row[7];
    return 0;
}

int _vx_fe_dmd_qz7k_set_clock_ratio(vx_fe_qz7k_handle* h)
{
    std::uint32_t sr = 0;
    stand_in::_vx_fe_dmd_qz7k_get_sym_rate(h, &sr);
    // A zero symbol-rate readback returns an error before any register is touched.
    if (sr == 0)
        return VX_FE_ERR_INVALID;
    dmd_set_bits(h, 0x9d, 0x08);
    vx_fe_qz7k_channel_info ci{};
    vx_fe_dmd_qz7k_get_channel_info(h, &ci);
    const std::uint32_t mode = ts_mode_from_fd(dmd_read(h, 0xfd));
    h->ts_out_mode = mode;
    // With automatic clocking off for this mode, only ts_out_mode is refreshed.
    if (!ts_auto_clock(h, mode))
        return 0;
    const std::uint32_t r = payload_rate(h, sr, ci);
    std::uint32_t q = 0;
    _vx_fe_dmd_qz7k_get_ts_mclk(h, &q);
    if (mode == VX_FE_TS_SERIAL) {
        // Serial clock target is 9.8 × payload rate (3437 gives 33682), possibly raised by
        // select_xm below 45011 ksps; the clock is reprogrammed only when it differs, inside the
        // same 0x06 bracket connect() uses.
        std::uint32_t x = (49 * r) / 5;
        if (sr < 45011)
            stand_in::_vx_fe_dmd_qz7k_select_xm(h, &x, h->tuner_freq_khz / 1000);
        if (x != q) {
            dmd_write(h, 0x06, 0xe0);
            _vx_fe_dmd_qz7k_set_ts_mclk(h, x);
            dmd_write(h, 0x06, 0x00);
        }
        _vx_fe_dmd_qz7k_get_ts_mclk(h, &h->ts_serial_mclk_khz);
        dmd_write(h, 0x20, h->ts_serial_mclk_khz < 116001 ? 0x55 : 0x56);
        return 0;
    }
    // Parallel output only records a clock tier in ts_serial_mclk_khz. The divide ratio is the
    // current clock over 1.05 × payload rate, floored at 6000: 96000 with a rate of 3437 gives d =
    // 6000 and a ratio of 16.
    if (h->delivery_current != VX_FE_MODE_DVBS2) {
        const std::uint32_t w = (46 * r) / 5;
        h->ts_serial_mclk_khz = w <= 72000 ? 72000 : 96000;
    } else {
        const std::uint32_t w = (49 * r) / 5;
        h->ts_serial_mclk_khz = w <= 72000 ? 72000 : w <= 96000 ? 96000 : w <= 115200 ? 115200 : 144000;
    }
    std::uint32_t d = (105 * r) / 100;
    if (d < 6000)
        d = 6000;
    const auto [first, second] = ts_divide_pair((q / d) & 0xffff);
    _vx_fe_dmd_qz7k_set_ts_divide_ratio(h, h->delivery_current, first, second);
    return 0;
}

int _vx_fe_dmd_qz7k_set_sym_rate(vx_fe_qz7k_handle* h, std::uint32_t sym_rate_ksps)
{
    const std::int32_t mclk = static_cast<std::int32_t>(h->mclk_khz);
    // Rounded sr × 65536 / mclk, e.g. 27500 at 96000 gives 18773; only the low 16 bits reach
    // 0x61/0x62, and h->mclk_khz must already hold select_mclk's choice.
    const std::uint32_t value =
        ((sym_rate_ksps * 32768) + static_cast<std::uint32_t>(mclk / 4)) / static_cast<std::uint32_t>(mclk / 2);
    dmd_write(h, 0x61, static_cast<std::uint8_t>(value & 0xff));
    dmd_write(h, 0x62, static_cast<std::uint8_t>((value >> 8) & 0xff));
    return 0;
}

int _vx_fe_dmd_qz7k_get_sym_rate(vx_fe_qz7k_handle* h, std::uint32_t* sym_rate_ksps)
{
    const std::uint32_t lo = dmd_read(h, 0x6d);
    const std::uint32_t hi = dmd_read(h, 0x6e);
    *sym_rate_ksps = ((hi * 256 + lo) * h->mclk_khz) / 65536;
    return 0;
}

int _vx_fe_dmd_qz7k_set_carrier_offset(vx_fe_qz7k_handle* h, std::int32_t offset_khz)
{
    const std::int32_t mclk = static_cast<std::int32_t>(h->mclk_khz);
    // Same 65536 / mclk scale as the readers. Division truncates toward zero, so -3000 at 96000
    // gives -2047, wrapped to 63489 (0xf801) as 16-bit two's complement.
    std::int32_t v = (offset_khz * 131072 + mclk) / (2 * mclk);
    if (v < 0)
        v += 65536;
    dmd_write(h, 0x5f, static_cast<std::uint8_t>((v >> 8) & 0xff));
    dmd_write(h, 0x5e, static_cast<std::uint8_t>(v & 0xff));
    // Stored so get_lock_state can restore it after a global reset.
    h->carrier_offset_khz = offset_khz;
    return 0;
}

int _vx_fe_dmd_qz7k_get_carrier_offset(vx_fe_qz7k_handle* h, std::int32_t* offset_khz)
{
    const std::uint8_t s = dmd_read(h, 0x5d);
    // Clearing the low three bits of 0x5d selects which value 0x5e/0x5f show; the selector is left
    // cleared afterwards.
    dmd_write(h, 0x5d, static_cast<std::uint8_t>(s & ~0x07));
    const std::uint8_t lo = dmd_read(h, 0x5e);
    const std::uint8_t hi = dmd_read(h, 0x5f);
    *offset_khz = s16(hi, lo) * static_cast<std::int32_t>(h->mclk_khz) / 65536;
    return 0;
}

int _vx_fe_dmd_qz7k_get_total_carrier_offset(vx_fe_qz7k_handle* h, std::int32_t* offset_khz)
{
    const std::uint8_t s = dmd_read(h, 0x5d);
    dmd_write(h, 0x5d, static_cast<std::uint8_t>(s & ~0x07));
    std::uint8_t lo = dmd_read(h, 0x5e);
    std::uint8_t hi = dmd_read(h, 0x5f);
    const std::int32_t a = s16(hi, lo);
    // Selector 6 gives a second value that is subtracted from the first; 0x5d is left with
    // selector 6.
    dmd_write(h, 0x5d, static_cast<std::uint8_t>((s & ~0x07) | 0x06));
    lo = dmd_read(h, 0x5e);
    hi = dmd_read(h, 0x5f);
    const std::int32_t b = s16(hi, lo);
    *offset_khz = (a - b) * static_cast<std::int32_t>(h->mclk_khz) / 65536;
    return 0;
}

int _vx_fe_dmd_qz7k_check_CCI(vx_fe_qz7k_handle* h, std::uint32_t* status)
{
    std::uint8_t v = dmd_read(h, 0xb3);
    // Waits for 0xb3 to leave 0x38 and values below 4, with up to ten delays of 10; after the
    // eleventh matching read the status becomes UNLOCKED. Otherwise *status keeps the caller's
    // value.
    for (int reads = 1; v == 0x38 || v < 4; ++reads) {
        if (reads == 11) {
            *status = VX_FE_UNLOCKED;
            return 0;
        }
        delay(h, 10);
        v = dmd_read(h, 0xb3);
    }
    int count = 0;
    // Any of up to 15 samples with bit 7 set sets 0x56 bit 0 at once. If at least 10 samples are 3
    // or more, 0x56 is left alone; otherwise bit 0 is set.
    for (int i = 0; i < 15; ++i) {
        const std::uint8_t r = dmd_read(h, 0x59);
        if (r & 0x80) {
            dmd_set_bits(h, 0x56, 0x01);
            delay(h, 1);
            return 0;
        }
        if (r >= 3)
            ++count;
    }
    if (count >= 10) {
        delay(h, 1);
        return 0;
    }
    dmd_set_bits(h, 0x56, 0x01);
    delay(h, 1);
    return 0;
}

int _vx_fe_dmd_qz7k_set_demod(vx_fe_qz7k_handle* h, std::uint32_t sym_rate_ksps, std::uint32_t delivery)
{
    const bool s2 = delivery == VX_FE_MODE_DVBS2;
    dmd_assign_bits(h, 0x08, 0x04, s2);
    const std::uint32_t m = ts_mode_from_fd(dmd_read(h, 0xfd));
    h->ts_out_mode = m;
    // The result of the table load is what set_demod returns; the later writes have no error path.
    int result = s2 ? _vx_fe_dmd_qz7k_init_reg(h, k_tbl_dvbs2, 84) : _vx_fe_dmd_qz7k_init_reg(h, k_tbl_dvbs, 81);
    const std::uint32_t t = m == VX_FE_TS_SLOW_PARALLEL ? 6000 : ts_parallel_byte_clock(h->ts_parallel_clock_sel);
    // These bits are applied after the table because it writes 0x4d and 0x30 itself and would
    // otherwise overwrite them.
    dmd_assign_bits(h, 0x4d, 0x02, h->spectrum_invert != 0);
    dmd_assign_bits(h, 0x30, 0x10, h->r30_bit4_set != 0);
    std::uint32_t master = 96000;
    if (!s2) {
        dmd_set_bits(h, 0x29, 0x10);
    } else {
        dmd_clear_bits(h, 0x29, 0x10);
        master = ts_master_clock_for(h, delivery, m, sym_rate_ksps);
        // At 5000 ksps and below, four table values are overridden for DVB-S2.
        if (sym_rate_ksps <= 5000) {
            dmd_write(h, 0xc0, 0x04);
            dmd_write(h, 0x8a, 0x09);
            dmd_write(h, 0x8b, 0x22);
            dmd_write(h, 0x8c, 0x88);
        }
    }
    dmd_write(h, 0x06, 0xe0);
    _vx_fe_dmd_qz7k_set_ts_mclk(h, master);
    dmd_write(h, 0x06, 0x00);
    dmd_set_bits(h, 0x9d, 0x08);
    dmd_set_bits(h, 0x30, 0x80);
    std::uint32_t actual = 0;
    _vx_fe_dmd_qz7k_get_ts_mclk(h, &actual);
    if (m == VX_FE_TS_SERIAL) {
        _vx_fe_dmd_qz7k_set_ts_divide_ratio(h, delivery, 0, 0);
    } else {
        // Parallel output divides the actual clock by the target byte clock rounded up: 96000 with
        // t = 6000 gives 16.
        const auto [first, second] = ts_divide_pair(((actual + t - 1) / t) & 0xffff);
        _vx_fe_dmd_qz7k_set_ts_divide_ratio(h, delivery, first, second);
    }
    std::uint8_t fd = dmd_read(h, 0xfd);
    // 0xfd bit 7 follows DVB-S2, and 0xca bit 0 then copies 0xfd bit 3.
    fd = static_cast<std::uint8_t>(s2 ? (fd | 0x80) : (fd & ~0x80));
    dmd_write(h, 0xfd, fd);
    const std::uint8_t ca = dmd_read(h, 0xca);
    dmd_write(h, 0xca, static_cast<std::uint8_t>((ca & ~0x01) | ((fd >> 3) & 0x01)));
    dmd_write(h, 0x33, 0x99);
    dmd_set_bits(h, 0x25, 0x08);
    dmd_set_bits(h, 0xc9, 0x08);
    dmd_write(h, 0xc3, 0x08);
    // Three symbol-rate bands: up to 3000, up to 10000, and above.
    dmd_write(h, 0xc8, sym_rate_ksps <= 3000 ? 0x20 : sym_rate_ksps <= 10000 ? 0x10 : 0x06);
    dmd_write(h, 0xc4, 0x08);
    dmd_write(h, 0xc7, 0x00);
    stand_in::_vx_fe_dmd_qz7k_set_sym_rate(h, sym_rate_ksps);
    dmd_clear_bits(h, 0x56, 0x01);
    dmd_clear_bits(h, 0x76, 0x80);
    return result;
}

int vx_fe_dmd_qz7k_connect(vx_fe_qz7k_handle* h, std::uint32_t freq_mhz, std::uint32_t sym_rate_ksps,
                           std::uint32_t delivery)
{
    // Both tuner callbacks are needed before anything else is touched.
    if (load_shared(vx_fe_tn_set_tuner) == nullptr || load_shared(vx_fe_tn_get_offset) == nullptr)
        return VX_FE_ERR_NO_CALLBACK;
    // Per-tune flags are reset here; get_lock_state relies on them to run the CCI check and spread
    // check once and to recompute the clock after lock.
    h->sym_rate_ksps = sym_rate_ksps;
    h->delivery_request = delivery;
    h->locked_once = 0;
    h->s2_restart_done = 0;
    h->cci_check_pending = 1;
    h->spectrum_invert = h->iq_inverted ^ h->unicable_enabled;
    const std::uint32_t mode = ts_mode_from_fd(dmd_read(h, 0xfd));
    h->ts_out_mode = mode;
    if (ts_auto_clock(h, mode))
        h->clock_ratio_pending = 1;
    // A hold left on 0xb2 by an out-of-limit lock is released before retuning.
    if (h->offset_limit_enabled != 0 && dmd_read(h, 0xb2) == 0x01) {
        dmd_write(h, 0x00, 0x00);
        dmd_write(h, 0xb2, 0x00);
    }
    std::uint32_t tuner_khz = freq_mhz * 1000;
    h->delivery_current = delivery == VX_FE_MODE_AUTO ? std::uint32_t{VX_FE_MODE_DVBS} : delivery;
    std::uint32_t shift = 0;
    // Below 5000 ksps on direct tuning the tuner is set 3000 kHz high and the same shift is added
    // to the carrier offset, so the demodulator compensates for it.
    if (sym_rate_ksps < 5000 && h->unicable_enabled == 0) {
        tuner_khz += 3000;
        shift = 3000;
    }
    h->tuner_freq_khz = tuner_khz;
    const std::uint32_t ts_clock = ts_master_clock_for(h, delivery, mode, sym_rate_ksps);
    // The 0x06 bracket surrounds clock changes. select_mclk must run before set_demod because
    // set_sym_rate and the carrier offset scale use mclk_khz.
    dmd_write(h, 0x06, 0xe0);
    stand_in::_vx_fe_dmd_qz7k_select_mclk(h, h->tuner_freq_khz / 1000);
    _vx_fe_dmd_qz7k_set_ts_mclk(h, ts_clock);
    dmd_write(h, 0x06, 0x00);
    delay(h, 10);
    // Direct tuning only: the single-cable path is not stood in for.
    load_shared(vx_fe_tn_set_tuner)(h, tuner_khz, sym_rate_ksps, shift);
    // 0xb2 and 0x00 stay at 1 while the table, symbol rate and offset are programmed, and are
    // cleared afterwards; get_lock_state uses the same pairing.
    dmd_write(h, 0xb2, 0x01);
    dmd_write(h, 0x00, 0x01);
    stand_in::_vx_fe_dmd_qz7k_set_demod(h, sym_rate_ksps, h->delivery_current);
    stand_in::_vx_fe_dmd_qz7k_set_carrier_offset(h, load_shared(vx_fe_tn_get_offset)(h) +
                                                        static_cast<std::int32_t>(shift));
    dmd_write(h, 0x00, 0x00);
    dmd_write(h, 0xb2, 0x00);
    return 0;
}

int vx_fe_dmd_qz7k_get_lock_state(vx_fe_qz7k_handle* h, vx_fe_lock_state* state)
{
    // Only state is checked for null.
    if (state == nullptr)
        return VX_FE_ERR_INVALID;
    *state = VX_FE_LOCK_SEARCHING;
    // The offset-limit hold from a previous poll reports UNLOCKED until connect() releases it.
    if (h->offset_limit_enabled != 0 && dmd_read(h, 0xb2) == 0x01) {
        *state = VX_FE_UNLOCKED;
        return 0;
    }
    if (h->cci_check_pending != 0) {
        // An UNLOCKED result leaves cci_check_pending set, so the next poll runs the check again.
        stand_in::_vx_fe_dmd_qz7k_check_CCI(h, state);
        if (*state == VX_FE_UNLOCKED)
            return 0;
        h->cci_check_pending = 0;
    }
    bool locked = false;
    if (h->delivery_current != VX_FE_MODE_DVBS2) {
        // DVB-S needs the low three bits of both 0xd1 and 0x0d; DVB-S2 needs 0x0d masked with
        // 0x8f.
        locked = (dmd_read(h, 0xd1) & 0x07) == 0x07 && (dmd_read(h, 0x0d) & 0x07) == 0x07;
    } else {
        if (!(dmd_read(h, 0x76) & 0x40) && h->s2_restart_done == 0)
            spread_check(h);
        locked = (dmd_read(h, 0x0d) & 0x8f) == 0x8f;
    }
    const bool auto_clock = ts_auto_clock(h, h->ts_out_mode);
    if (locked) {
        *state = VX_FE_LOCKED;
        h->locked_once = 1;
        if (h->offset_limit_enabled != 0) {
            std::int32_t offset = 0;
            stand_in::_vx_fe_dmd_qz7k_get_total_carrier_offset(h, &offset);
            const std::int32_t limit = static_cast<std::int32_t>(h->offset_limit_khz);
            // An offset equal to ±limit counts as out of range. The hold written here makes later
            // polls report UNLOCKED at the top.
            if (!(offset > -limit && offset < limit)) {
                dmd_write(h, 0xb2, 0x01);
                dmd_write(h, 0x00, 0x01);
                *state = VX_FE_UNLOCKED;
            }
        }
        // The clock ratio is recomputed once per lock; any poll without lock re-arms it.
        if (auto_clock && h->clock_ratio_pending != 0) {
            h->clock_ratio_pending = 0;
            stand_in::_vx_fe_dmd_qz7k_set_clock_ratio(h);
        }
        return 0;
    }
    if (auto_clock)
        h->clock_ratio_pending = 1;
    const std::uint8_t b3 = dmd_read(h, 0xb3);
    // With a fixed delivery either top bit of 0xb3 reports UNLOCKED, otherwise SEARCHING; no
    // retuning happens.
    if (h->delivery_request != VX_FE_MODE_AUTO) {
        if (b3 & 0xc0)
            *state = VX_FE_UNLOCKED;
        return 0;
    }
    if (b3 & 0x80) {
        *state = VX_FE_UNLOCKED;
        dmd_write(h, 0xb2, 0x01);
        delay(h, 2);
        dmd_write(h, 0xb2, 0x00);
        return 0;
    }
    // Under AUTO, bit 6 before any lock triggers a global reset, restores the stored carrier
    // offset, switches between DVB-S and DVB-S2 and reloads the demodulator under the 0xb2/0x00
    // hold.
    if ((b3 & 0x40) && h->locked_once == 0) {
        vx_fe_dmd_qz7k_global_reset(h);
        stand_in::_vx_fe_dmd_qz7k_set_carrier_offset(h, h->carrier_offset_khz);
        h->delivery_current =
            h->delivery_current == VX_FE_MODE_DVBS ? std::uint32_t{VX_FE_MODE_DVBS2} : std::uint32_t{VX_FE_MODE_DVBS};
        dmd_write(h, 0xb2, 0x01);
        dmd_write(h, 0x00, 0x01);
        stand_in::_vx_fe_dmd_qz7k_set_demod(h, h->sym_rate_ksps, h->delivery_current);
        dmd_write(h, 0x00, 0x00);
        dmd_write(h, 0xb2, 0x00);
    }
    return 0;
}

int vx_fe_dmd_qz7k_get_snr(vx_fe_qz7k_handle* h, std::uint32_t* snr)
{
    *snr = 0;
    // The result is 10000 × log10(s/n) from 8.24 fixed-point logs, truncated.
    if (h->delivery_current == VX_FE_MODE_DVBS2) {
        std::uint32_t n = 0, s = 0;
        s2_samples(h, n, s);
        if (n == 0)
            n = 1;
        // n is floored at 1, and no SNR is reported unless s exceeds n.
        if (n >= s)
            return 0;
        *snr = static_cast<std::uint32_t>((log2_fixed(s) - log2_fixed(n)) * 10000 / log2_fixed(10));
        return 0;
    }
    std::uint32_t sum = 0;
    for (int i = 0; i < 10; ++i)
        sum += dmd_read(h, 0xff);
    // DVB-S compares ten 0xff samples with 80: a sum of 800 gives 10000, and 80 or less gives 0.
    if (sum < 81)
        return 0;
    *snr = static_cast<std::uint32_t>((log2_fixed(sum) - log2_fixed(80)) * 10000 / log2_fixed(10));
    return 0;
}

int vx_fe_dmd_qz7k_get_per(vx_fe_qz7k_handle* h, std::uint32_t* total, std::uint32_t* errors)
{
    *total = h->pre_total_packags;
    *errors = h->pre_err_packags;
    // The outputs start as the previous poll's stored values before the error count is cleared.
    h->pre_err_packags = 0;
    if (h->delivery_current == VX_FE_MODE_DVBS2) {
        vx_fe_qz7k_channel_info ci{};
        vx_fe_dmd_qz7k_get_channel_info(h, &ci);
        const std::uint32_t k = (ci.code_rate >= 1 && ci.code_rate <= 12) ? k_s2_data_bits[ci.code_rate - 1] : 0;
        const std::uint32_t f2 = dmd_read(h, 0xd7);
        const std::uint32_t f1 = dmd_read(h, 0xd6);
        const std::uint32_t f0 = dmd_read(h, 0xd5);
        const std::uint32_t frames = f2 * 65536 + f1 * 256 + f0;
        const std::uint32_t e1 = dmd_read(h, 0xf8);
        const std::uint32_t e0 = dmd_read(h, 0xf7);
        const std::uint32_t errs = e1 * 256 + e0;
        // Total packets are frames × data bits per frame / 1504, where 1504 = 188 × 8; a code rate
        // outside 1 to 12 gives a total of 0.
        const auto tot = static_cast<std::uint32_t>(static_cast<std::uint64_t>(frames) * k / 1504);
        h->pre_err_packags = errs;
        h->pre_total_packags = tot;
        // Only after 3000 frames are the counters reset and the fresh figures returned; before
        // that the caller gets the previous stored values while the handle already holds the new
        // ones.
        if (frames >= 3001) {
            dmd_write(h, 0xd1, 0x01);
            dmd_write(h, 0xf9, 0x01);
            dmd_write(h, 0xf9, 0x00);
            dmd_write(h, 0xd1, 0x00);
            *total = tot;
            *errors = errs;
        }
        return 0;
    }
    dmd_write(h, 0xf9, 0x04);
    const std::uint8_t f = dmd_read(h, 0xf8);
    // A new error count is latched from 0xf6/0xf7 only while 0xf8 bit 4 is clear; writing bit 4
    // back marks it taken. The total is a fixed window chosen by bit 3.
    if (!(f & 0x10)) {
        const std::uint32_t lo = dmd_read(h, 0xf6);
        const std::uint32_t hi = dmd_read(h, 0xf7);
        h->pre_err_packags = hi * 256 + lo;
        dmd_write(h, 0xf8, static_cast<std::uint8_t>(f | 0x10));
    }
    *errors = h->pre_err_packags;
    *total = (f & 0x08) ? 0x100000 : 0x800000;
    return 0;
}

int vx_fe_dmd_qz7k_get_sat_quality(vx_fe_qz7k_handle* h, std::uint8_t* quality)
{
    vx_fe_lock_state lock = VX_FE_UNLOCKED;
    vx_fe_dmd_qz7k_get_pure_lock(h, &lock);
    if (lock != VX_FE_LOCKED) {
        dmd_write(h, 0x63, 0x4f);
        std::uint32_t sum = 0;
        for (int i = 0; i < 3; ++i)
            sum += dmd_read(h, 0x8f);
        const std::uint32_t a = (sum / 3) & 0xff;
        *quality = static_cast<std::uint8_t>(a < 14 ? 0 : a <= 135 ? (a - 14) * 29 / 121 : 29);
        return 0;
    }
    if (h->delivery_current != VX_FE_MODE_DVBS2) {
        std::uint32_t sum = 0;
        for (int i = 0; i < 10; ++i)
            sum += dmd_read(h, 0xff);
        *quality = static_cast<std::uint8_t>(30 + (70 * (sum / 10)) / 256);
        return 0;
    }
    std::uint32_t n = 0, s = 0;
    s2_samples(h, n, s);
    // d is about 10 × log10 of the integer ratio, capped at 20 and floored at -5, then mapped onto
    // 30 to 100: a ratio of 10 gives d = 10 and quality 72. A zero signal average gives d = 0 and
    // quality 44.
    const std::uint32_t sa = s / 10, na = n / 10;
    std::int32_t d = 0;
    if (sa == 0) {
        d = 0;
    } else if (na == 0) {
        d = 20;
    } else if (na < sa) {
        const std::uint32_t r = std::min<std::uint32_t>(sa / na, 100);
        d = static_cast<std::int32_t>(std::lround(10000 * std::log10(r))) / 1000;
    } else {
        const std::uint32_t r = std::min<std::uint32_t>(na / sa, 100);
        d = -(static_cast<std::int32_t>(std::lround(10000 * std::log10(r))) / 1000);
        if (d < -5)
            d = -5;
    }
    *quality = static_cast<std::uint8_t>((d + 5) * 70 / 25 + 30);
    return 0;
}

}  // namespace orv7::test::stand_in
