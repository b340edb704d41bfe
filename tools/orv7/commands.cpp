/*
 * Runs the commands that work on one frontend directly: tune, info, lnb, diseqc and burst.
 * Arguments are checked first, and UsageError is thrown before a Session is opened. The work then
 * goes through the Session's frontend with Linux DVB API calls, results are printed to stdout, and
 * failures go to stderr with exit status 1. tune runs three steps in order: plan turns the options
 * into an IF frequency and a band for a universal LNB, select_input sets voltage, tone and switch,
 * and run_tune then sets the tuning properties and waits for lock.
 */
#include "tools/orv7/commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "adapter/orv7_drv.h"
#include "host/dvb_names.h"
#include "host/sec_sequence.h"
#include "tools/orv7/options.h"
#include "tools/orv7/status.h"

namespace orv7::tool {

namespace {

// A universal LNB (the tool's only LNB type): low band 10700-11700 MHz with a 9750 MHz oscillator,
// high band up to 12750 MHz with 10600 MHz, switched by the 22 kHz tone.
constexpr std::uint32_t k_universal_min_khz = 10700000;
constexpr std::uint32_t k_universal_max_khz = 12750000;
// A frequency at or above this is in the high band, which uses the 10600 MHz oscillator and the
// tone.
constexpr std::uint32_t k_universal_switch_khz = 11700000;
constexpr std::uint32_t k_universal_lo_low_khz = 9750000;
constexpr std::uint32_t k_universal_lo_high_khz = 10600000;

// Quiet time equipment wants before and after a DiSEqC message or burst.
constexpr unsigned k_quiet_ms = host::k_sec_quiet.count();

// Driver calls return negative errno values; the sign is dropped, so either form gives the
// message.
std::string errno_text(int r) { return std::strerror(r < 0 ? -r : r); }

// What plan works out from tune's options. run_tune tunes the frontend to if_khz and reports
// rf_khz when it is set.
struct Tuning {
    std::uint32_t rf_khz = 0;  // 0 for an IF request
    std::uint32_t if_khz = 0;
    std::uint32_t symbol_rate = 0;
    fe_delivery_system system = SYS_UNDEFINED;
    sim::Polarisation polarisation = sim::Polarisation::vertical;
    sim::Band band = sim::Band::low;
};

// Converts and checks every tune option, throwing UsageError. For example, 11836 MHz is at or
// above 11700 MHz, so it falls in the high band and gives an IF of 11836000 - 10600000 = 1236000
// kHz.
Tuning plan(const TuneOptions& o)
{
    Tuning t;
    const std::uint32_t khz = parse_frequency_khz(o.frequency);
    t.symbol_rate = parse_symbol_rate(o.symbol_rate);
    t.system = parse_delivery_system(o.delivery_system);
    // The input is checked even with --if, where select_input then uses position 0.
    if (o.satellite > 3)
        throw UsageError("satellite " + std::to_string(o.satellite) + ": a DiSEqC switch has inputs 0 to 3");
    if (!o.polarisation.empty())
        t.polarisation = parse_polarisation(o.polarisation);
    if (o.intermediate) {
        t.if_khz = khz;
    } else {
        // An RF frequency needs a polarisation, because the polarisation chooses the LNB voltage.
        if (o.polarisation.empty())
            throw UsageError("the polarisation is missing: give --pol H or --pol V (or an IF frequency with --if)");
        if (khz < k_universal_min_khz || khz > k_universal_max_khz)
            throw UsageError("frequency " + std::to_string(khz / 1000.0) +
                             " MHz is outside the universal LNB's 10700 to 12750 MHz; give an IF frequency with --if");
        t.rf_khz = khz;
        t.band = khz >= k_universal_switch_khz ? sim::Band::high : sim::Band::low;
        t.if_khz = khz - (t.band == sim::Band::high ? k_universal_lo_high_khz : k_universal_lo_low_khz);
    }
    // This window applies both to --if and to a derived IF. The band edges land exactly on it:
    // 10700 MHz low gives 950 MHz, and 12750 MHz high gives 2150 MHz.
    if (t.if_khz < 950000 || t.if_khz > 2150000)
        throw UsageError("IF frequency " + std::to_string(t.if_khz / 1000.0) + " MHz is outside 950 to 2150 MHz");
    if (t.symbol_rate < 1000000 || t.symbol_rate > 45000000)
        throw UsageError("symbol rate " + std::to_string(t.symbol_rate / 1000) +
                         " kSym/s is outside 1000 to 45000 kSym/s");
    // Zero and negative values are refused, so the wait loop and the sleep between lines always
    // get a positive time.
    if (o.timeout_s <= 0 || o.timeout_s > 3600)
        throw UsageError("--timeout must lie between 0 and 3600 seconds");
    if (o.interval_s <= 0 || o.interval_s > 3600)
        throw UsageError("--interval must lie between 0 and 3600 seconds");
    return t;
}

// Selects satellite, polarisation and band as the Linux DVB tools do: voltage, tone off, the
// committed-switch command, then the tone, with quiet time around the message. An IF request powers the
// LNB and sends nothing else.
int select_input(Session& s, const Tuning& t, const TuneOptions& o)
{
    // Horizontal uses 18 V and vertical 13 V; the high band turns the tone on.
    host::SatelliteSetting setting;
    setting.voltage = t.polarisation == sim::Polarisation::horizontal ? SEC_VOLTAGE_18 : SEC_VOLTAGE_13;
    setting.tone = t.band == sim::Band::high ? SEC_TONE_ON : SEC_TONE_OFF;
    // With --if no switch command is sent, and the position is 0.
    setting.sw = o.intermediate ? host::SatSwitch::none : host::SatSwitch::committed;
    setting.position = o.intermediate ? 0 : o.satellite;
    // A non-zero result is an errno value, which run_tune reports.
    return host::apply_satellite_setting(s.frontend(), setting);
}

}  // namespace

int run_tune(const GlobalOptions& global, const TuneOptions& o)
{
    // Planning comes before the Session, so bad options fail without touching the bus.
    const Tuning t = plan(o);
    Session s(global);
    host::Frontend& fe = s.frontend();
    if (const int r = select_input(s, t, o); r != 0) {
        std::fprintf(stderr, "orv7: tune: selecting the satellite failed: %s\n", errno_text(r).c_str());
        return 1;
    }
    // The delivery system is shown as "AUTO" when none was given, and the polarisation and
    // satellite appear only for an RF frequency.
    if (!o.json)
        std::printf("tuning to %.3f MHz (IF %.3f MHz)%s, %u kSym/s, %s\n", (t.rf_khz ? t.rf_khz : t.if_khz) / 1000.0,
                    t.if_khz / 1000.0,
                    o.intermediate ? ""
                                   : (std::string(" ") + (t.polarisation == sim::Polarisation::horizontal ? "H" : "V") +
                                      ", satellite " + std::to_string(o.satellite))
                                         .c_str(),
                    t.symbol_rate / 1000,
                    t.system == SYS_UNDEFINED ? "AUTO"
                                              : host::dvb_name(host::k_dvb_delivery_systems, t.system).c_str());

    // DTV_CLEAR comes first to drop earlier cached properties, and DTV_TUNE comes last to start
    // tuning with the properties set in between. The frequency sent is the IF, because that is
    // what the frontend receives behind the LNB.
    std::vector<dtv_property> request = {host::property(DTV_CLEAR), host::property(DTV_DELIVERY_SYSTEM, t.system),
                                         host::property(DTV_FREQUENCY, t.if_khz),
                                         host::property(DTV_SYMBOL_RATE, t.symbol_rate), host::property(DTV_TUNE)};
    if (const int r = fe.set_properties(request); r != 0) {
        std::fprintf(stderr, "orv7: tune: the frontend refused the request: %s\n", errno_text(r).c_str());
        return 1;
    }

    // Wait for the lock, then report at every interval.
    kernel::Clock& clock = s.clock();
    // The deadline is on the Session's clock, which runs in virtual time unless real time is on.
    const auto deadline =
        clock.now() + std::chrono::duration_cast<kernel::Duration>(std::chrono::duration<double>(o.timeout_s));
    bool locked = false;
    dvb_frontend_event event{};
    while (!locked && clock.now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
        // Each wait lasts at most the time left, but at least 1 ms, so a wait near the deadline is
        // never zero. An event without FE_HAS_LOCK, or a failed wait, keeps the loop going until
        // the deadline.
        if (fe.get_event(&event, std::max(left, std::chrono::milliseconds(1))) == 0)
            locked = (event.status & FE_HAS_LOCK) != 0;
    }

    // --once gives 1 line and --count gives its own value when it is 0 or more. Otherwise the
    // output is endless (-1) on the real clock, or 10 lines in virtual time. A count of 0 prints
    // nothing.
    const int lines = o.once ? 1 : o.count >= 0 ? o.count : (global.real_time ? -1 : 10);
    const std::uint32_t reported_khz = t.rf_khz ? t.rf_khz : t.if_khz;
    bool ever_locked = locked;
    bool channel_shown = false;
    for (int n = 0; lines < 0 || n < lines; ++n) {
        // Sleeps only between lines, not before the first one.
        if (n > 0)
            s.sleep_ms(static_cast<unsigned>(o.interval_s * 1000));
        const Reading r = read_status(fe);
        const bool now_locked = (r.status & FE_HAS_LOCK) != 0;
        ever_locked = ever_locked || now_locked;
        std::optional<Channel> channel;
        // The channel is read only while locked. Text output shows it once; JSON includes it in
        // every locked line.
        if (now_locked)
            channel = read_channel(fe);
        if (o.json) {
            std::printf("%s\n", json_line(r, reported_khz, t.symbol_rate, channel).dump().c_str());
        } else {
            std::printf("%s\n", zap_line(r).c_str());
            if (channel && !channel_shown) {
                std::printf("%s\n", channel_line(*channel).c_str());
                channel_shown = true;
            }
        }
        std::fflush(stdout);
        if (o.once && !now_locked && !locked)
            break;
    }
    // JSON output stays silent on stderr, but the status is still 1.
    if (!ever_locked && !o.json)
        std::fprintf(stderr, "orv7: tune: no lock within %.1f s\n", o.timeout_s);
    // 0 if lock was seen at any point, either during the wait or in any status line.
    return ever_locked ? 0 : 1;
}

int run_info(const GlobalOptions& global)
{
    Session s(global);
    host::Frontend& fe = s.frontend();
    const dvb_frontend_info& i = fe.info();
    std::printf("name:              %s\n", i.name);
    std::printf("frequencies:       %u to %u kHz, step %u kHz, tolerance %u kHz\n", i.frequency_min, i.frequency_max,
                i.frequency_stepsize, i.frequency_tolerance);
    std::printf("symbol rates:      %u to %u Sym/s\n", i.symbol_rate_min, i.symbol_rate_max);
    std::printf("capabilities:      0x%08x\n", static_cast<unsigned>(i.caps));
    std::string systems;
    for (fe_delivery_system d : fe.delivery_systems())
        systems += (systems.empty() ? "" : " ") + host::dvb_name(host::k_dvb_delivery_systems, d);
    std::printf("delivery systems:  %s\n", systems.c_str());
    // Reaches the driver's state through the raw frontend and holds its lock while reading the
    // version and id from the handle.
    auto* state = static_cast<orv7_state*>(fe.raw()->demodulator_priv);
    std::uint32_t version = 0, date = 0;
    mutex_lock(&state->lock);
    vx_fe_dmd_qz7k_get_driver_version(&state->handle, &version, &date);
    const std::uint32_t id = state->handle.demod_id;
    mutex_unlock(&state->lock);
    std::printf("chip id:           %u (%s)\n", id, id == 5 ? "QZ7000" : "not a QZ7000");
    // Splits the version into bits 16 and up, the next 8 bits, and the low 8 bits; for example,
    // 0x010203 prints as 1.2.3.
    std::printf("driver version:    0x%x (%u.%u.%u)\n", version, version >> 16, (version >> 8) & 0xff, version & 0xff);
    std::printf("driver date:       0x%08x\n", date);
    return 0;
}

int run_lnb(const GlobalOptions& global, const LnbOptions& o)
{
    // Voltage and tone are each optional, but at least one is needed, and both are checked before
    // the Session opens.
    std::optional<fe_sec_voltage> voltage;
    if (o.voltage == "13")
        voltage = SEC_VOLTAGE_13;
    else if (o.voltage == "18")
        voltage = SEC_VOLTAGE_18;
    else if (o.voltage == "off")
        voltage = SEC_VOLTAGE_OFF;
    else if (!o.voltage.empty())
        throw UsageError("voltage '" + o.voltage + "': give 13, 18 or off");
    std::optional<fe_sec_tone_mode> tone;
    if (o.tone == "on")
        tone = SEC_TONE_ON;
    else if (o.tone == "off")
        tone = SEC_TONE_OFF;
    else if (!o.tone.empty())
        throw UsageError("tone '" + o.tone + "': give on or off");
    if (!voltage && !tone)
        throw UsageError("nothing to do: give --voltage 13|18|off and/or --tone on|off");

    Session s(global);
    host::Frontend& fe = s.frontend();
    // The voltage is set before the tone; if the voltage fails, the command returns 1 and the tone
    // is left untouched.
    if (voltage)
        if (const int r = fe.set_voltage(*voltage); r != 0) {
            std::fprintf(stderr, "orv7: lnb: setting the voltage failed: %s\n", errno_text(r).c_str());
            return 1;
        }
    if (tone)
        if (const int r = fe.set_tone(*tone); r != 0) {
            std::fprintf(stderr, "orv7: lnb: setting the tone failed: %s\n", errno_text(r).c_str());
            return 1;
        }
    // Prints what the frontend's cache holds after the calls, including the setting that was not
    // given.
    const dtv_frontend_properties c = fe.cache();
    std::printf("LNB supply %s, tone %s\n",
                c.voltage == SEC_VOLTAGE_OFF  ? "off"
                : c.voltage == SEC_VOLTAGE_18 ? "on, 18 V"
                                              : "on, 13 V",
                c.sectone == SEC_TONE_ON ? "on" : "off");
    return 0;
}

int run_diseqc(const GlobalOptions& global, const std::vector<std::string>& words, bool reply)
{
    const std::vector<std::uint8_t> bytes = parse_bytes(words);
    dvb_diseqc_master_cmd cmd{};
    // sizeof cmd.msg sets the upper limit, so a longer message is refused before the Session
    // opens.
    if (bytes.empty() || bytes.size() > sizeof cmd.msg)
        throw UsageError("a DiSEqC message has 1 to 6 bytes, not " + std::to_string(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), cmd.msg);
    cmd.msg_len = static_cast<__u8>(bytes.size());

    Session s(global);
    host::Frontend& fe = s.frontend();
    // Waits the quiet time before the message, since the frontend was only just opened.
    s.sleep_ms(k_quiet_ms);
    if (const int r = fe.diseqc_send_master_cmd(cmd); r != 0) {
        std::fprintf(stderr, "orv7: diseqc: sending failed: %s\n", errno_text(r).c_str());
        return 1;
    }
    std::printf("sent:");
    for (std::uint8_t b : bytes)
        std::printf(" %02X", b);
    std::printf("\n");
    if (!reply)
        return 0;
    dvb_diseqc_slave_reply answer{};
    // The Linux DVB API takes this timeout in milliseconds.
    answer.timeout = 150;
    if (const int r = fe.diseqc_recv_slave_reply(&answer); r != 0) {
        std::fprintf(stderr, "orv7: diseqc: no valid reply: %s\n", errno_text(r).c_str());
        return 1;
    }
    std::printf("reply:");
    // Prints only the msg_len bytes that the frontend reported.
    for (int i = 0; i < answer.msg_len; ++i)
        std::printf(" %02X", answer.msg[i]);
    std::printf("\n");
    return 0;
}

int run_burst(const GlobalOptions& global, const std::string& which)
{
    fe_sec_mini_cmd burst{};
    // Either case is accepted for the burst letter.
    if (which == "A" || which == "a")
        burst = SEC_MINI_A;
    else if (which == "B" || which == "b")
        burst = SEC_MINI_B;
    else
        throw UsageError("burst '" + which + "': give A or B");
    Session s(global);
    // Waits the same quiet time as before a DiSEqC message.
    s.sleep_ms(k_quiet_ms);
    if (const int r = s.frontend().diseqc_send_burst(burst); r != 0) {
        std::fprintf(stderr, "orv7: burst: sending failed: %s\n", errno_text(r).c_str());
        return 1;
    }
    std::printf("tone burst %s sent\n", burst == SEC_MINI_A ? "A" : "B");
    return 0;
}

}  // namespace orv7::tool
