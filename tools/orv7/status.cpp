#include "tools/orv7/status.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "host/dvbcore/dvb_names.h"
#include "kernel/clock.h"

namespace orv7::tool {

namespace {

// The word dvbv5-zap shows for a status: the highest stage reached.
const char* status_word(fe_status s)
{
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

std::optional<double> Reading::post_ber() const
{
    if (!post_errors || !post_total || *post_total == 0)
        return std::nullopt;
    return static_cast<double>(*post_errors) / static_cast<double>(*post_total);
}

Reading read_status(host::Frontend& fe)
{
    Reading r;
    fe.read_status(&r.status);
    std::vector<dtv_property> stats = {host::property(DTV_STAT_SIGNAL_STRENGTH), host::property(DTV_STAT_CNR),
                                       host::property(DTV_STAT_POST_ERROR_BIT_COUNT),
                                       host::property(DTV_STAT_POST_TOTAL_BIT_COUNT)};
    if (fe.get_properties(stats) != 0)
        return r;
    for (const dtv_property& p : stats) {
        for (int i = 0; i < p.u.st.len; ++i) {
            const dtv_stats& s = p.u.st.stat[i];
            if (p.cmd == DTV_STAT_SIGNAL_STRENGTH && s.scale == FE_SCALE_RELATIVE)
                r.signal_pct = static_cast<double>(s.uvalue) * 100.0 / 65535.0;
            else if (p.cmd == DTV_STAT_CNR && s.scale == FE_SCALE_DECIBEL)
                r.cnr_db = static_cast<double>(s.svalue) / 1000.0;
            else if (p.cmd == DTV_STAT_POST_ERROR_BIT_COUNT && s.scale == FE_SCALE_COUNTER)
                r.post_errors = std::uint64_t{s.uvalue};  // a copy: the record is packed
            else if (p.cmd == DTV_STAT_POST_TOTAL_BIT_COUNT && s.scale == FE_SCALE_COUNTER)
                r.post_total = std::uint64_t{s.uvalue};
        }
    }
    return r;
}

bool wait_for_lock(host::Frontend& fe, std::chrono::nanoseconds timeout)
{
    kernel::Clock& clock = kernel::clock();
    const auto deadline = clock.now() + timeout;
    dvb_frontend_event event{};
    while (clock.now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
        if (fe.get_event(&event, std::max(left, std::chrono::milliseconds(1))) == 0 && (event.status & FE_HAS_LOCK))
            return true;
    }
    return false;
}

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

std::string zap_line(const Reading& r)
{
    char buf[160];
    std::string line;
    std::snprintf(buf, sizeof buf, "%-7s(0x%02x)", status_word(r.status), static_cast<unsigned>(r.status));
    line = buf;
    if (r.signal_pct) {
        std::snprintf(buf, sizeof buf, " Signal= %.2f%%", *r.signal_pct);
        line += buf;
    }
    if (r.cnr_db) {
        std::snprintf(buf, sizeof buf, " C/N= %.2fdB", *r.cnr_db);
        line += buf;
    }
    if (const auto ber = r.post_ber()) {
        if (*ber == 0)
            std::snprintf(buf, sizeof buf, " postBER= 0");
        else
            std::snprintf(buf, sizeof buf, " postBER= %.2e", *ber);
        line += buf;
    }
    return line;
}

std::string channel_line(const Channel& c)
{
    return "DELIVERY_SYSTEM = " + c.delivery_system + " MODULATION = " + c.modulation + " INNER_FEC = " + c.inner_fec +
           " ROLLOFF = " + c.rolloff + " PILOT = " + c.pilot + " INVERSION = " + c.inversion;
}

nlohmann::json json_line(const Reading& r, std::uint32_t frequency_khz, std::uint32_t symbol_rate,
                         const std::optional<Channel>& channel)
{
    nlohmann::json j;
    j["status"] = static_cast<unsigned>(r.status);
    j["lock"] = (r.status & FE_HAS_LOCK) != 0;
    j["frequency"] = frequency_khz;
    j["symbol_rate"] = symbol_rate;
    auto text_or_null = [&](const std::string Channel::*field) -> nlohmann::json {
        return channel ? nlohmann::json((*channel).*field) : nlohmann::json(nullptr);
    };
    j["delivery_system"] = text_or_null(&Channel::delivery_system);
    j["modulation"] = text_or_null(&Channel::modulation);
    j["inner_fec"] = text_or_null(&Channel::inner_fec);
    j["rolloff"] = text_or_null(&Channel::rolloff);
    j["pilot"] = text_or_null(&Channel::pilot);
    j["inversion"] = text_or_null(&Channel::inversion);
    j["cnr_db"] = r.cnr_db ? nlohmann::json(*r.cnr_db) : nlohmann::json(nullptr);
    j["signal_pct"] = r.signal_pct ? nlohmann::json(*r.signal_pct) : nlohmann::json(nullptr);
    j["post_ber"] = r.post_ber() ? nlohmann::json(*r.post_ber()) : nlohmann::json(nullptr);
    return j;
}

}  // namespace orv7::tool
