/*
 * Reads a frontend's status flags and DVBv5 statistics into a Reading, keeping only the figures
 * the chip's state makes meaningful, and turns a Reading into text: a dvbv5-zap style status line,
 * a channel parameter line or a JSON object. read_status and read_channel query the
 * host::Frontend, and wait_for_lock waits on its events against the process clock. quality_word
 * compares the measured C/N with a table of QEF thresholds for the channel read back. zap_line and
 * json_line both go through quality_word and the Reading's ratio helpers, so the two outputs agree
 * on every figure.
 */
#include "tools/orv7/status.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/dvbcore/dvb_names.h"
#include "kernel/clock.h"

namespace orv7::tool {

namespace {

// The word dvbv5-zap shows for a status: the highest stage reached.
const char* status_word(fe_status s)
{
    // The checks run from the highest stage down, so a status with several bits, such as 0x1f,
    // gives "Lock". A status with none of these bits gives an empty word, which zap_line pads to
    // seven spaces.
    if (s & FE_HAS_LOCK)
        return "Lock";
    if (s & FE_HAS_SYNC)
        return "Sync";
    if (s & FE_HAS_VITERBI)
        return "Viterbi";
    if (s & FE_HAS_CARRIER)
        return "Carrier";
    if (s & FE_HAS_SIGNAL)
        return "Signal";
    return "";
}

}  // namespace

// Empty unless both counts were read and the total is nonzero, so an unlocked frontend gives no
// ratio instead of a division by zero (read_status clears the counts then). For example, 3 errors
// over 1000000 bits give 3e-6.
std::optional<double> Reading::post_ber() const
{
    if (!post_errors || !post_total || *post_total == 0)
        return std::nullopt;
    return static_cast<double>(*post_errors) / static_cast<double>(*post_total);
}

// The same rule for blocks: 0 uncorrected blocks out of 500 give 0, which zap_line prints as "0".
std::optional<double> Reading::per() const
{
    if (!block_errors || !block_total || *block_total == 0)
        return std::nullopt;
    return static_cast<double>(*block_errors) / static_cast<double>(*block_total);
}

// The status is read first. If get_properties fails, the Reading carries only that status and
// every statistic stays empty.
Reading read_status(host::Frontend& fe)
{
    Reading r;
    fe.read_status(&r.status);
    std::vector<dtv_property> stats = {
        host::property(DTV_STAT_SIGNAL_STRENGTH),      host::property(DTV_STAT_CNR),
        host::property(DTV_STAT_POST_ERROR_BIT_COUNT), host::property(DTV_STAT_POST_TOTAL_BIT_COUNT),
        host::property(DTV_STAT_ERROR_BLOCK_COUNT),    host::property(DTV_STAT_TOTAL_BLOCK_COUNT)};
    if (fe.get_properties(stats) != 0)
        return r;
    for (const dtv_property& p : stats) {
        // A property may carry several stat entries. Only entries on the expected scale are kept,
        // and a later one of the same kind overwrites an earlier one; entries on any other scale
        // leave the field empty.
        for (int i = 0; i < p.u.st.len; ++i) {
            const dtv_stats& s = p.u.st.stat[i];
            // Relative strength spans 0 to 65535, so 44564 gives 68.00%. The CNR comes in
            // thousandths of a dB, so 12340 gives 12.34 dB.
            if (p.cmd == DTV_STAT_SIGNAL_STRENGTH && s.scale == FE_SCALE_RELATIVE)
                r.signal_pct = static_cast<double>(s.uvalue) * 100.0 / 65535.0;
            else if (p.cmd == DTV_STAT_CNR && s.scale == FE_SCALE_DECIBEL)
                r.cnr_db = static_cast<double>(s.svalue) / 1000.0;
            else if (p.cmd == DTV_STAT_POST_ERROR_BIT_COUNT && s.scale == FE_SCALE_COUNTER)
                r.post_errors = std::uint64_t{s.uvalue};  // a copy: the record is packed
            else if (p.cmd == DTV_STAT_POST_TOTAL_BIT_COUNT && s.scale == FE_SCALE_COUNTER)
                r.post_total = std::uint64_t{s.uvalue};
            else if (p.cmd == DTV_STAT_ERROR_BLOCK_COUNT && s.scale == FE_SCALE_COUNTER)
                r.block_errors = std::uint64_t{s.uvalue};
            else if (p.cmd == DTV_STAT_TOTAL_BLOCK_COUNT && s.scale == FE_SCALE_COUNTER)
                r.block_total = std::uint64_t{s.uvalue};
        }
    }
    // What the chip shows without a carrier or a lock is no measurement (its registers read 0 then): a
    // C/N needs a carrier, the error counts a lock.
    if (!(r.status & FE_HAS_CARRIER))
        r.cnr_db.reset();
    // The signal strength is kept in every state; only the C/N and the counts depend on carrier
    // and lock.
    if (!(r.status & FE_HAS_LOCK)) {
        r.post_errors.reset();
        r.post_total.reset();
        r.block_errors.reset();
        r.block_total.reset();
    }
    return r;
}

// Each wait gets the time left until the deadline and never less than 1 ms. The function returns
// true at the first event whose status has lock. Events without lock and failed waits just loop
// until the deadline has passed.
bool wait_for_lock(host::Frontend& fe, std::chrono::nanoseconds timeout)
{
    kernel::Clock& clock = kernel::clock();
    const auto deadline = clock.now() + timeout;
    dvb_frontend_event event{};
    while (clock.now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
        // With a 2 s timeout and 0.4 ms left, the cast gives 0 ms, which std::max raises to 1 ms.
        if (fe.get_event(&event, std::max(left, std::chrono::milliseconds(1))) == 0 && (event.status & FE_HAS_LOCK))
            return true;
    }
    return false;
}

// The result of get_properties is not checked. p[0] to p[5] are read by position, so reordering
// the request list needs the same reordering of the indexes below.
Channel read_channel(host::Frontend& fe)
{
    // After an automatic request the driver's read-back names the standard it locked.
    std::vector<dtv_property> p = {host::property(DTV_DELIVERY_SYSTEM), host::property(DTV_MODULATION),
                                   host::property(DTV_INNER_FEC),       host::property(DTV_ROLLOFF),
                                   host::property(DTV_PILOT),           host::property(DTV_INVERSION)};
    fe.get_properties(p);
    Channel c;
    c.delivery_system = host::dvb_name(host::k_dvb_delivery_systems, static_cast<fe_delivery_system>(p[0].u.data));
    c.modulation = host::dvb_name(host::k_dvb_modulations, static_cast<fe_modulation>(p[1].u.data));
    c.inner_fec = host::dvb_name(host::k_dvb_code_rates, static_cast<fe_code_rate>(p[2].u.data));
    c.rolloff = host::dvb_name(host::k_dvb_rolloffs, static_cast<fe_rolloff>(p[3].u.data));
    c.pilot = host::dvb_name(host::k_dvb_pilots, static_cast<fe_pilot>(p[4].u.data));
    c.inversion = host::dvb_name(host::k_dvb_inversions, static_cast<fe_spectral_inversion>(p[5].u.data));
    return c;
}

namespace {

// One row of k_qef. Its strings are compared with the Channel's, so they must be spelled as
// dvb_name spells them (for example "PSK/8").
struct Qef {
    const char* system;
    const char* modulation;
    const char* fec;
    double es_n0_db;
};

// The C/N (Es/N0) at which each standard, modulation and code rate reaches quasi-error-free reception:
// DVB-S2 at a packet error rate of 1e-7 (normal frames), DVB-S at a bit error rate of 2e-4 after Viterbi.
constexpr Qef k_qef[] = {
    {"DVBS", "QPSK", "1/2", 4.1},        {"DVBS", "QPSK", "2/3", 5.9},       {"DVBS", "QPSK", "3/4", 6.9},
    {"DVBS", "QPSK", "5/6", 7.9},        {"DVBS", "QPSK", "7/8", 8.5},       {"DVBS2", "QPSK", "1/4", -2.35},
    {"DVBS2", "QPSK", "1/3", -1.24},     {"DVBS2", "QPSK", "2/5", -0.3},     {"DVBS2", "QPSK", "1/2", 1.0},
    {"DVBS2", "QPSK", "3/5", 2.23},      {"DVBS2", "QPSK", "2/3", 3.1},      {"DVBS2", "QPSK", "3/4", 4.03},
    {"DVBS2", "QPSK", "4/5", 4.68},      {"DVBS2", "QPSK", "5/6", 5.18},     {"DVBS2", "QPSK", "8/9", 6.2},
    {"DVBS2", "QPSK", "9/10", 6.42},     {"DVBS2", "PSK/8", "3/5", 5.5},     {"DVBS2", "PSK/8", "2/3", 6.62},
    {"DVBS2", "PSK/8", "3/4", 7.91},     {"DVBS2", "PSK/8", "5/6", 9.35},    {"DVBS2", "PSK/8", "8/9", 10.69},
    {"DVBS2", "PSK/8", "9/10", 10.98},   {"DVBS2", "APSK/16", "2/3", 8.97},  {"DVBS2", "APSK/16", "3/4", 10.21},
    {"DVBS2", "APSK/16", "4/5", 11.03},  {"DVBS2", "APSK/16", "5/6", 11.61}, {"DVBS2", "APSK/16", "8/9", 12.89},
    {"DVBS2", "APSK/16", "9/10", 13.13}, {"DVBS2", "APSK/32", "3/4", 12.73}, {"DVBS2", "APSK/32", "4/5", 13.64},
    {"DVBS2", "APSK/32", "5/6", 14.28},  {"DVBS2", "APSK/32", "8/9", 15.69}, {"DVBS2", "APSK/32", "9/10", 16.05},
};
// The margin over the QEF point from which a reception counts as "Good" rather than "Ok".
constexpr double k_good_margin_db = 3.0;

}  // namespace

// The first row matching system, modulation and code rate decides. For DVBS2 PSK/8 3/4 (7.91 dB):
// a C/N of 7.0 dB gives Poor, 9.5 dB (margin 1.59) gives Ok, and 11.0 dB (margin 3.09) gives Good.
// A combination missing from the table gives no word.
std::optional<std::string> quality_word(const Reading& r, const std::optional<Channel>& channel)
{
    if (!r.cnr_db || !channel)
        return std::nullopt;
    for (const Qef& q : k_qef)
        if (channel->delivery_system == q.system && channel->modulation == q.modulation &&
            channel->inner_fec == q.fec) {
            const double margin = *r.cnr_db - q.es_n0_db;
            return margin < 0 ? "Poor" : margin < k_good_margin_db ? "Ok" : "Good";
        }
    return std::nullopt;
}

// One 160-byte buffer is reused: each snprintf overwrites it before it is appended. The figures
// follow in the fixed order Quality, Signal, C/N, UCB, postBER, PER.
std::string zap_line(const Reading& r, const std::optional<Channel>& channel)
{
    char buf[160];
    std::string line;
    // "%-7s" pads the word to seven characters so the columns line up, and the raw status bits
    // follow in hex.
    std::snprintf(buf, sizeof buf, "%-7s(0x%02x)", status_word(r.status), static_cast<unsigned>(r.status));
    line = buf;
    if (const auto q = quality_word(r, channel))
        line += " Quality= " + *q;
    if (r.signal_pct) {
        std::snprintf(buf, sizeof buf, " Signal= %.2f%%", *r.signal_pct);
        line += buf;
    }
    if (r.cnr_db) {
        std::snprintf(buf, sizeof buf, " C/N= %.2fdB", *r.cnr_db);
        line += buf;
    }
    // An exact zero prints as "0"; anything else uses two-decimal scientific notation, so 3e-6
    // prints as "3.00e-06".
    auto ratio = [&](const char* name, double v) {
        if (v == 0)
            std::snprintf(buf, sizeof buf, " %s= 0", name);
        else
            std::snprintf(buf, sizeof buf, " %s= %.2e", name, v);
        line += buf;
    };
    // UCB is the raw count of uncorrected blocks, not a ratio. It shows whenever the frontend
    // counted blocks under lock.
    if (r.block_errors) {
        std::snprintf(buf, sizeof buf, " UCB= %llu", static_cast<unsigned long long>(*r.block_errors));
        line += buf;
    }
    if (const auto ber = r.post_ber())
        ratio("postBER", *ber);
    if (const auto per = r.per())
        ratio("PER", *per);
    return line;
}

std::string channel_line(const Channel& c)
{
    return "DELIVERY_SYSTEM = " + c.delivery_system + " MODULATION = " + c.modulation + " INNER_FEC = " + c.inner_fec +
           " ROLLOFF = " + c.rolloff + " PILOT = " + c.pilot + " INVERSION = " + c.inversion;
}

// Every key is always present, with null for what was not measured or not known, so each line has
// the same keys. The caller chooses which frequency is reported.
nlohmann::json json_line(const Reading& r, std::uint32_t frequency_khz, std::uint32_t symbol_rate,
                         const std::optional<Channel>& channel)
{
    nlohmann::json j;
    j["status"] = static_cast<unsigned>(r.status);
    j["lock"] = (r.status & FE_HAS_LOCK) != 0;
    j["frequency"] = frequency_khz;
    j["symbol_rate"] = symbol_rate;
    // The member pointer picks which Channel string is written. Without a channel (not locked),
    // every one of these keys is null.
    auto text_or_null = [&](const std::string Channel::*field) -> nlohmann::json {
        return channel ? nlohmann::json((*channel).*field) : nlohmann::json(nullptr);
    };
    j["delivery_system"] = text_or_null(&Channel::delivery_system);
    j["modulation"] = text_or_null(&Channel::modulation);
    j["inner_fec"] = text_or_null(&Channel::inner_fec);
    j["rolloff"] = text_or_null(&Channel::rolloff);
    j["pilot"] = text_or_null(&Channel::pilot);
    j["inversion"] = text_or_null(&Channel::inversion);
    // Rounded as the status line shows them; null when not measured.
    auto rounded = [](const std::optional<double>& v) {
        // The value is rounded to two decimals, so 12.3449 becomes 12.34.
        return v ? nlohmann::json(std::round(*v * 100) / 100) : nlohmann::json(nullptr);
    };
    j["cnr_db"] = rounded(r.cnr_db);
    j["signal_pct"] = rounded(r.signal_pct);
    const auto quality = quality_word(r, channel);
    j["quality"] = quality ? nlohmann::json(*quality) : nlohmann::json(nullptr);
    // The error ratios are written unrounded, unlike the figures above.
    j["post_ber"] = r.post_ber() ? nlohmann::json(*r.post_ber()) : nlohmann::json(nullptr);
    j["ucb"] = r.block_errors ? nlohmann::json(*r.block_errors) : nlohmann::json(nullptr);
    j["per"] = r.per() ? nlohmann::json(*r.per()) : nlohmann::json(nullptr);
    return j;
}

}  // namespace orv7::tool
