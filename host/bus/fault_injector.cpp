/*
 * Sits between the driver and an inner I2C adapter and decides, for each transfer, whether to fail
 * it. pick() numbers each transfer under the mutex and chooses a fault in order: a by-transfer
 * rule, else a by-register rule, else a seeded random draw, with vanish overriding all of them.
 * xfer() then either returns the fault's error or passes the messages before the nack point to the
 * inner adapter.
 */
#include "host/bus/fault_injector.h"

namespace orv7::host {

FaultInjector::FaultInjector(struct i2c_adapter* inner, const char* name) : I2cBus(name), inner_(inner) {}

void FaultInjector::on_transfer(std::uint64_t n, Fault fault)
{
    std::lock_guard lk(mutex_);
    // When several rules name the same transfer, the one added last wins.
    by_transfer_.push_back({n, fault});
}

void FaultInjector::on_register(std::uint16_t addr, std::uint8_t reg, Fault fault, int times)
{
    std::lock_guard lk(mutex_);
    // A positive times counts down on each hit, 0 disables the rule, and a negative one never runs
    // out. For example, times 2 fires on the next two matching writes only.
    by_register_.push_back({addr, reg, fault, times});
}

void FaultInjector::at_random(double fraction, std::uint64_t seed, Fault fault)
{
    at_random(fraction, seed, std::vector<Fault>{fault});
}

void FaultInjector::at_random(double fraction, std::uint64_t seed, std::vector<Fault> faults)
{
    std::lock_guard lk(mutex_);
    // An empty list turns random faults off, so pick() never indexes an empty vector.
    fraction_ = faults.empty() ? 0 : fraction;
    random_faults_ = std::move(faults);
    random_state_ = seed;
}

void FaultInjector::vanish_from(std::uint64_t n)
{
    std::lock_guard lk(mutex_);
    vanish_from_ = n;
}

void FaultInjector::vanish()
{
    std::lock_guard lk(mutex_);
    // count_ is the number of the next transfer.
    vanish_from_ = count_;
}

void FaultInjector::clear()
{
    std::lock_guard lk(mutex_);
    by_transfer_.clear();
    by_register_.clear();
    fraction_ = 0;
    vanish_from_.reset();
}

std::uint64_t FaultInjector::transfers() const
{
    std::lock_guard lk(mutex_);
    return count_;
}

std::uint64_t FaultInjector::injected() const
{
    std::lock_guard lk(mutex_);
    return injected_;
}

// SplitMix64: one draw per transfer keeps the sequence of faults fixed for a seed.
std::uint64_t FaultInjector::next_random()
{
    std::uint64_t z = (random_state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::optional<FaultInjector::Fault> FaultInjector::pick(const struct i2c_msg* msgs, int num)
{
    std::lock_guard lk(mutex_);
    const std::uint64_t n = count_++;
    std::optional<Fault> fault;
    for (const TransferRule& r : by_transfer_)
        if (r.n == n)
            fault = r.fault;
    if (!fault && num > 0 && !(msgs[0].flags & I2C_M_RD) && msgs[0].len > 0) {
        for (RegisterRule& r : by_register_) {
            if (r.addr == msgs[0].addr && r.reg == msgs[0].buf[0] && r.times != 0) {
                if (r.times > 0)
                    --r.times;
                fault = r.fault;
                break;
            }
        }
    }
    if (fraction_ > 0) {
        // Both draws are made whenever fraction_ is set, even when a rule already chose a fault,
        // so a seed's sequence depends only on the transfer count.
        const double u = static_cast<double>(next_random() >> 11) * 0x1.0p-53;
        const std::size_t which = random_faults_.size() > 1 ? next_random() % random_faults_.size() : 0;
        if (!fault && u < fraction_)
            fault = random_faults_[which];
    }
    if (vanish_from_ && n >= *vanish_from_)
        fault = Fault::nack(0);  // the address byte finds nobody
    if (fault)
        ++injected_;
    return fault;
}

int FaultInjector::xfer(struct i2c_msg* msgs, int num)
{
    const std::optional<Fault> fault = pick(msgs, num);
    if (!fault)
        return i2c_transfer(inner_, msgs, num);
    if (fault->kind == Fault::Kind::fail)
        return fault->error;
    // An out-of-range nack point means the last message. For example, with num 2, message 0
    // reaches the device and 1 is returned, short of the 2 asked for.
    const int at = (fault->nack_at < 0 || fault->nack_at >= num) ? num - 1 : fault->nack_at;
    if (at > 0) {
        const int done = i2c_transfer(inner_, msgs, at);
        if (done < 0)
            return done;
    }
    return at;
}

}  // namespace orv7::host
