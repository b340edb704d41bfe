// The satellite-equipment block inside the device: its registers go to the block, its bursts and
// messages end at their own time between bus accesses, and, when the sky leaves the cable to the
// equipment, what the block and the equipment select becomes the signal on the cable.
#include "sim/device.h"

namespace orv7::sim {

void Device::on_sec(const RegDesc& r, std::uint8_t, std::uint8_t value)
{
    if (sec_.write(r, value, now_))
        follow_equipment();
}

std::uint8_t Device::read_sec(const RegDesc& r) { return sec_.read(r, now_); }

void Device::run_equipment(kernel::TimePoint until)
{
    while (const auto end = sec_.due(until)) {
        now_ = std::max(now_, *end);
        if (sec_.finish(now_))
            follow_equipment();
    }
}

CableState Device::wanted_cable() const
{
    if (!sky_)
        return {};
    return sky_->cable_control == CableControl::equipment ? sec_.cable_state() : sky_->cable;
}

// A stated cable stays as the scene (or a test's set_cable_state) put it.
void Device::follow_equipment()
{
    if (!sky_ || sky_->cable_control != CableControl::equipment)
        return;
    const CableState wanted = sec_.cable_state();
    if (wanted != cable_state_)
        change_cable(wanted);
}

}  // namespace orv7::sim
