/*
 * The lnb, diseqc and burst subcommands: each add_* function binds its subcommand's options, and
 * each run_* turns them into DVB values, throwing UsageError before a Session is opened. Only then
 * does it drive the frontend. lnb sets the supply and tone directly and prints the state the
 * frontend's cache then holds, while diseqc and burst go through send, which has
 * host::send_on_powered_cable power the cable and then runs the signal as a callback. A failure is
 * printed on stderr and gives status 1, and lnb --list prints the catalogue without opening any
 * session.
 */
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "host/scan/lnb.h"
#include "host/scan/sec_sequence.h"
#include "tools/orv7/commands.h"
#include "tools/orv7/options.h"
#include "tools/orv7/words.h"

namespace orv7::tool {

namespace {

// The equipment hears DiSEqC only on a powered cable: the LNB supply first, as the Linux DVB tools do.
void add_cable_options(CLI::App* cmd, CableOptions& cable)
{
    // The value is parsed later by parse_voltage with off refused, since DiSEqC needs a powered
    // cable; capture_default_str makes the help show the default 13 from CableOptions.
    cmd->add_option("--voltage", cable.voltage, "LNB supply before sending: 13 or 18")->capture_default_str();
    cmd->add_flag("--tone", cable.tone, "Switch the 22 kHz tone on after sending");
}

// One line per catalogue entry: name, its bands joined by "; ", then the description.
int list_lnb_types()
{
    for (const host::LnbType& t : host::lnb_types()) {
        std::string bands;
        for (std::size_t i = 0; i < t.bands.size(); ++i) {
            const host::LnbBand& b = t.bands[i];
            char buf[96];
            // kHz are divided by 1000 and so cut to whole MHz: a band of 10700000 to 11700000 kHz
            // with LO 9750000 kHz prints "10700 to 11700 MHz, LO 9750 MHz". Every band after the
            // first is labelled "(tone on)".
            std::snprintf(buf, sizeof buf, "%s%u to %u MHz, LO %u MHz%s", i ? "; " : "", b.min_khz / 1000,
                          b.max_khz / 1000, b.lo_khz / 1000, i ? " (tone on)" : "");
            bands += buf;
        }
        std::printf("%-12s %-58s %s\n", t.name.c_str(), bands.c_str(), t.description.c_str());
    }
    return 0;
}

// Powers the cable as the options say, then sends with the equipment's quiet time around the signal.
// Prints what went wrong and returns the exit status.
int send(const GlobalOptions& global, const CableOptions& cable, const char* command,
         const std::function<int(host::Frontend&)>& signal)
{
    // Parsed before the Session, so a bad voltage is a usage error (status 2) before the frontend
    // is opened.
    const fe_sec_voltage voltage = parse_voltage(cable.voltage, false);
    Session s(global);
    host::Frontend& fe = s.frontend();
    // Holds the signal's own status, so that the message below is printed only when the failure
    // did not come from the signal, which prints its own.
    int failed_signal = 0;
    const int r = host::send_on_powered_cable(fe, voltage, cable.tone ? SEC_TONE_ON : SEC_TONE_OFF, [&] {
        failed_signal = signal(fe);
        return failed_signal;
    });
    // A nonzero result with no failure from the signal is put down to powering the LNB.
    if (r != 0 && failed_signal == 0)
        std::fprintf(stderr, "orv7: %s: powering the LNB failed: %s\n", command, error_text(r).c_str());
    // Any nonzero result, from powering or from the signal, becomes exit status 1.
    return r == 0 ? 0 : 1;
}

}  // namespace

CLI::App* add_lnb_command(CLI::App& app, LnbOptions& o)
{
    CLI::App* cmd =
        app.add_subcommand("lnb", "Switch the LNB supply and the 22 kHz tone, or list the LNB types --lnb knows");
    cmd->add_option("--voltage", o.voltage, "13, 18 or off");
    cmd->add_option("--tone", o.tone, "on or off");
    cmd->add_flag("--list", o.list, "The LNB types with their bands and oscillators");
    return cmd;
}

CLI::App* add_diseqc_command(CLI::App& app, DiseqcOptions& o)
{
    CLI::App* cmd = app.add_subcommand("diseqc", "Send a DiSEqC message, optionally read the reply");
    // CLI11 refuses the command without at least one byte; the upper limit is checked in
    // run_diseqc.
    cmd->add_option("bytes", o.bytes, "1 to 6 hexadecimal bytes, e.g. E0 10 38 F3")->required();
    cmd->add_flag("--reply", o.reply,
                  "Read the reply afterwards (the framing byte E2 or E3 asks the equipment for one)");
    add_cable_options(cmd, o.cable);
    return cmd;
}

CLI::App* add_burst_command(CLI::App& app, BurstOptions& o)
{
    CLI::App* cmd = app.add_subcommand("burst", "Send a tone burst (mini DiSEqC)");
    cmd->add_option("which", o.which, "A or B")->required();
    add_cable_options(cmd, o.cable);
    return cmd;
}

int run_lnb(const GlobalOptions& global, const LnbOptions& o)
{
    // --list runs alone: combined with --voltage or --tone it is a usage error.
    if (o.list) {
        if (!o.voltage.empty() || !o.tone.empty())
            throw UsageError("--list shows the LNB types; give --voltage and --tone without it");
        return list_lnb_types();
    }
    std::optional<fe_sec_voltage> voltage;
    if (!o.voltage.empty())
        voltage = parse_voltage(o.voltage, true);
    std::optional<fe_sec_tone_mode> tone;
    if (o.tone == "on")
        tone = SEC_TONE_ON;
    else if (o.tone == "off")
        tone = SEC_TONE_OFF;
    else if (!o.tone.empty())
        throw UsageError("tone '" + o.tone + "': give on or off");
    // With neither option given, nothing would be sent, so that is a usage error too.
    if (!voltage && !tone)
        throw UsageError("nothing to do: give --voltage 13|18|off and/or --tone on|off, or --list");

    Session s(global);
    host::Frontend& fe = s.frontend();
    // The voltage is set before the tone, and a failed voltage returns at once without touching
    // the tone.
    if (voltage)
        if (const int r = fe.set_voltage(*voltage); r != 0) {
            std::fprintf(stderr, "orv7: lnb: setting the voltage failed: %s\n", error_text(r).c_str());
            return 1;
        }
    if (tone)
        if (const int r = fe.set_tone(*tone); r != 0) {
            std::fprintf(stderr, "orv7: lnb: setting the tone failed: %s\n", error_text(r).c_str());
            return 1;
        }
    // The state is read back from the frontend's cache after the sets, so an option not given
    // shows its current value.
    const dtv_frontend_properties c = fe.cache();
    std::printf("LNB supply %s, tone %s\n",
                c.voltage == SEC_VOLTAGE_OFF  ? "off"
                : c.voltage == SEC_VOLTAGE_18 ? "on, 18 V"
                                              : "on, 13 V",
                c.sectone == SEC_TONE_ON ? "on" : "off");
    return 0;
}

int run_diseqc(const GlobalOptions& global, const DiseqcOptions& o)
{
    // parse_bytes throws on bad hexadecimal; the size check then holds the message to the 6 bytes
    // of dvb_diseqc_master_cmd's msg.
    const std::vector<std::uint8_t> bytes = parse_bytes(o.bytes);
    dvb_diseqc_master_cmd cmd{};
    if (bytes.empty() || bytes.size() > sizeof cmd.msg)
        throw UsageError("a DiSEqC message has 1 to 6 bytes, not " + std::to_string(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), cmd.msg);
    cmd.msg_len = static_cast<__u8>(bytes.size());

    // The callback's nonzero return reaches send as failed_signal, which then prints nothing more.
    return send(global, o.cable, "diseqc", [&](host::Frontend& fe) {
        if (const int r = fe.diseqc_send_master_cmd(cmd); r != 0) {
            std::fprintf(stderr, "orv7: diseqc: sending failed: %s\n", error_text(r).c_str());
            return r;
        }
        std::printf("sent:");
        for (std::uint8_t b : bytes)
            std::printf(" %02X", b);
        std::printf("\n");
        if (!o.reply)
            return 0;
        dvb_diseqc_slave_reply answer{};
        // The wait for the reply, in the milliseconds the DVB API gives this field.
        answer.timeout = 150;
        if (const int r = fe.diseqc_recv_slave_reply(&answer); r != 0) {
            // The first byte is the framing byte, from which missing_reply_text words why no reply
            // came.
            std::fprintf(stderr, "orv7: diseqc: %s\n", missing_reply_text(bytes[0]).c_str());
            return r;
        }
        std::printf("reply: %s\n", reply_text(answer).c_str());
        return 0;
    });
}

int run_burst(const GlobalOptions& global, const BurstOptions& o)
{
    fe_sec_mini_cmd burst{};
    // Either case is accepted.
    if (o.which == "A" || o.which == "a")
        burst = SEC_MINI_A;
    else if (o.which == "B" || o.which == "b")
        burst = SEC_MINI_B;
    else
        throw UsageError("burst '" + o.which + "': give A or B");
    return send(global, o.cable, "burst", [&](host::Frontend& fe) {
        if (const int r = fe.diseqc_send_burst(burst); r != 0) {
            std::fprintf(stderr, "orv7: burst: sending failed: %s\n", error_text(r).c_str());
            return r;
        }
        std::printf("tone burst %s sent\n", burst == SEC_MINI_A ? "A" : "B");
        return 0;
    });
}

}  // namespace orv7::tool
