// The single-cable setting of a frontend. The Linux DVB API has no property for an EN 50494 user band
// (libdvbv5 sends the channel change from user space and tunes the frontend to the user band, which a
// blind scan cannot do: its sweep moves the router's window at every look, inside the chip library),
// and a module parameter would give every frontend of the module one user band, where each receiver
// on the cable owns its own and the bank follows each tune. So the host sets it per frontend, as a
// bridge driver gives a frontend its board's configuration, and the chip library's single-cable fields
// take it under the device's lock.
#include "adapter/orv7_common.h"

using namespace orv7::adapter;

namespace {

// EN 50494: three bits of user band and of bank in the channel change; the tuner's range for the band.
constexpr std::uint8_t k_user_bands = 8;
constexpr std::uint8_t k_banks = 8;
constexpr std::uint16_t k_frequency_min_mhz = 950;
constexpr std::uint16_t k_frequency_max_mhz = 2150;

}  // namespace

int orv7_set_single_cable(struct dvb_frontend* fe, const struct orv7_single_cable* setting)
{
    if (setting != nullptr &&
        (setting->user_band >= k_user_bands || setting->bank >= k_banks ||
         setting->frequency_mhz < k_frequency_min_mhz || setting->frequency_mhz > k_frequency_max_mhz))
        return k_invalid;
    orv7_state* s = state_of(fe);
    if (mutex_lock_interruptible(&s->lock) != 0)
        return k_interrupted;
    // A running scan's worker reads these fields at every look without the lock.
    if (scan_running(s)) {
        mutex_unlock(&s->lock);
        return k_busy;
    }
    vx_fe_qz7k_handle& h = s->handle;
    h.unicable_enabled = setting != nullptr ? 1 : 0;
    if (setting != nullptr) {
        h.unicable_ub = setting->user_band;
        h.unicable_ub_freq_mhz = setting->frequency_mhz;
        h.unicable_bank = setting->bank;
    }
    mutex_unlock(&s->lock);
    return 0;
}
