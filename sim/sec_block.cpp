#include "sim/sec_block.h"

#include <algorithm>
#include <cstdio>

namespace orv7::sim {

namespace {

using namespace std::chrono_literals;
using kernel::Duration;
using kernel::TimePoint;

constexpr std::uint8_t k_cmd = 0xa1;
constexpr std::uint8_t k_ctrl = 0xa2;
constexpr std::uint8_t k_data = 0xa3;
constexpr std::uint8_t k_flags = 0xab;

constexpr std::uint8_t k_ctrl_vsel = 0x01;
constexpr std::uint8_t k_ctrl_supply = 0x02;
constexpr std::uint8_t k_ctrl_output = 0xc0;  // 00: the tone output is active
constexpr std::uint8_t k_cmd_reply = 0x80;
constexpr std::uint8_t k_cmd_stop = 0x40;
constexpr std::uint8_t k_cmd_count = 0x38;
constexpr std::uint8_t k_cmd_function = 0x07;

// Eutelsat DiSEqC bus standard: a bit is 1.5 ms, a byte eight bits and odd parity; burst A is
// 12.5 ms of unmodulated tone, burst B nine 1-bits.
constexpr Duration k_bit = 1500us;
constexpr Duration k_byte = 9 * k_bit;
constexpr Duration k_burst_a = 12500us;
constexpr Duration k_burst_b = 9 * k_bit;

// The count field of reg 0xa1 has three bits.
constexpr std::size_t k_max_count = 7;

// Kept like the model log's entries: the first thousand, so that a long run cannot exhaust memory.
constexpr std::size_t k_max_records = 1000;

double ms(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double ms(TimePoint t, TimePoint from) { return ms(t - from); }

const char* signal_name(QuietTime::Signal s)
{
    switch (s) {
    case QuietTime::Signal::message:
        return "message";
    case QuietTime::Signal::burst_a:
        return "burst A";
    case QuietTime::Signal::burst_b:
        return "burst B";
    }
    return "?";
}

}  // namespace

SecBlock::SecBlock(LnbWiring wiring, ModelLog& log) : wiring_(wiring), log_(log) { line_ = line_now(); }

void SecBlock::misuse(TimePoint at, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_.add(at, text);
}

SecBlock::Line SecBlock::line_now() const
{
    Line l;
    l.powered = ((ctrl_ & k_ctrl_supply) != 0) == wiring_.lnb_en_pol;
    if (!l.powered)
        return l;
    l.volt18 = ((ctrl_ & k_ctrl_vsel) != 0) != wiring_.lnb_vsel_pol;
    l.tone = (ctrl_ & k_ctrl_output) == 0 && function_ == Function::tone;
    return l;
}

// Anything that changes what the cable carries is activity: it ends the quiet time of the last
// message or burst, and a slave that has not finished its reply gives it up.
void SecBlock::update_line(TimePoint at)
{
    const Line old = line_;
    line_ = line_now();
    if (line_ == old)
        return;
    activity(at);
    last_end_ = std::max(last_end_.value_or(at), at);
    // The router runs from the cable's supply and loses its user bands with it.
    if (old.powered && !line_.powered)
        equipment_.power_lost();
}

void SecBlock::activity(TimePoint at)
{
    settle_reply(at);
    if (open_) {
        QuietTime& r = records_[*open_];
        r.after = at - r.end;
        open_.reset();
    }
}

void SecBlock::end_record(std::size_t index, TimePoint end)
{
    if (index < records_.size())
        records_[index].end = end;
}

TimePoint SecBlock::reply_end() const { return rx_->start + static_cast<long>(rx_->sent) * k_byte; }

// A reply that has not begun is given up when the master puts something on the cable (the slave
// listens again); one under way is garbled from there on, and the bytes not yet whole are lost.
void SecBlock::settle_reply(TimePoint at)
{
    if (!rx_ || at >= reply_end())
        return;
    take_reply(at);
    if (at < rx_->start) {
        last_end_ = rx_->message_end;
        if (reply_record_)
            end_record(*reply_record_, rx_->message_end);
        rx_.reset();
        reply_record_.reset();
    } else {
        misuse(at,
               "the master drove the cable %.1f ms into a slave's %zu-byte reply (reg 0xa1/0xa2 written): the reply is "
               "cut after %zu bytes",
               ms(at, rx_->start), rx_->sent, received(at));
        rx_->sent = received(at);
        last_end_ = at;
        if (reply_record_)
            end_record(*reply_record_, at);
    }
}

std::size_t SecBlock::received(TimePoint now) const
{
    if (!rx_ || now < rx_->start)
        return 0;
    return std::min(rx_->sent, static_cast<std::size_t>((now - rx_->start) / k_byte));
}

void SecBlock::take_reply(TimePoint now)
{
    const std::size_t n = received(now);
    for (; taken_ < n; ++taken_) {
        if (taken_ >= data_.size())
            continue;
        data_[taken_] = rx_->bytes[taken_];
        if (rx_->bad_parity == taken_)
            flags_ |= static_cast<std::uint8_t>(1u << taken_);
    }
}

std::uint8_t SecBlock::read(std::uint8_t reg, TimePoint now)
{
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
        const auto count = static_cast<std::uint8_t>(std::min(taken_, k_max_count));
        return static_cast<std::uint8_t>((cmd_ & k_cmd_reply) | (transmitting() ? k_cmd_stop : 0) | (count << 3) | f);
    }
    if (reg == k_ctrl)
        return ctrl_;
    if (reg >= k_data && reg < k_data + data_.size())
        return data_[reg - k_data];
    if (reg == k_flags)
        return flags_;
    return 0;
}

bool SecBlock::write(std::uint8_t reg, std::uint8_t value, TimePoint now)
{
    take_reply(now);
    if (reg == k_ctrl) {
        ctrl_ = value;
        if ((ctrl_ & k_ctrl_output) != 0) {
            if (transmitting())
                cut(now, "the tone output was idled (reg 0xa2)");
            if (function_ == Function::tone)
                function_ = Function::none;
        }
        const bool powered = ((ctrl_ & k_ctrl_supply) != 0) == wiring_.lnb_en_pol;
        if (!powered && ((ctrl_ & k_ctrl_vsel) != 0) != wiring_.lnb_vsel_off_level)
            misuse(now,
                   "reg 0xa2 = 0x%02x: LNB supply off with the 13/18 V select line at %d; this board holds it at %d "
                   "while the supply is off",
                   value, value & k_ctrl_vsel, wiring_.lnb_vsel_off_level ? 1 : 0);
        update_line(now);
        return true;
    }
    if (reg >= k_data && reg < k_data + data_.size()) {
        if (transmitting())
            misuse(now,
                   "reg 0x%02x = 0x%02x written while a %s is on the cable: the block sends what it took at the start",
                   reg, value, signal_name(tx_->signal));
        data_[reg - k_data] = value;
        return false;
    }
    if (reg != k_cmd)
        return false;

    // reg 0xa1
    cmd_ = value;
    Function f = Function::none;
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
        default:
            misuse(now, "reg 0xa1 = 0x%02x: the block has no function %u%u%u", value, (value >> 2) & 1,
                   (value >> 1) & 1, value & 1);
            break;
        }
    }
    if (transmitting() && (stop || f != Function::none))
        cut(now, stop ? "the block's function was stopped (reg 0xa1 bit 6)" : "reg 0xa1 started another function");
    if (stop) {
        if (function_ == Function::tone)
            function_ = Function::none;
    } else if (f == Function::tone) {
        // Rewriting the tone function while the output is idle (the driver keeps reg 0xa1 as read when it
        // switches the tone off) sounds nothing.
        if ((ctrl_ & k_ctrl_output) == 0)
            function_ = Function::tone;
    } else if (f != Function::none) {
        start(f, value, now);
    }
    update_line(now);
    return true;
}

void SecBlock::start(Function f, std::uint8_t value, TimePoint at)
{
    const bool audible = (ctrl_ & k_ctrl_output) == 0;
    if (audible)
        activity(at);
    QuietTime rec;
    rec.start = at;
    // The continuous tone, if it was on, stops as the burst or message starts: no quiet at all.
    if (line_.tone)
        rec.before = Duration::zero();
    else if (last_end_)
        rec.before = at - *last_end_;

    Transmission tx;
    Duration length{};
    if (f == Function::message) {
        const std::size_t n = ((value & k_cmd_count) >> 3) + 1;
        tx.signal = QuietTime::Signal::message;
        tx.bytes.assign(data_.begin(), data_.begin() + static_cast<long>(n));
        length = static_cast<long>(n) * k_byte;
    } else {
        tx.signal = f == Function::burst_a ? QuietTime::Signal::burst_a : QuietTime::Signal::burst_b;
        length = f == Function::burst_a ? k_burst_a : k_burst_b;
    }
    tx.end = at + length;
    tx.audible = audible;
    if (!tx.audible)
        misuse(
            at,
            "%s started (reg 0xa1 = 0x%02x) with the tone output idle (reg 0xa2 = 0x%02x): nothing reaches the cable",
            signal_name(tx.signal), value, ctrl_);

    // A new burst or message clears what the receiver held.
    rx_.reset();
    reply_record_.reset();
    taken_ = 0;
    flags_ = 0;
    function_ = f;

    if (tx.audible) {
        rec.signal = tx.signal;
        rec.bytes = tx.bytes;
        rec.end = tx.end;
        last_end_ = tx.end;
        tx.record = records_.size();
        if (records_.size() < k_max_records)
            records_.push_back(std::move(rec));
    } else {
        tx.record = k_max_records;
    }
    tx_ = std::move(tx);
}

void SecBlock::cut(TimePoint at, const char* how)
{
    misuse(at, "%s %.1f ms before the end of the %s on the cable: it is cut and no device acts on it", how,
           ms(tx_->end, at), signal_name(tx_->signal));
    if (tx_->audible) {
        end_record(tx_->record, at);
        if (tx_->record < records_.size())
            open_ = tx_->record;
        last_end_ = at;
    }
    tx_.reset();
    function_ = Function::none;
}

std::optional<TimePoint> SecBlock::due(TimePoint limit) const
{
    if (tx_ && tx_->end <= limit)
        return tx_->end;
    return std::nullopt;
}

bool SecBlock::finish(TimePoint at)
{
    if (!tx_)
        return false;
    Transmission tx = std::move(*tx_);
    tx_.reset();
    function_ = Function::none;
    if (tx.audible) {
        if (tx.record < records_.size())
            open_ = tx.record;
        last_end_ = std::max(last_end_.value_or(at), at);
        if (sky_ != nullptr && line_.powered) {
            if (tx.signal == QuietTime::Signal::message) {
                if (auto reply = equipment_.hear_message(*sky_, tx.bytes)) {
                    const std::size_t n = reply->bytes.size();
                    rx_ = Reception{std::move(reply->bytes), reply->bad_parity, at + reply->delay, n, at};
                    reply_record_ = tx.record < records_.size() ? std::optional(tx.record) : std::nullopt;
                    last_end_ = reply_end();
                    if (reply_record_)
                        end_record(*reply_record_, *last_end_);
                }
            } else {
                equipment_.hear_burst(*sky_, tx.signal == QuietTime::Signal::burst_a);
            }
        }
    }
    update_line(at);
    return true;
}

CableState SecBlock::cable_state() const
{
    CableState s;
    s.lnb_powered = line_.powered;
    s.polarisation = line_.volt18 ? Polarisation::horizontal : Polarisation::vertical;
    s.band = line_.tone ? Band::high : Band::low;
    if (sky_ != nullptr)
        s.port = equipment_.port(*sky_);
    s.user_bands = equipment_.user_bands();
    return s;
}

void SecBlock::clear_quiet_times()
{
    records_.clear();
    open_.reset();
    reply_record_.reset();
    if (tx_)
        tx_->record = k_max_records;
}

void SecBlock::set_reply_behaviour(SecDevice device, ReplyBehaviour behaviour)
{
    equipment_.set_reply_behaviour(device, behaviour);
}

std::string to_string(const std::vector<QuietTime>& entries)
{
    std::string out;
    for (const QuietTime& q : entries) {
        char line[160];
        std::snprintf(line, sizeof line, "%.3f ms: %s", ms(q.start), signal_name(q.signal));
        out += line;
        for (const std::uint8_t b : q.bytes) {
            std::snprintf(line, sizeof line, " %02x", b);
            out += line;
        }
        auto quiet = [](const std::optional<Duration>& d) {
            char buf[32];
            if (!d)
                return std::string("-");
            std::snprintf(buf, sizeof buf, "%.3f ms", ms(*d));
            return std::string(buf);
        };
        out += ", quiet " + quiet(q.before) + " before, " + quiet(q.after) + " after\n";
    }
    return out;
}

}  // namespace orv7::sim
