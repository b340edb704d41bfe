// Single-cable tuning: the EN 50494 channel-change bytes, the reached frequency and the tuner call;
// the user-band detection walk and its outlier rejection; the duplicate test; the scan placeholder.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "chip/vx_fe_qz7000_internal.h"
#include "tests/support/chip_fixture.h"

namespace {

using namespace orv7::test;
using Rows = std::vector<Access>;

Rows operator+(Rows a, const Rows& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- stand-ins for the process-wide tuner slots ----

struct TunerCall {
    std::uint32_t freq_khz, sym_rate_ksps, lpf_extra_khz;
    friend bool operator==(const TunerCall&, const TunerCall&) = default;
};
std::ostream& operator<<(std::ostream& os, const TunerCall& c)
{
    return os << "{" << c.freq_khz << " kHz, " << c.sym_rate_ksps << " kSym/s, +" << c.lpf_extra_khz << "}";
}

std::vector<TunerCall> g_tuned;
int g_tune_status = 0;
std::map<std::uint32_t, std::int32_t> g_gain_at_khz;  // gain by the frequency last tuned
std::int32_t g_default_gain = 5000;

int record_tune(vx_fe_qz7k_handle*, std::uint32_t freq_khz, std::uint32_t sym_rate_ksps, std::uint32_t lpf_extra_khz)
{
    g_tuned.push_back({freq_khz, sym_rate_ksps, lpf_extra_khz});
    return g_tune_status;
}

int scripted_gain(vx_fe_qz7k_handle*, std::int32_t* gain)
{
    const auto it = g_tuned.empty() ? g_gain_at_khz.end() : g_gain_at_khz.find(g_tuned.back().freq_khz);
    *gain = it != g_gain_at_khz.end() ? it->second : g_default_gain;
    return 0;
}

// Installs the stand-ins in the tuner slots for one test; ChipTest empties the slots again after it.
class SingleCable : public ChipTest {
protected:
    SingleCable()
    {
        vx_fe_tn_set_tuner = record_tune;
        vx_fe_tn_get_gain = scripted_gain;
        g_tuned.clear();
        g_tune_status = 0;
        g_gain_at_khz.clear();
        g_default_gain = 5000;
    }

    // The data bytes the command left in the message registers 0xa3..0xaa.
    std::vector<std::uint8_t> command_bytes() const
    {
        std::vector<std::uint8_t> bytes;
        for (const Access& a : bus.writes())
            if (a.reg >= 0xa3 && a.reg <= 0xaa)
                bytes.push_back(static_cast<std::uint8_t>(a.value));
        return bytes;
    }
};

// ---- channel change ----

struct ChannelCase {
    const char* name;
    std::uint32_t freq_khz, ub_mhz;
    std::uint8_t user_band, bank;
    std::uint8_t d1, d2;
    std::uint32_t reached_khz;
};

// T = (f_MHz + u) / 4 - 350 truncated, kept to 16 bits; d1 = user band << 5 | bank << 2 | T bits 9:8,
// d2 = T bits 7:0; reached = the largest x <= f_MHz with x + u a multiple of 4, in kHz.
constexpr ChannelCase k_channels[] = {
    // 1550 + 1210 = 2760, T = 690 - 350 = 340 = 0x154
    {"1550 MHz", 1550000, 1210, 0, 0, 0x01, 0x54, 1550000},
    {"1550 MHz, band 2, bank 5", 1550000, 1210, 2, 5, 0x55, 0x54, 1550000},
    {"1551 MHz: same step, 1 MHz short", 1551000, 1210, 0, 0, 0x01, 0x54, 1550000},
    {"1550.999 MHz is 1550 MHz", 1550999, 1210, 0, 0, 0x01, 0x54, 1550000},
    {"1553 MHz: last of the step", 1553000, 1210, 0, 0, 0x01, 0x54, 1550000},
    {"1554 MHz: next step", 1554000, 1210, 0, 0, 0x01, 0x55, 1554000},
    // 4282 + 1210 = 5492, T = 1373 - 350 = 1023 = 0x3ff
    {"band 7, bank 7, T = 0x3ff", 4282000, 1210, 7, 7, 0xff, 0xff, 4282000},
    {"bank 8 keeps only bits 2:0", 1550000, 1210, 0, 8, 0x01, 0x54, 1550000},
    {"bank 13 is bank 5", 1550000, 1210, 0, 13, 0x15, 0x54, 1550000},
    // 1550 + 1420 = 2970, T = 742 - 350 = 392 = 0x188; 2968 - 1420 = 1548
    {"user band at 1420 MHz", 1550000, 1420, 1, 0, 0x21, 0x88, 1548000},
    // Below 4 x 350 - 1210 = 190 MHz the word wraps: 186 + 1210 = 1396, T = 349 - 350 = 0xffff
    {"190 MHz: T = 0", 190000, 1210, 0, 0, 0x00, 0x00, 190000},
    {"186 MHz: T wraps to 0xffff", 186000, 1210, 0, 0, 0x03, 0xff, 186000},
    // 100 + 1210 = 1310, T = 327 - 350 = 0xffe9; 1308 - 1210 = 98
    {"100 MHz: T wraps to 0xffe9", 100000, 1210, 3, 1, 0x67, 0xe9, 98000},
};

TEST_F(SingleCable, ChannelChangeBytesAndReachedFrequency)
{
    for (const ChannelCase& c : k_channels) {
        SCOPED_TRACE(c.name);
        bus.clear();
        g_tuned.clear();
        std::uint32_t reached = 0;
        EXPECT_EQ(vx_fe_unicable_set_tuner(h(), c.freq_khz, 27500, &reached, c.user_band, c.bank, c.ub_mhz), 0);
        // Framing 0xe0 (from master, no reply, first transmission), address 0x00, channel change 0x5a.
        EXPECT_EQ(command_bytes(), (std::vector<std::uint8_t>{0xe0, 0x00, 0x5a, c.d1, c.d2}));
        EXPECT_EQ(reached, c.reached_khz);
        // The tuner always sits on the user band, whatever the transponder.
        EXPECT_EQ(g_tuned, (std::vector<TunerCall>{{c.ub_mhz * 1000, 27500, 0}}));
        EXPECT_EQ(handle.tuner_freq_khz, c.ub_mhz * 1000);
    }
}

TEST_F(SingleCable, ChannelChangeIsOneFiveByteMessageWithoutReply)
{
    std::uint32_t reached = 0;
    EXPECT_EQ(vx_fe_unicable_set_tuner(h(), 1550000, 27500, &reached, 0, 0, 1210), 0);
    // Reg 0xa1 = 0x27: length 5 - 1 in bits 5:3, message function 111, no reply.
    const Rows expected = {dr(0xa2, 0x00), dw(0xa2, 0x00), dw(0xa3, 0xe0), dw(0xa4, 0x00), dw(0xa5, 0x5a),
                           dw(0xa6, 0x01), dw(0xa7, 0x54), dr(0xa1, 0x00), dw(0xa1, 0x27), sleep_ms(10),
                           dr(0xa1, 0x27), dr(0xa2, 0x00), dw(0xa2, 0x80)};
    EXPECT_EQ(bus.log(), expected);
}

TEST_F(SingleCable, CommandTimeOutIsReportedButTheTunerIsStillTuned)
{
    bus.set(Dev::dmd, 0xa1, 0x47);  // the function never ends
    std::uint32_t reached = 0;
    EXPECT_EQ(vx_fe_unicable_set_tuner(h(), 1551000, 27500, &reached, 0, 0, 1210), -12);
    EXPECT_EQ(reached, 1550000u);
    EXPECT_EQ(g_tuned, (std::vector<TunerCall>{{1210000, 27500, 0}}));
    EXPECT_EQ(handle.tuner_freq_khz, 1210000u);
}

TEST_F(SingleCable, TunerFailureIsReported)
{
    g_tune_status = -8;
    std::uint32_t reached = 0;
    EXPECT_EQ(vx_fe_unicable_set_tuner(h(), 1550000, 27500, &reached, 0, 0, 1210), -8);
    EXPECT_EQ(g_tuned.size(), 1u);
}

TEST_F(SingleCable, WithoutATunerSlotNothingIsSent)
{
    vx_fe_tn_set_tuner = nullptr;
    handle.tuner_freq_khz = 7;
    std::uint32_t reached = 0;
    EXPECT_EQ(vx_fe_unicable_set_tuner(h(), 1551000, 27500, &reached, 0, 0, 1210), -11);
    EXPECT_TRUE(bus.log().empty());
    EXPECT_EQ(reached, 1550000u);  // still computed: a caller that ignores the status reads a sane value
    EXPECT_EQ(handle.tuner_freq_khz, 7u);
}

TEST_F(SingleCable, WithoutAPlaceForTheReachedFrequencyNothingHappens)
{
    EXPECT_EQ(vx_fe_unicable_set_tuner(h(), 1550000, 27500, nullptr, 0, 0, 1210), -3);
    EXPECT_TRUE(bus.log().empty());
    EXPECT_TRUE(g_tuned.empty());
}

// ---- user-band detection ----

constexpr std::uint32_t k_untouched = 0xdeadbeef;

std::vector<vx_fe_unicable_ub_rec> fresh_records(std::size_t n)
{
    return std::vector<vx_fe_unicable_ub_rec>(n, {k_untouched, k_untouched, k_untouched, k_untouched, k_untouched});
}

TEST_F(SingleCable, DetectionWalksTheGridAndRecordsTheGain)
{
    handle.unicable_ub_count = 99;
    handle.iq_inverted = 1;
    g_gain_at_khz = {{965000, 4100}, {995000, 4200}, {1025000, -300}, {1055000, 4000}};
    auto records = fresh_records(5);
    vx_fe_dmd_qz7k_unicable_blind_detect(h(), 950, 1070, records.data(), 0);

    EXPECT_EQ(handle.spectrum_invert, 1u);  // iq_inverted 1 XOR unicable_enabled 0
    // Grid: 950 + 15, then every 30 MHz below 1070; a 20 ms AGC settle at each point, no register access.
    EXPECT_EQ(bus.log(), (Rows{sleep_ms(20), sleep_ms(20), sleep_ms(20), sleep_ms(20)}));
    EXPECT_EQ(g_tuned, (std::vector<TunerCall>{
                           {965000, 40000, 0}, {995000, 40000, 0}, {1025000, 40000, 0}, {1055000, 40000, 0}}));
    EXPECT_EQ(handle.tuner_freq_khz, 1055000u);
    // None is an outlier: the mean is 3075 and 4200 is 136 % of it.
    ASSERT_EQ(handle.unicable_ub_count, 4);
    const std::uint32_t freqs[] = {965, 995, 1025, 1055};
    const std::uint32_t metrics[] = {4100, 4200, 0, 4000};  // a negative gain (very strong band) records as 0
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].ub_freq_mhz, freqs[i]);
        EXPECT_EQ(records[i].ub_valid, 1u);
        EXPECT_EQ(records[i].ub_aux, 0u);
        EXPECT_EQ(records[i].ub_spare, k_untouched);
        EXPECT_EQ(records[i].ub_metric, metrics[i]);
    }
    EXPECT_EQ(records[4].ub_freq_mhz, k_untouched);
}

TEST_F(SingleCable, DetectionWithSendOnPowersTheLnbAndSendsTheCommandFirst)
{
    handle.unicable_enabled = 1;
    auto records = fresh_records(1);
    vx_fe_dmd_qz7k_unicable_blind_detect(h(), 950, 966, records.data(), 1);

    EXPECT_EQ(handle.spectrum_invert, 1u);
    // Supply on at 18 V, tone off, no envelope (default wiring: lines 00, idle 10); then E0 10 5B 00 00
    // without reply; 10 ms of quiet; one grid point.
    const Rows lnb = {dr(0xa1, 0x00), dr(0xa2, 0x00), dw(0xa2, 0x80), dw(0xa1, 0x00)};
    const Rows command = {dr(0xa2, 0x80), dw(0xa2, 0x00), dw(0xa3, 0xe0), dw(0xa4, 0x10), dw(0xa5, 0x5b),
                          dw(0xa6, 0x00), dw(0xa7, 0x00), dr(0xa1, 0x00), dw(0xa1, 0x27), sleep_ms(10),
                          dr(0xa1, 0x27), dr(0xa2, 0x00), dw(0xa2, 0x80)};
    EXPECT_EQ(bus.log(), lnb + command + Rows({sleep_ms(10), sleep_ms(20)}));
    EXPECT_EQ(g_tuned, (std::vector<TunerCall>{{965000, 40000, 0}}));
    EXPECT_EQ(handle.unicable_ub_count, 1);
}

struct GridCase {
    const char* name;
    std::uint32_t start, end;
    std::vector<std::uint32_t> points_mhz;
};

TEST_F(SingleCable, DetectionGridBounds)
{
    const GridCase cases[] = {
        {"end is exclusive", 950, 1025, {965, 995}},
        {"first point at the end: none", 950, 965, {}},
        {"start after end: none", 2150, 950, {}},
        // On a 16-bit frequency the walk would wrap round to low frequencies and never reach the end.
        {"stops before leaving 16 bits", 65500, 70000, {65515}},
        {"first point beyond 16 bits: none", 65530, 70000, {}},
        {"start near the top of 32 bits: none", 0xfffffff0u, 0xffffffffu, {}},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_tuned.clear();
        auto records = fresh_records(4);
        vx_fe_dmd_qz7k_unicable_blind_detect(h(), c.start, c.end, records.data(), 0);
        std::vector<TunerCall> expected;
        for (std::uint32_t f : c.points_mhz)
            expected.push_back({f * 1000, 40000, 0});
        EXPECT_EQ(g_tuned, expected);
        EXPECT_EQ(handle.unicable_ub_count, c.points_mhz.size());
    }
}

TEST_F(SingleCable, DetectionKeepsAtMost255Records)
{
    // 0 to 65535 MHz has 2185 grid points; the handle's 8-bit count holds 255, and an index past it
    // would land on record 0 again.
    auto records = fresh_records(300);
    vx_fe_dmd_qz7k_unicable_blind_detect(h(), 0, 65535, records.data(), 0);
    EXPECT_EQ(handle.unicable_ub_count, 255);
    EXPECT_EQ(g_tuned.size(), 255u);
    EXPECT_EQ(records[0].ub_freq_mhz, 15u);
    EXPECT_EQ(records[254].ub_freq_mhz, 15u + 254 * 30);
    EXPECT_EQ(records[255].ub_freq_mhz, k_untouched);
}

struct OutlierCase {
    const char* name;
    std::vector<std::int32_t> gains;  // at 965, 995, 1025, ... MHz
    std::vector<std::uint32_t> valid;
    std::uint8_t count;
};

// The mean is taken over gains up to 8500 (accepted); a record at 151 % of the mean or more is
// cleared and leaves the count.
const OutlierCase k_outliers[] = {
    // mean 6000: 9060 is 151 %, 9059 is 150.98 % (the percentage is truncated)
    {"151 percent is out, 150 stays", {6000, 6000, 9060, 9059}, {1, 1, 0, 1}, 3},
    // 8500 is accepted: mean (4000 + 8500) / 2 = 6250, 8500 is 136 %, 12000 is 192 %
    {"8500 is in the mean", {4000, 8500, 12000}, {1, 1, 0}, 2},
    // 8501 is not: mean 4000, 8501 is 212 %
    {"8501 is not in the mean", {4000, 8501, 12000}, {1, 0, 0}, 1},
    {"nothing accepted: nothing rejected", {9000, 20000, 8501}, {1, 1, 1}, 3},
    {"mean of 0: nothing rejected", {0, -5, 0, 9000}, {1, 1, 1, 1}, 4},
};

TEST_F(SingleCable, DetectionRejectsOutliersAgainstTheMeanOfAcceptedRecords)
{
    for (const OutlierCase& c : k_outliers) {
        SCOPED_TRACE(c.name);
        g_gain_at_khz.clear();
        for (std::size_t i = 0; i < c.gains.size(); ++i)
            g_gain_at_khz[static_cast<std::uint32_t>(965 + 30 * i) * 1000] = c.gains[i];
        auto records = fresh_records(c.gains.size());
        vx_fe_dmd_qz7k_unicable_blind_detect(h(), 950, static_cast<std::uint32_t>(950 + 30 * c.gains.size()),
                                             records.data(), 0);
        std::vector<std::uint32_t> valid;
        for (const auto& r : records)
            valid.push_back(r.ub_valid);
        EXPECT_EQ(valid, c.valid);
        EXPECT_EQ(handle.unicable_ub_count, c.count);
    }
}

TEST_F(SingleCable, DetectionWithoutTunerSlotsOrRecordsKeepsNothing)
{
    handle.unicable_ub_count = 9;
    vx_fe_dmd_qz7k_unicable_blind_detect(h(), 950, 1040, nullptr, 0);
    EXPECT_EQ(handle.unicable_ub_count, 0);
    EXPECT_TRUE(g_tuned.empty());

    auto records = fresh_records(3);
    vx_fe_tn_get_gain = nullptr;
    handle.unicable_ub_count = 9;
    vx_fe_dmd_qz7k_unicable_blind_detect(h(), 950, 1040, records.data(), 1);
    EXPECT_EQ(handle.unicable_ub_count, 0);
    EXPECT_TRUE(g_tuned.empty());
    EXPECT_EQ(records[0].ub_freq_mhz, k_untouched);
    // The LNB and command part does not depend on measuring: the command went out.
    EXPECT_EQ(bus.value(Dev::dmd, 0xa5), 0x5b);
}

// ---- duplicate test and placeholder ----

TEST(UnicableDuplicate, MatchesWithinOneMegahertz)
{
    const vx_fe_unicable_ub_rec records[] = {{1210, 1, 0, 0, 0}, {0, 1, 0, 0, 0}, {1400, 1, 0, 0, 0}};
    struct Case {
        std::uint16_t count;
        std::uint32_t freq;
        int result;
    };
    const Case cases[] = {
        {0, 1210, 0},
        {1, 1208, 0},
        {1, 1209, 1},
        {1, 1210, 1},
        {1, 1211, 1},
        {1, 1212, 0},
        // a record at 0 MHz never matches: 0 - 1 wraps to the top of 32 bits
        {2, 0, 0},
        {2, 1, 0},
        {2, 0xffffffff, 0},
        // only the first count records are looked at
        {2, 1400, 0},
        {3, 1401, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "count " << c.count << " freq " << c.freq);
        EXPECT_EQ(_vx_fe_dmd_qz7k_unicable_check_result_duplicate(records, c.count, c.freq), c.result);
    }
    EXPECT_EQ(_vx_fe_dmd_qz7k_unicable_check_result_duplicate(nullptr, 3, 1210), 0);
}

TEST(UnicableScanUb, IsAPlaceholderReturningOne) { EXPECT_EQ(vx_fe_qz7k_unicable_scan_UB(), 1); }

}  // namespace
