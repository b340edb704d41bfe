/*
 * Models the demodulator's satellite-equipment-control block in virtual time. Register writes go
 * through apply, which updates the control and command state, starts or cuts a burst or message,
 * and recomputes what the cable carries. A running burst or message is held in tx_ until due
 * reports its end and reach calls finish; finish lets the equipment hear it and may queue a slave
 * reply in rx_. Reply bytes are copied from rx_ into data_ only when take_reply runs on a read, a
 * write or cable activity, and only bytes whose 13.5 ms end has passed by then. Quiet-time records
 * open when a transmission reaches the cable and end when it finishes, is cut, or its reply ends.
 */
#include "sim/sec_block.h"

#include <algorithm>

namespace orv7::sim {

namespace {

using namespace std::chrono_literals;
using kernel::Duration;
using kernel::TimePoint;

constexpr std::uint8_t k_cmd = 0xa1;
constexpr std::uint8_t k_ctrl = 0xa2;
constexpr std::uint8_t k_msg = 0xa3;
constexpr std::uint8_t k_reply_flags = 0xab;

// Bit masks of reg 0xa2, the control register.
constexpr std::uint8_t k_ctrl_vsel = 0x01;
constexpr std::uint8_t k_ctrl_supply = 0x02;
constexpr std::uint8_t k_ctrl_output = 0xc0;  // 00: the tone output is active
// Field masks of reg 0xa1: bit 7 reply expected, bit 6 stop or busy, bits 5:3 byte count, bits 2:0
// function.
constexpr std::uint8_t k_cmd_reply = 0x80;
constexpr std::uint8_t k_cmd_stop = 0x40;
constexpr std::uint8_t k_cmd_count = 0x38;
constexpr std::uint8_t k_cmd_function = 0x07;

// Eutelsat DiSEqC bus standard: a bit is 1.5 ms, a byte eight bits and odd parity; burst A is
// 12.5 ms of unmodulated tone, burst B nine 1-bits.
constexpr Duration k_bit = 1500us;
// Eight data bits plus the parity bit, so a byte lasts 13.5 ms.
constexpr Duration k_byte = 9 * k_bit;
constexpr Duration k_burst_a = 12500us;
constexpr Duration k_burst_b = 9 * k_bit;

// The count field of reg 0xa1 has three bits.
constexpr std::size_t k_max_count = 7;

// Milliseconds as a double, used only to format log messages.
double ms(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double ms(TimePoint t, TimePoint from) { return ms(t - from); }

}  // namespace

SecBlock::SecBlock(DeviceEvents& events, LnbWiring wiring, ModelLog& log) : events_(events), wiring_(wiring), log_(log)
{
    // The line starts from the power-on ctrl_, so the first write is compared against it; 0x83 has
    // bits 7:6 at 10, so the tone starts off whatever the wiring.
    line_ = line_now();
}

std::span<const RegDesc> SecBlock::demod_rows()
{
    using B = SecBlock;
    // Reg 0xa2 has no on_read and reg 0xab takes no writes.
    static const RegDesc table[] = {
        {.reg = k_cmd,
         .name = "SEC command and status",
         .reset = k_cmd_reset,
         .chip_bits = 0xff,
         .on_write = writes(&B::write),
         .on_read = reads(&B::read)},
        {.reg = k_ctrl, .name = "SEC control", .reset = k_ctrl_reset, .on_write = writes(&B::write)},
        {.reg = k_msg + 0,
         .name = "SEC byte 1",
         .chip_bits = 0xff,
         .on_write = writes(&B::write),
         .on_read = reads(&B::read)},
        {.reg = k_msg + 1,
         .name = "SEC byte 2",
         .chip_bits = 0xff,
         .on_write = writes(&B::write),
         .on_read = reads(&B::read)},
        {.reg = k_msg + 2,
         .name = "SEC byte 3",
         .chip_bits = 0xff,
         .on_write = writes(&B::write),
         .on_read = reads(&B::read)},
        {.reg = k_msg + 3,
         .name = "SEC byte 4",
         .chip_bits = 0xff,
         .on_write = writes(&B::write),
         .on_read = reads(&B::read)},
        {.reg = k_msg + 4,
         .name = "SEC byte 5",
         .chip_bits = 0xff,
         .on_write = writes(&B::write),
         .on_read = reads(&B::read)},
        {.reg = k_msg + 5,
         .name = "SEC byte 6",
         .chip_bits = 0xff,
         .on_write = writes(&B::write),
         .on_read = reads(&B::read)},
        {.reg = k_msg + 6,
         .name = "SEC byte 7",
         .chip_bits = 0xff,
         .on_write = writes(&B::write),
         .on_read = reads(&B::read)},
        {.reg = k_msg + 7,
         .name = "SEC byte 8",
         .chip_bits = 0xff,
         .on_write = writes(&B::write),
         .on_read = reads(&B::read)},
        {.reg = k_reply_flags,
         .name = "SEC reply parity",
         .chip_bits = 0xff,
         .writable = false,
         .on_read = reads(&B::read)},
    };
    return table;
}

// The old value is not needed; apply reports whether the cable may have changed.
void SecBlock::write(const RegDesc& r, std::uint8_t, std::uint8_t value, TimePoint now)
{
    if (apply(r, value, now))
        events_.equipment_changed();
}

void SecBlock::reach(TimePoint at)
{
    // finish returns false only when nothing was on the air.
    if (finish(at))
        events_.equipment_changed();
}

SecBlock::Line SecBlock::line_now() const
{
    Line l;
    // The supply line counts as on when its bit equals the board's enable polarity; with
    // lnb_en_pol true, 0x83 (bit 1 set) powers the LNB.
    l.powered = ((ctrl_ & k_ctrl_supply) != 0) == wiring_.lnb_en_pol;
    // An unpowered line keeps volt18 and tone false, so all unpowered states compare equal.
    if (!l.powered)
        return l;
    l.volt18 = ((ctrl_ & k_ctrl_vsel) != 0) != wiring_.lnb_vsel_pol;
    // Only the continuous-tone function shows as tone; a burst or message on the air does not.
    l.tone = (ctrl_ & k_ctrl_output) == 0 && function_ == Function::tone;
    return l;
}

// Anything that changes what the cable carries is activity: it ends the quiet time of the last
// message or burst, and a slave that has not finished its reply gives it up.
void SecBlock::update_line(TimePoint at, const RegDesc& by)
{
    const Line old = line_;
    line_ = line_now();
    // Rewriting the same control value changes nothing and counts as no activity.
    if (line_ == old)
        return;
    activity(at, by);
    quiet_.busy_until(at);
    // The router runs from the cable's supply and loses its user bands with it.
    if (old.powered && !line_.powered)
        equipment_.power_lost();
}

void SecBlock::activity(TimePoint at, const RegDesc& by)
{
    // The reply is settled first, so its quiet record is ended before the new activity is noted.
    settle_reply(at, by);
    quiet_.activity(at);
}

// Needs rx_ set. A 3-byte reply starting at t ends at t + 40.5 ms.
TimePoint SecBlock::reply_end() const { return rx_->start + static_cast<long>(rx_->sent) * k_byte; }

// A reply that has not begun is given up when the master puts something on the cable (the slave
// listens again); one under way is garbled from there on, and the bytes not yet whole are lost.
void SecBlock::settle_reply(TimePoint at, const RegDesc& by)
{
    // A reply already fully sent is left alone, so later reads can still take it.
    if (!rx_ || at >= reply_end())
        return;
    // Bytes that are already whole are copied before sent is shortened.
    take_reply(at);
    // The reply had not begun, so it is dropped and the message's quiet time ends at the message's
    // own end.
    if (at < rx_->start) {
        quiet_.ends(rx_->record, rx_->message_end);
        rx_.reset();
    } else {
        log_.add(
            at,
            "reg 0x%02x (%s) drove the cable %.1f ms into a slave's %zu-byte reply: the reply is cut after %zu bytes",
            by.reg, by.name, ms(at, rx_->start), rx_->sent, received(at));
        // Cut 20 ms into the reply: 20 / 13.5 gives one whole byte, so sent becomes 1.
        rx_->sent = received(at);
        quiet_.ends(rx_->record, at);
    }
}

std::size_t SecBlock::received(TimePoint now) const
{
    if (!rx_ || now < rx_->start)
        return 0;
    // Duration division counts whole bytes only, capped at the bytes the slave sends.
    return std::min(rx_->sent, static_cast<std::size_t>((now - rx_->start) / k_byte));
}

void SecBlock::take_reply(TimePoint now)
{
    const std::size_t n = received(now);
    // taken_ only grows; start resets it to 0.
    for (; taken_ < n; ++taken_) {
        // Bytes past the eight data registers are counted but not stored.
        if (taken_ >= data_.size())
            continue;
        data_[taken_] = rx_->bytes[taken_];
        // One bad-parity index at most is flagged; taken_ is below 8 here, so the shift stays
        // within the byte.
        if (rx_->bad_parity == taken_)
            flags_ |= static_cast<std::uint8_t>(1u << taken_);
    }
}

std::uint8_t SecBlock::read(const RegDesc& r, TimePoint now)
{
    const std::uint8_t reg = r.reg;
    take_reply(now);
    if (reg == k_cmd) {
        std::uint8_t f = 0;
        switch (function_) {
        case Function::none:
            break;
        case Function::tone:
            f = 0x04;
            break;
        case Function::burst_b:
            f = 0x01;
            break;
        case Function::burst_a:
            f = 0x02;
            break;
        case Function::message:
            f = 0x07;
            break;
        }
        // The count field has three bits, so an eight-byte reply reads as 7.
        const auto count = static_cast<std::uint8_t>(std::min(taken_, k_max_count));
        // Bit 7 echoes the write and bit 6 is set while a burst or message runs.
        return static_cast<std::uint8_t>((cmd_ & k_cmd_reply) | (transmitting() ? k_cmd_stop : 0) | (count << 3) | f);
    }
    if (reg == k_ctrl)
        return ctrl_;
    // With no reply taken, these registers return the message bytes as written.
    if (reg >= k_msg && reg < k_msg + data_.size())
        return data_[reg - k_msg];
    if (reg == k_reply_flags)
        return flags_;
    // Other rows read 0.
    return 0;
}

bool SecBlock::apply(const RegDesc& r, std::uint8_t value, TimePoint now)
{
    const std::uint8_t reg = r.reg;
    take_reply(now);
    if (reg == k_ctrl) {
        ctrl_ = value;
        // Idling the output cuts a running burst or message and ends the tone function.
        if ((ctrl_ & k_ctrl_output) != 0) {
            if (transmitting())
                cut(now, r, "idled the tone output");
            if (function_ == Function::tone)
                function_ = Function::none;
        }
        const bool powered = ((ctrl_ & k_ctrl_supply) != 0) == wiring_.lnb_en_pol;
        // Only logged; the value still takes effect.
        if (!powered && ((ctrl_ & k_ctrl_vsel) != 0) != wiring_.lnb_vsel_off_level)
            log_.add(now,
                     "reg 0x%02x (%s) = 0x%02x: LNB supply off with the 13/18 V select line at %d; this board holds it "
                     "at %d while the supply is off",
                     reg, r.name, value, value & k_ctrl_vsel, wiring_.lnb_vsel_off_level ? 1 : 0);
        update_line(now, r);
        // Control writes always report a possible cable change.
        return true;
    }
    if (reg >= k_msg && reg < k_msg + data_.size()) {
        if (transmitting())
            log_.add(now,
                     "reg 0x%02x (%s) = 0x%02x written while a %s is on the cable: the block sends what it took at the "
                     "start",
                     reg, r.name, value, signal_name(tx_->signal));
        // A running transmission keeps its own copy of the bytes, so this affects only the next
        // message.
        data_[reg - k_msg] = value;
        return false;
    }
    if (reg != k_cmd)
        return false;

    // reg 0xa1
    cmd_ = value;
    Function f = Function::none;
    // The stop bit overrides the function field, and f stays none.
    bool stop = (value & k_cmd_stop) != 0;
    if (!stop) {
        switch (value & k_cmd_function) {
        case 0x00:
            break;
        case 0x01:
            f = Function::burst_b;
            break;
        case 0x02:
            f = Function::burst_a;
            break;
        case 0x04:
            f = Function::tone;
            break;
        case 0x07:
            f = Function::message;
            break;
        // Unknown codes are logged and start nothing, like 000.
        default:
            log_.add(now, "reg 0x%02x (%s) = 0x%02x: the block has no function %u%u%u", reg, r.name, value,
                     (value >> 2) & 1, (value >> 1) & 1, value & 1);
            break;
        }
    }
    // Function 000 leaves a running transmission alone; stop or any new function cuts it.
    if (transmitting() && (stop || f != Function::none))
        cut(now, r, stop ? "stopped the block's function (bit 6)" : "started another function");
    if (stop) {
        if (function_ == Function::tone)
            function_ = Function::none;
    } else if (f == Function::tone) {
        // Rewriting the tone function while the output is idle (the driver keeps reg 0xa1 as read when it
        // switches the tone off) sounds nothing.
        if ((ctrl_ & k_ctrl_output) == 0)
            function_ = Function::tone;
    } else if (f != Function::none) {
        start(f, r, value, now);
    }
    update_line(now, r);
    return true;
}

void SecBlock::start(Function f, const RegDesc& r, std::uint8_t value, TimePoint at)
{
    // With the output idle the transmission still runs for its full length, but it gets no quiet
    // record and nothing hears it.
    const bool audible = (ctrl_ & k_ctrl_output) == 0;
    if (audible)
        activity(at, r);

    Transmission tx;
    Duration length{};
    if (f == Function::message) {
        // Count field plus one: 0x3f has bits 5:3 = 7, so it sends 8 bytes in 108 ms.
        const std::size_t n = ((value & k_cmd_count) >> 3) + 1;
        tx.signal = QuietTime::Signal::message;
        tx.bytes.assign(data_.begin(), data_.begin() + static_cast<long>(n));
        length = static_cast<long>(n) * k_byte;
    } else {
        tx.signal = f == Function::burst_a ? QuietTime::Signal::burst_a : QuietTime::Signal::burst_b;
        length = f == Function::burst_a ? k_burst_a : k_burst_b;
    }
    tx.end = at + length;
    if (!audible)
        log_.add(at,
                 "%s started by reg 0x%02x (%s) = 0x%02x with the tone output idle (reg 0xa2 = 0x%02x): nothing "
                 "reaches the cable",
                 signal_name(tx.signal), r.reg, r.name, value, ctrl_);

    // A new burst or message clears what the receiver held.
    rx_.reset();
    taken_ = 0;
    flags_ = 0;
    function_ = f;

    // Only what reaches the cable is recorded. The continuous tone, if it was on, stops as the burst or
    // message starts: no quiet at all before it.
    if (audible)
        tx.record = quiet_.begin(tx.signal, tx.bytes, at, tx.end, line_.tone);
    tx_ = std::move(tx);
}

void SecBlock::cut(TimePoint at, const RegDesc& by, const char* how)
{
    log_.add(at, "reg 0x%02x (%s) %s %.1f ms before the end of the %s on the cable: it is cut and no device acts on it",
             by.reg, by.name, how, ms(tx_->end, at), signal_name(tx_->signal));
    // Only an audible transmission has a record to end.
    if (tx_->record) {
        quiet_.ends(*tx_->record, at);
        quiet_.close(*tx_->record);
    }
    tx_.reset();
    function_ = Function::none;
}

std::optional<TimePoint> SecBlock::due(TimePoint limit) const
{
    // Nothing is reported when the end lies beyond limit; the caller asks again later.
    if (tx_ && tx_->end <= limit)
        return tx_->end;
    return std::nullopt;
}

// The line shows the continuous tone only, so a burst or message that ends leaves it as it is.
bool SecBlock::finish(TimePoint at)
{
    if (!tx_)
        return false;
    // Moved out before tx_ is reset, so the data survives for the equipment.
    Transmission tx = std::move(*tx_);
    tx_.reset();
    function_ = Function::none;
    // A silent transmission still counts as a change, since function_ was cleared.
    if (!tx.record)
        return true;
    quiet_.close(*tx.record);
    quiet_.busy_until(at);
    // With no sky or an unpowered LNB, no equipment hears the signal.
    if (sky_ == nullptr || !line_.powered)
        return true;
    if (tx.signal == QuietTime::Signal::message) {
        if (auto reply = equipment_.hear_message(*sky_, tx.bytes)) {
            const std::size_t n = reply->bytes.size();
            // The reply begins reply->delay after the message end with all its bytes to send, and
            // the message's quiet time is extended to the reply's end.
            rx_ = Reception{std::move(reply->bytes), reply->bad_parity, at + reply->delay, n, at, *tx.record};
            quiet_.ends(*tx.record, reply_end());
        }
    } else {
        equipment_.hear_burst(*sky_, tx.signal == QuietTime::Signal::burst_a);
    }
    return true;
}

CableState SecBlock::cable_state() const
{
    CableState s;
    s.lnb_powered = line_.powered;
    // 18 V selects horizontal polarisation and 13 V vertical.
    s.polarisation = line_.volt18 ? Polarisation::horizontal : Polarisation::vertical;
    s.band = line_.tone ? Band::high : Band::low;
    // Without a sky the port stays 0.
    if (sky_ != nullptr)
        s.port = equipment_.port(*sky_);
    s.user_bands = equipment_.user_bands();
    return s;
}

void SecBlock::set_reply_behaviour(SecDevice device, ReplyBehaviour behaviour)
{
    equipment_.set_reply_behaviour(device, behaviour);
}

void SecBlock::report(Qz7000State& s, TimePoint) const
{
    s.lnb_powered = line_.powered;
    s.lnb_18v = line_.volt18;
    s.tone = line_.tone;
}

}  // namespace orv7::sim
