/*
 * Forwards every public call of the chip model to its Device while holding one mutex, so calls
 * from several threads reach the device one at a time. The calls that read the cable state or the
 * quiet times first bring the device up to the present virtual time with sync_time, because the
 * model has no thread of its own and only advances when accessed. The log accessors take no lock.
 */
#include "sim/qz7000.h"

#include "sim/device.h"

namespace orv7::sim {

// Building the Device here lets qz7000.h forward-declare it.
Qz7000::Qz7000(std::shared_ptr<const Sky> sky, Qz7000Config config)
    : device_(std::make_unique<Device>(std::move(sky), config))
{
}

// Defaulted where Device is a complete type, which the unique_ptr's deleter needs.
Qz7000::~Qz7000() = default;

int Qz7000::transfer(struct i2c_msg* msgs, int num)
{
    std::lock_guard lk(mutex_);
    return device_->transfer(msgs, num);
}

void Qz7000::set_sky(std::shared_ptr<const Sky> sky)
{
    std::lock_guard lk(mutex_);
    device_->set_sky(std::move(sky));
}

std::shared_ptr<const Sky> Qz7000::sky() const
{
    std::lock_guard lk(mutex_);
    return device_->sky();
}

void Qz7000::set_cable_state(const CableState& state)
{
    std::lock_guard lk(mutex_);
    device_->set_cable_state(state);
}

CableState Qz7000::cable_state() const
{
    std::lock_guard lk(mutex_);
    // Advances the model to now first, so the snapshot includes everything that happened since the
    // last access.
    device_->sync_time();
    return device_->cable_state();
}

std::vector<QuietTime> Qz7000::quiet_times() const
{
    std::lock_guard lk(mutex_);
    // Same reason: a quiet time still running ends only when the device catches up with the clock.
    device_->sync_time();
    return device_->sec().quiet_times();
}

void Qz7000::clear_quiet_times()
{
    std::lock_guard lk(mutex_);
    device_->sec().clear_quiet_times();
}

void Qz7000::set_reply_behaviour(SecDevice device, ReplyBehaviour behaviour)
{
    std::lock_guard lk(mutex_);
    device_->sec().set_reply_behaviour(device, behaviour);
}

// The log locks itself: it may be read while another thread drives the bus.
ModelLog& Qz7000::log() { return device_->log(); }
const ModelLog& Qz7000::log() const { return device_->log(); }

Qz7000::State Qz7000::state() const
{
    std::lock_guard lk(mutex_);
    return device_->state();
}

std::uint8_t Qz7000::peek_demod(std::uint8_t reg) const
{
    std::lock_guard lk(mutex_);
    return device_->peek_demod(reg);
}

std::uint8_t Qz7000::peek_tuner(std::uint8_t reg) const
{
    std::lock_guard lk(mutex_);
    return device_->peek_tuner(reg);
}

}  // namespace orv7::sim
