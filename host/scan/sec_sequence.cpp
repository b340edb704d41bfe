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

unsigned positions(SatSwitch sw)
{
    switch (sw) {
    case SatSwitch::none:
        return 1;
    case SatSwitch::committed:
    case SatSwitch::uncommitted:
        return 4;
    case SatSwitch::tone_burst:
        return 2;
    }
    return 0;
}

void quiet_time(std::chrono::milliseconds quiet) { msleep(static_cast<unsigned>(quiet.count())); }

}  // namespace

dvb_diseqc_master_cmd switch_command(const SatelliteSetting& setting)
{
    dvb_diseqc_master_cmd cmd{};
    unsigned x = 0;
    if (setting.sw == SatSwitch::uncommitted) {
        x = setting.position & 0x03;
    } else {
        x = (setting.position & 0x03) << 2;
        if (setting.voltage == SEC_VOLTAGE_18)
            x |= 0x02;
        if (setting.tone == SEC_TONE_ON)
            x |= 0x01;
    }
    cmd.msg[0] = k_framing;
    cmd.msg[1] = k_any_outdoor;
    cmd.msg[2] = setting.sw == SatSwitch::uncommitted ? k_write_n1 : k_write_n0;
    cmd.msg[3] = static_cast<__u8>(k_all_four | x);
    cmd.msg_len = 4;
    return cmd;
}

int send_on_powered_cable(Frontend& fe, fe_sec_voltage voltage, fe_sec_tone_mode tone,
                          const std::function<int()>& signal, std::chrono::milliseconds quiet)
{
    if (const int r = fe.set_voltage(voltage); r != 0)
        return r;
    quiet_time(quiet);
    if (signal) {
        // The equipment must hear the signal without the continuous tone under it.
        if (const int r = fe.set_tone(SEC_TONE_OFF); r != 0)
            return r;
        quiet_time(quiet);
        if (const int r = signal(); r != 0)
            return r;
        quiet_time(quiet);
    }
    return fe.set_tone(tone);
}

int apply_satellite_setting(Frontend& fe, const SatelliteSetting& setting, std::chrono::milliseconds quiet)
{
    if (setting.position >= positions(setting.sw))
        return -EINVAL;
    std::function<int()> signal;
    if (setting.sw == SatSwitch::tone_burst)
        signal = [&] { return fe.diseqc_send_burst(setting.position == 0 ? SEC_MINI_A : SEC_MINI_B); };
    else if (setting.sw != SatSwitch::none)
        signal = [&] { return fe.diseqc_send_master_cmd(switch_command(setting)); };
    return send_on_powered_cable(fe, setting.voltage, setting.tone, signal, quiet);
}

}  // namespace orv7::host
