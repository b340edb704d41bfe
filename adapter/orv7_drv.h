// The QZ7000 DVB frontend adapter: the per-device record and the module's exported entry points.
#pragma once

#include <atomic>
#include <cstddef>

#include "chip/vx_fe_qz7000.h"
#include "kernel/i2c.h"
#include "kernel/moduleparam.h"

// Module parameter "debug": nonzero enables the adapter's diagnostic lines. Read on every use, so a
// change at run time takes effect at once.
extern std::atomic<int> debug;

// One per attached chip. The chip handle is embedded, so the bus callbacks find the bus from the
// handle's address.
struct orv7_state {
    struct i2c_adapter* i2c;
    vx_fe_qz7k_handle handle;
};

// The record that contains a chip handle.
inline orv7_state* orv7_state_of(vx_fe_qz7k_handle* handle)
{
    return reinterpret_cast<orv7_state*>(reinterpret_cast<char*>(handle) - offsetof(orv7_state, handle));
}
