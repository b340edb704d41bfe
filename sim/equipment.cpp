#include "sim/equipment.h"

namespace orv7::sim {

namespace {

// Framing (Eutelsat DiSEqC bus standard): 0xE0..0xE3 come from the master, and 0xE2/0xE3 ask for
// a reply; a slave answers 0xE4 OK, 0xE5 command not supported, 0xE7 command not recognised.
constexpr std::uint8_t k_master_framing = 0xe0;
constexpr std::uint8_t k_master_framing_mask = 0xfc;
constexpr std::uint8_t k_reply_required = 0x02;
constexpr std::uint8_t k_ok = 0xe4;
constexpr std::uint8_t k_not_supported = 0xe5;
constexpr std::uint8_t k_not_recognised = 0xe7;

// Addresses: 0x00 any device, 0x10 any LNB, switcher or SMATV, 0x11 LNB, 0x14 switcher.
constexpr std::uint8_t k_any_device = 0x00;
constexpr std::uint8_t k_any_outdoor = 0x10;
constexpr std::uint8_t k_lnb = 0x11;
constexpr std::uint8_t k_switcher = 0x14;

// Commands: reset, power on, read the committed / uncommitted switches, write them (N0: committed,
// bits 3:2 the port, bit 1 horizontal, bit 0 high band; N1: uncommitted). The data byte's high nibble
// says which of the four switches of its group change ("Fx" changes all four).
constexpr std::uint8_t k_reset = 0x00;
constexpr std::uint8_t k_power_on = 0x03;
constexpr std::uint8_t k_read_n0 = 0x14;
constexpr std::uint8_t k_read_n1 = 0x15;
constexpr std::uint8_t k_write_n0 = 0x38;
constexpr std::uint8_t k_write_n1 = 0x39;

// EN 50494: channel change (d1: user band bits 7:5, bank bits 4:2, T bits 9:8; d2: T bits 7:0), and
// the command that switches on a signal in every user band for the receiver's detection (heard and
// acknowledged; the model puts no such signal on the cable).
constexpr std::uint8_t k_channel_change = 0x5a;
constexpr std::uint8_t k_user_band_signals = 0x5b;

std::uint8_t written(std::uint8_t group, std::uint8_t data)
{
    const std::uint8_t change = data >> 4;
    return static_cast<std::uint8_t>((group & ~change & 0x0f) | (data & change));
}

bool has_switch(const Sky& sky) { return !sky.single_cable && !sky.switch_ports.empty(); }

}  // namespace

std::optional<SlaveReply> Equipment::hear_message(const Sky& sky, const std::vector<std::uint8_t>& message)
{
    // A slave acts on a whole command: framing, address, command byte.
    if (message.size() < 3 || (message[0] & k_master_framing_mask) != k_master_framing)
        return std::nullopt;
    const bool reply_required = message[0] & k_reply_required;
    const std::uint8_t address = message[1];
    const std::uint8_t command = message[2];
    const std::vector<std::uint8_t> data(message.begin() + 3, message.end());

    SecDevice device = SecDevice::switcher;
    bool replies = false;
    Answer answer;
    if (sky.single_cable) {
        device = SecDevice::router;
        replies = sky.single_cable->replies;
        answer = router_command(sky, address, command, data);
    } else if (has_switch(sky) && sky.switch_kind != SwitchKind::tone_burst) {
        replies = sky.switch_replies;
        answer = switch_command(sky, address, command, data);
    }
    if (!answer.addressed || !reply_required || !replies)
        return std::nullopt;
    return reply_of(device, std::move(answer.reply));
}

Equipment::Answer Equipment::switch_command(const Sky& sky, std::uint8_t address, std::uint8_t command,
                                            const std::vector<std::uint8_t>& data)
{
    if (address != k_any_device && address != k_any_outdoor && address != k_switcher)
        return {};
    const bool committed = sky.switch_kind == SwitchKind::committed;
    switch (command) {
    case k_reset:
    case k_power_on:
        return {true, {k_ok}};
    case k_write_n0:
    case k_write_n1:
        if (data.empty())
            return {true, {k_not_recognised}};
        if (committed != (command == k_write_n0))
            return {true, {k_not_supported}};
        if (committed)
            committed_ = written(committed_, data[0]);
        else
            uncommitted_ = written(uncommitted_, data[0]);
        return {true, {k_ok}};
    case k_read_n0:
    case k_read_n1:
        if (committed != (command == k_read_n0))
            return {true, {k_not_supported}};
        return {true, {k_ok, committed ? committed_ : uncommitted_}};
    default:
        return {true, {k_not_recognised}};
    }
}

Equipment::Answer Equipment::router_command(const Sky& sky, std::uint8_t address, std::uint8_t command,
                                            const std::vector<std::uint8_t>& data)
{
    if (address != k_any_device && address != k_any_outdoor && address != k_lnb)
        return {};
    switch (command) {
    case k_reset:
        user_bands_ = {};
        return {true, {k_ok}};
    case k_channel_change: {
        if (data.size() < 2)
            return {true, {k_not_recognised}};
        const unsigned band = data[0] >> 5;
        // A user band the router does not have is left alone: another router's receiver may own it.
        if (band >= sky.single_cable->user_bands_mhz.size())
            return {true, {k_not_supported}};
        user_bands_[band] = UserBandTuning{(data[0] >> 2) & 0x07u, ((data[0] & 0x03u) << 8) | data[1]};
        return {true, {k_ok}};
    }
    case k_user_band_signals:
        return {true, {k_ok}};
    default:
        return {true, {k_not_recognised}};
    }
}

std::optional<SlaveReply> Equipment::reply_of(SecDevice device, std::vector<std::uint8_t> bytes) const
{
    const ReplyBehaviour& b = behaviour_[static_cast<std::size_t>(device)];
    SlaveReply reply{std::move(bytes), k_reply_delay, std::nullopt};
    switch (b.kind) {
    case ReplyBehaviour::Kind::normal:
        break;
    case ReplyBehaviour::Kind::late:
        reply.delay += b.late;
        break;
    case ReplyBehaviour::Kind::never:
        return std::nullopt;
    case ReplyBehaviour::Kind::parity_error:
        reply.bad_parity = b.byte;
        break;
    }
    return reply;
}

void Equipment::hear_burst(const Sky& sky, bool burst_a)
{
    if (has_switch(sky) && sky.switch_kind == SwitchKind::tone_burst)
        burst_port_ = burst_a ? 0 : 1;
}

void Equipment::power_lost() { user_bands_ = {}; }

unsigned Equipment::port(const Sky& sky) const
{
    if (!has_switch(sky))
        return 0;
    switch (sky.switch_kind) {
    case SwitchKind::committed:
        return (committed_ >> 2) & 0x03u;
    case SwitchKind::uncommitted:
        return uncommitted_ & 0x03u;
    case SwitchKind::tone_burst:
        return burst_port_;
    }
    return 0;
}

void Equipment::set_reply_behaviour(SecDevice device, ReplyBehaviour behaviour)
{
    behaviour_[static_cast<std::size_t>(device)] = behaviour;
}

}  // namespace orv7::sim
