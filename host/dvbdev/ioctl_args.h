// The argument bytes of an ioctl as the records they hold: copied out of the call's buffer, and back
// into it for a command that reads, each only when the sizes agree (the program's preload library
// copies exactly _IOC_SIZE bytes).
#pragma once

#include <linux/dvb/frontend.h>

#include <cstdint>
#include <cstring>

#include "host/dvbdev/open_file.h"

namespace orv7::host {

// struct dvb_frontend_parameters of a satellite frontend as the program's words, before any of them
// is taken for an enumeration.
struct LegacyParameters {
    std::uint32_t frequency;
    std::uint32_t inversion;
    std::uint32_t symbol_rate;
    std::uint32_t fec_inner;
    std::uint8_t rest[sizeof(dvb_frontend_parameters) - 16];
};
static_assert(sizeof(LegacyParameters) == sizeof(dvb_frontend_parameters));

using PropertiesArg = dtv_properties;

template <class T>
bool get_arg(const IoctlCall& call, T* out)
{
    if (call.data.size() != sizeof(T))
        return false;
    std::memcpy(out, call.data.data(), sizeof(T));
    return true;
}

// 0, or -EINVAL when the call's buffer is not the record's size.
template <class T>
long put_arg(IoctlCall& call, const T& value)
{
    if (call.data.size() != sizeof(T))
        return -EINVAL;
    std::memcpy(call.data.data(), &value, sizeof(T));
    return 0;
}

}  // namespace orv7::host
