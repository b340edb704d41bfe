// The router: the register map made of the blocks' tables, the device events passed on to the blocks, the
// model's time, and the signal on the cable.
#include "sim/device.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace orv7::sim {

// The blocks are built against demod_.file and tuner_.file before any rows exist; the route calls
// below fill those files and routing tables, and the power-on sequence after them relies on every
// register being present.
Device::Device(std::shared_ptr<const Sky> sky, Qz7000Config config)
    : config_(config), control_(*this, log_, demod_.file, config.tuner_strap),
      tuner_block_(*this, log_, rng_, tuner_.file, demod_.file, config.vco_choice),
      acquisition_(*this, log_, rng_, demod_.file), search_(log_, rng_),
      sec_(*this, config.lnb, log_), blocks_{&control_, &tuner_block_, &search_, &acquisition_, &sec_, &ts_}, timed_{
                                                                                                                  &sec_}
{
    route(demod_, ControlBlock::demod_rows(), control_);
    route(tuner_, TunerBlock::tuner_rows(), tuner_block_);
    route(demod_, TunerBlock::demod_rows(), tuner_block_);
    route(demod_, AcquisitionBlock::demod_rows(), acquisition_);
    route(demod_, SearchBlock::demod_rows(), search_);
    route(demod_, SecBlock::demod_rows(), sec_);

    // Time starts at the process clock. Blocks power on at that moment, then hear the first tuner
    // output (without restart) and mode, and set_sky puts the first signal on the cable.
    now_ = kernel::clock().now();
    for (Block* b : blocks_)
        b->power_on(now_);
    tuner_changed(false);
    mode_changed();
    set_sky(std::move(sky));
}

void Device::route(Space& space, std::span<const RegDesc> rows, Block& block)
{
    space.file.add(rows);
    for (const RegDesc& d : rows) {
        Route& r = space.routes[d.reg];
        // The first table to list a register owns it; later tables only reach the shared-row check
        // below.
        if (r.block == nullptr) {
            r.block = &block;
            continue;
        }
        const RegDesc& first = *space.file.find(d.reg);
        // A second table is accepted only if both rows are read-only, both have a read hook and
        // both drive the same chip bits, as with reg 0x0d. A third listing, or any writable row,
        // throws at construction.
        if (r.shared_block != nullptr || d.writable || first.writable || d.on_read == nullptr ||
            first.on_read == nullptr || d.chip_bits != first.chip_bits) {
            char what[128];
            std::snprintf(what, sizeof what,
                          "%s register 0x%02x is in two blocks' tables and is not a shared status register", space.name,
                          d.reg);
            throw std::logic_error(what);
        }
        r.shared_row = &d;
        r.shared_block = &block;
    }
}

void Device::mode_changed()
{
    const DemodMode mode = control_.mode();
    for (Block* b : blocks_)
        b->mode_changed(mode, now_);
}

void Device::tuner_changed(bool restart)
{
    const TunerOutput tuner = tuner_block_.output();
    for (Block* b : blocks_)
        b->tuner_changed(tuner, now_);
    // Every block hears the new tuner output before any block restarts, so a restart always sees
    // the new tuning.
    if (!restart)
        return;
    for (Block* b : blocks_)
        b->restart(Restart::tuning, now_);
}

void Device::data_path_reset()
{
    for (Block* b : blocks_)
        b->restart(Restart::reset, now_);
}

void Device::signal_changed()
{
    for (Block* b : blocks_)
        b->signal_changed(cable_, now_);
}

void Device::lock_changed(const Lock& lock)
{
    for (Block* b : blocks_)
        b->lock_changed(lock, now_);
}

// A stated cable stays as the scene (or a test's set_cable_state) put it.
void Device::equipment_changed()
{
    if (!sky_ || sky_->cable_control != CableControl::equipment)
        return;
    const CableState wanted = sec_.cable_state();
    // Comparing first means a repeated equipment event that selects the same cable raises no
    // signal_changed.
    if (wanted != cable_state_)
        change_cable(wanted);
}

void Device::sync_time()
{
    const kernel::TimePoint target = std::max(now_, kernel::clock().now());
    if (target == now_)
        return;  // nothing falls due at the moment the model already reached
    // Runs the timed blocks' moments in order until no block reports one due. A strict < means
    // ties go to the block listed first in timed_. Example: now_ 10, clock 25, sec due at 15 and
    // then 20 gives reach(15), reach(20), then now_ 25.
    for (;;) {
        Block* next = nullptr;
        kernel::TimePoint at = target;
        for (Block* b : timed_) {
            const auto due = b->due(target);
            if (due && (next == nullptr || *due < at)) {
                at = *due;
                next = b;
            }
        }
        if (next == nullptr)
            break;
        // The max keeps the model's time from going backwards when a block reports a moment
        // already passed.
        now_ = std::max(now_, at);
        next->reach(now_);
    }
    now_ = target;
    for (Block* b : timed_)
        b->time_advanced(now_);
}

void Device::set_sky(std::shared_ptr<const Sky> sky)
{
    // Moments due before now run under the old sky.
    sync_time();
    sky_ = std::move(sky);
    // The chip's noise follows the scene's seed; an edited sky with the same seed keeps the sequence.
    const std::uint64_t seed = sky_ ? sky_->seed : 0;
    // A missing sky counts as seed 0; the generator is reseeded only on the first call or when the
    // scene's seed changes.
    if (!seeded_ || seed != seed_) {
        rng_.reseed(hash_combine(seed, config_.seed));
        seed_ = seed;
        seeded_ = true;
    }
    sec_.set_sky(sky_.get());
    change_cable(wanted_cable());
}

void Device::set_cable_state(const CableState& state)
{
    sync_time();
    change_cable(state);
}

CableState Device::wanted_cable() const
{
    if (!sky_)
        return {};
    return sky_->cable_control == CableControl::equipment ? sec_.cable_state() : sky_->cable;
}

void Device::change_cable(const CableState& state)
{
    cable_state_ = state;
    // Without a sky the cable carries an empty Cable; signal_changed is raised even if nothing
    // differs.
    cable_ = sky_ ? sky_->signal(cable_state_) : Cable{};
    signal_changed();
}

Qz7000State Device::state()
{
    // Blocks fill the state in the order of blocks_, after the time is brought up to the clock.
    sync_time();
    Qz7000State s;
    for (const Block* b : blocks_)
        b->report(s, now_);
    return s;
}

}  // namespace orv7::sim
