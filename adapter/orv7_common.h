// What the adapter's operations share: finding the device record, the scan-ownership test, and
// the status codes they return.
#pragma once

#include "adapter/orv7_drv.h"
#include "kernel/bitops.h"
#include "kernel/errno.h"

namespace orv7::adapter {

inline orv7_state* state_of(struct dvb_frontend* fe) { return static_cast<orv7_state*>(fe->demodulator_priv); }

// While a blind scan runs, its worker owns the chip and every frontend operation keeps off it.
inline bool scan_running(orv7_state* s) { return test_bit(ORV7_BS_RUNNING, &s->bs_flags) != 0; }

inline constexpr int k_interrupted = -ERESTARTSYS;
inline constexpr int k_busy = -EBUSY;
inline constexpr int k_remote_io = -EREMOTEIO_MIPS;
inline constexpr int k_invalid = -EINVAL;

}  // namespace orv7::adapter
