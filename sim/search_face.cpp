// The spectrum search inside the device: its registers go to the block, and the block searches
// whenever the demodulator runs in search mode, starting over at everything that would restart an
// acquisition (a new LO, a new master clock, the tuner's power, a changed signal).
#include "sim/device.h"

namespace orv7::sim {

void Device::on_search(const RegDesc& r, std::uint8_t, std::uint8_t value) { search_.write(r.reg, value, now_); }

std::uint8_t Device::read_search(const RegDesc& r) { return search_.read(r.reg, now_); }

SearchInputs Device::search_inputs() const
{
    SearchInputs in;
    in.lo_khz = lo_khz_;
    in.filter_khz = std::max(filter_mhz(), k_filter_min_mhz) * 1000.0;
    in.master_clock_khz = master_clock();
    in.iq_swap = demod_.stored(0x4d) & 0x02;
    in.tuner_awake = tuner_awake();
    return in;
}

void Device::start_search() { search_.start(now_, search_inputs(), cable_, rng_); }

}  // namespace orv7::sim
