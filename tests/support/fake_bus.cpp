/*
 * Routes the chip library's bus callbacks to a fake. The constructor installs static callbacks in
 * the handle and registers the fake under the handle's address. Each callback looks the fake up,
 * applies any programmed failure, reads or updates the script and register file, then logs the
 * access, which also fires triggers set by after(). Delays carry no handle, so they go to the fake
 * constructed last.
 */
#include "tests/support/fake_bus.h"

#include <algorithm>
#include <iomanip>
#include <mutex>
#include <stdexcept>

namespace orv7::test {

namespace {
// The delay callback carries no handle: delays are logged on the fake installed last.
FakeBus* g_active = nullptr;
std::map<const vx_fe_qz7k_handle*, FakeBus*> g_by_handle;
}  // namespace

std::ostream& operator<<(std::ostream& os, const Access& a)
{
    os << static_cast<char>(a.op) << ' ' << static_cast<char>(a.dev) << " 0x" << std::hex << std::setw(2)
       << std::setfill('0') << int(a.reg) << " 0x" << std::setw(2) << a.value << std::dec;
    return os;
}

// Replaces all six callbacks, so the library's own bus functions are no longer reached through
// this handle.
FakeBus::FakeBus(vx_fe_qz7k_handle& handle) : handle_(handle)
{
    handle_.dmd_set_reg = dmd_set;
    handle_.dmd_get_reg = dmd_get;
    handle_.tn_set_reg = tn_set;
    handle_.tn_get_reg = tn_get;
    handle_.write_fw = write_block;
    handle_.delay_ms = sleep;
    g_by_handle[&handle_] = this;
    g_active = this;
}

// An earlier fake does not become active again; delays are dropped until another fake is
// constructed.
FakeBus::~FakeBus()
{
    g_by_handle.erase(&handle_);
    if (g_active == this)
        g_active = nullptr;
}

FakeBus& FakeBus::of_handle(vx_fe_qz7k_handle* h)
{
    auto it = g_by_handle.find(h);
    if (it == g_by_handle.end())
        throw std::logic_error("FakeBus: access through a handle without a fake bus");
    return *it->second;
}

void FakeBus::set(Dev dev, std::uint8_t reg, std::uint8_t value) { scripts_[{dev, reg}] = {value}; }

void FakeBus::script(Dev dev, std::uint8_t reg, std::vector<std::uint8_t> values)
{
    scripts_[{dev, reg}] = std::deque<std::uint8_t>(values.begin(), values.end());
}

void FakeBus::preset(Dev dev, std::uint8_t reg, std::uint8_t value) { regs_[{dev, reg}] = value; }

void FakeBus::fail(Op op, Dev dev, std::uint8_t reg, int times, int status)
{
    failures_.push_back({op, dev, reg, times, status});
}

void FakeBus::after(Op op, Dev dev, std::uint8_t reg, int nth, std::function<void()> action)
{
    triggers_.push_back({op, dev, reg, nth, std::move(action)});
}

// Logs an access and runs the actions it was the awaited one for; an action may add triggers.
void FakeBus::logged(const Access& a)
{
    log_.push_back(a);
    // Actions are collected and finished triggers erased before any action runs, because an action
    // that calls after() appends to triggers_; triggers added that way count only later accesses.
    std::vector<std::function<void()>> due;
    for (Trigger& t : triggers_)
        if (t.remaining > 0 && t.op == a.op && t.dev == a.dev && t.reg == a.reg && --t.remaining == 0)
            due.push_back(std::move(t.action));
    std::erase_if(triggers_, [](const Trigger& t) { return t.remaining == 0; });
    for (auto& action : due)
        action();
}

// A non-empty script wins over the register file; a register never written or preset reads 0.
std::uint8_t FakeBus::value(Dev dev, std::uint8_t reg) const
{
    if (auto s = scripts_.find({dev, reg}); s != scripts_.end() && !s->second.empty())
        return s->second.front();
    if (auto r = regs_.find({dev, reg}); r != regs_.end())
        return r->second;
    return 0;
}

std::vector<Access> FakeBus::writes() const
{
    std::vector<Access> out;
    std::copy_if(log_.begin(), log_.end(), std::back_inserter(out), [](const Access& a) { return a.op == Op::write; });
    return out;
}

std::vector<Access> FakeBus::of(Dev dev) const
{
    std::vector<Access> out;
    std::copy_if(log_.begin(), log_.end(), std::back_inserter(out), [dev](const Access& a) { return a.dev == dev; });
    return out;
}

int FakeBus::failure(Op op, Dev dev, std::uint8_t reg)
{
    // fail_all wins without consuming per-register entries; otherwise the first matching entry
    // with times left answers, and a negative count never runs out.
    if (fail_all_ != 0)
        return fail_all_;
    for (Failure& f : failures_)
        if (f.op == op && f.dev == dev && f.reg == reg && f.times != 0) {
            if (f.times > 0)
                --f.times;
            return f.status;
        }
    return 0;
}

int FakeBus::do_write(Dev dev, std::uint8_t reg, std::uint8_t value)
{
    const int status = failure(Op::write, dev, reg);
    // A failed write still logs the attempted value but leaves the register file unchanged.
    if (status == 0)
        regs_[{dev, reg}] = value;
    logged({Op::write, dev, reg, value});
    return status;
}

int FakeBus::do_read(Dev dev, std::uint8_t reg, std::uint8_t* value)
{
    const std::uint8_t v = FakeBus::value(dev, reg);
    // On failure the script does not advance and the row logs 0.
    if (const int status = failure(Op::read, dev, reg)) {
        logged({Op::read, dev, reg, 0});
        return status;  // the caller's byte stays as it was
    }
    // Popping only while more than one value is left makes a script of {1, 2} answer 1, then 2 on
    // every later read.
    if (auto s = scripts_.find({dev, reg}); s != scripts_.end() && s->second.size() > 1)
        s->second.pop_front();
    *value = v;
    logged({Op::read, dev, reg, v});
    return 0;
}

int FakeBus::dmd_set(vx_fe_qz7k_handle* h, std::uint8_t reg, std::uint8_t value)
{
    return of_handle(h).do_write(Dev::dmd, reg, value);
}

int FakeBus::dmd_get(vx_fe_qz7k_handle* h, std::uint8_t reg, std::uint8_t* value)
{
    return of_handle(h).do_read(Dev::dmd, reg, value);
}

int FakeBus::tn_set(vx_fe_qz7k_handle* h, std::uint8_t reg, std::uint8_t value)
{
    return of_handle(h).do_write(Dev::tuner, reg, value);
}

int FakeBus::tn_get(vx_fe_qz7k_handle* h, std::uint8_t reg, std::uint8_t* value)
{
    return of_handle(h).do_read(Dev::tuner, reg, value);
}

int FakeBus::write_block(vx_fe_qz7k_handle* h, std::uint8_t reg, const std::uint8_t* data, std::uint32_t len)
{
    FakeBus& bus = of_handle(h);
    // Block rows go straight into the log rather than through logged(), so triggers never fire on
    // them; the row and the data are kept even when the write fails.
    bus.log_.push_back(fw(reg, len));
    bus.blocks_.emplace_back(data, data + len);
    return bus.failure(Op::block, Dev::dmd, reg);
}

void FakeBus::sleep(std::uint32_t ms)
{
    if (g_active != nullptr)
        g_active->logged(sleep_ms(ms));
}

}  // namespace orv7::test
