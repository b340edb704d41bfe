// The DVB core's property cache of one frontend (struct dtv_frontend_properties): the request being
// tuned and the received channel's parameters, as FE_SET_PROPERTY stores plain values into it and
// FE_GET_PROPERTY reads them back. The commands that act on the device (DTV_TUNE, DTV_VOLTAGE,
// DTV_TONE) are the frontend's (host/dvbcore/frontend.h); here they are only read back.
#pragma once

#include <linux/dvb/frontend.h>

#include <optional>

#include "kernel/dvb_frontend.h"

namespace orv7::host {

// The cache as the core resets it at attach and on DTV_CLEAR: zero, with automatic inversion, FEC,
// roll-off and pilot and QPSK; the delivery system stays.
void clear_cache(dtv_frontend_properties& c);

// Stores a property that is plain data: 0, or -EINVAL (the cache unchanged) for a delivery system the
// frontend does not offer or a value outside its enumeration (code rate, inversion, modulation, pilot,
// roll-off). None when the command is not plain data.
std::optional<int> store_property(dtv_frontend_properties& c, const dvb_frontend_ops& ops, const dtv_property& p);

// Reads a property back: 0, or -EINVAL for a command the cache does not know. A statistic reads as one
// entry of FE_SCALE_NOT_AVAILABLE until the driver answers it.
int load_property(const dtv_frontend_properties& c, const dvb_frontend_ops& ops, dtv_property& p);

}  // namespace orv7::host
