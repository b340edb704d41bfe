#include "host/scan/sec_sequence.h"

#include <cerrno>

#include "kernel/delay.h"

namespace orv7::host {

namespace {

constexpr __u8 k_framing = 0xe0;      // command from master, no reply, first transmission
constexpr __u8 k_any_outdoor = 0x10;  // any LNB, switcher or SMATV
constexpr __u8 k_write_n0 = 0x38;     // committed switches
constexpr __u8 k_write_n1 = 0x39;     // uncommitted switches
constexpr __u8 k_all_four = 0xf0;     // the high nibble: all four switches of the group take the new state

void quiet_time(std::chrono::milliseconds quiet) { msleep(static_cast<unsigned>(quiet.count())); }

dvb_diseqc_master_cmd command(__u8 group, unsigned x)
{
    dvb_diseqc_master_cmd cmd{};
    cmd.msg[0] = k_framing;
    cmd.msg[1] = k_any_outdoor;
    cmd.msg[2] = group;
    cmd.msg[3] = static_cast<__u8>(k_all_four | (x & 0x0f));
    cmd.msg_len = 4;
    return cmd;
}

// Committed: bits 3:2 the port, bit 1 horizontal, bit 0 high band.
dvb_diseqc_master_cmd committed_command(const SatelliteSetting& setting, unsigned port)
{
    return command(k_write_n0, ((port & 0x03) << 2) | (setting.voltage == SEC_VOLTAGE_18 ? 0x02 : 0) |
                                   (setting.tone == SEC_TONE_ON ? 0x01 : 0));
}

dvb_diseqc_master_cmd uncommitted_command(unsigned port) { return command(k_write_n1, port & 0x03); }

}  // namespace

unsigned switch_positions(SatSwitch sw)
{
    switch (sw) {
    case SatSwitch::none:
        return 1;
    case SatSwitch::committed:
    case SatSwitch::uncommitted:
    case SatSwitch::dvb_tools:
        return 4;
    case SatSwitch::tone_burst:
    case SatSwitch::single_cable:
        return 2;
    case SatSwitch::cascade:
        return 16;
    }
    return 0;
}

dvb_diseqc_master_cmd switch_command(const SatelliteSetting& setting)
{
    if (setting.sw == SatSwitch::uncommitted)
        return uncommitted_command(setting.position);
    return committed_command(setting, setting.position);
}

unsigned single_cable_bank(const SatelliteSetting& setting)
{
    return ((setting.position & 0x01) << 2) | (setting.voltage == SEC_VOLTAGE_18 ? 0x02 : 0) |
           (setting.tone == SEC_TONE_ON ? 0x01 : 0);
}

int send_on_powered_cable(Frontend& fe, fe_sec_voltage voltage, fe_sec_tone_mode tone,
                          const std::vector<std::function<int()>>& signals, std::chrono::milliseconds quiet)
{
    if (const int r = fe.set_voltage(voltage); r != 0)
        return r;
    quiet_time(quiet);
    if (!signals.empty()) {
        // The equipment must hear the signals without the continuous tone under them.
        if (const int r = fe.set_tone(SEC_TONE_OFF); r != 0)
            return r;
        quiet_time(quiet);
        for (const std::function<int()>& signal : signals) {
            if (const int r = signal(); r != 0)
                return r;
            quiet_time(quiet);
        }
    }
    return fe.set_tone(tone);
}

int send_on_powered_cable(Frontend& fe, fe_sec_voltage voltage, fe_sec_tone_mode tone,
                          const std::function<int()>& signal, std::chrono::milliseconds quiet)
{
    std::vector<std::function<int()>> signals;
    if (signal)
        signals.push_back(signal);
    return send_on_powered_cable(fe, voltage, tone, signals, quiet);
}

int apply_satellite_setting(Frontend& fe, const SatelliteSetting& setting, std::chrono::milliseconds quiet)
{
    if (setting.position >= switch_positions(setting.sw))
        return -EINVAL;
    if (setting.sw == SatSwitch::single_cable) {
        if (!setting.select_bank)
            return -EINVAL;
        // The router takes its supply from the cable and hears only its channel change, which the driver
        // sends at each tune: the cable stays at 13 V with no tone, whatever the bank's polarisation and
        // band, so that no other receiver's user band is disturbed.
        if (const int r =
                send_on_powered_cable(fe, SEC_VOLTAGE_13, SEC_TONE_OFF, std::vector<std::function<int()>>{}, quiet);
            r != 0)
            return r;
        return setting.select_bank(fe, single_cable_bank(setting));
    }
    const auto message = [&fe](dvb_diseqc_master_cmd cmd) {
        return [&fe, cmd] { return fe.diseqc_send_master_cmd(cmd); };
    };
    const auto burst = [&fe](bool a) { return [&fe, a] { return fe.diseqc_send_burst(a ? SEC_MINI_A : SEC_MINI_B); }; };
    std::vector<std::function<int()>> signals;
    switch (setting.sw) {
    case SatSwitch::none:
    case SatSwitch::single_cable:
        break;
    case SatSwitch::committed:
        signals.push_back(message(committed_command(setting, setting.position)));
        break;
    case SatSwitch::uncommitted:
        signals.push_back(message(uncommitted_command(setting.position)));
        break;
    case SatSwitch::tone_burst:
        signals.push_back(burst(setting.position == 0));
        break;
    case SatSwitch::dvb_tools:
        signals.push_back(message(committed_command(setting, setting.position)));
        signals.push_back(burst(setting.position % 2 == 0));
        break;
    case SatSwitch::cascade:
        // The uncommitted switch first: it routes the committed switch behind it, which then hears its
        // own command.
        signals.push_back(message(uncommitted_command(setting.position >> 2)));
        signals.push_back(message(committed_command(setting, setting.position & 0x03)));
        break;
    }
    return send_on_powered_cable(fe, setting.voltage, setting.tone, signals, quiet);
}

}  // namespace orv7::host
