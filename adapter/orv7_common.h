// What the adapter's operations share: finding the device record, the scan-ownership test, and
// the status codes they return.
#pragma once

#include <atomic>

#include "adapter/orv7_drv.h"
#include "kernel/bitops.h"
#include "kernel/errno.h"

namespace orv7::adapter {

inline orv7_state* state_of(struct dvb_frontend* fe) { return static_cast<orv7_state*>(fe->demodulator_priv); }

// While a blind scan runs, its worker owns the chip and every frontend operation keeps off it.
inline bool scan_running(orv7_state* s) { return test_bit(ORV7_BS_RUNNING, &s->bs_flags) != 0; }

// Fields of the record that one thread writes while others read them.
template <typename T>
T load_shared(const T& field)
{
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}
template <typename T>
void store_shared(T& field, T value)
{
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// The library's strength is a percentage in a byte, read as signed; the core wants 0..65535.
inline u16 strength_scale(std::uint8_t raw)
{
    const int s = static_cast<std::int8_t>(raw);
    if (s > 100)
        return 65535;
    if (s < 0)
        return 0;
    return static_cast<u16>(s * 65535 / 100);
}

inline constexpr int k_interrupted = -ERESTARTSYS;
inline constexpr int k_busy = -EBUSY;
inline constexpr int k_remote_io = -EREMOTEIO_MIPS;
inline constexpr int k_invalid = -EINVAL;

}  // namespace orv7::adapter
