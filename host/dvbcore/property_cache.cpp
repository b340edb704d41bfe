/*
 * Keeps a frontend's cached tuning request as the DTV_* property calls set and read it.
 * clear_cache resets the cache, store_property writes the commands that are plain values, and
 * load_property reads values back. Both take the driver's ops for its list of delivery systems, in
 * which SYS_UNDEFINED entries are skipped. A store that is refused leaves its field as it was.
 */
#include "host/dvbcore/property_cache.h"

#include <linux/dvb/version.h>

#include <cerrno>
#include <cstring>

#include "host/dvbcore/dvb_names.h"

namespace orv7::host {

namespace {

// A DVB application's integer is stored only when it is a value of the field's enumeration (up to its
// last value in <linux/dvb/frontend.h>): anything else means nothing to a driver, and cannot be held in
// the enumeration.
template <class E>
int store_enum(E& field, std::uint32_t value, E last)
{
    // Checked before the cast, so a refused value never ends up in the field, even briefly.
    if (!dvb_enum_holds(value, last))
        return -EINVAL;
    field = static_cast<E>(value);
    return 0;
}

}  // namespace

void clear_cache(dtv_frontend_properties& c)
{
    // The delivery system is saved first because the memset would zero it too.
    const fe_delivery_system keep = c.delivery_system;
    std::memset(&c, 0, sizeof c);
    c.delivery_system = keep;
    // Zero is not the automatic value of these enumerations, so each one is set after the memset.
    c.inversion = INVERSION_AUTO;
    c.fec_inner = FEC_AUTO;
    c.rolloff = ROLLOFF_AUTO;
    c.pilot = PILOT_AUTO;
    c.modulation = QPSK;
    c.voltage = SEC_VOLTAGE_OFF;
    c.sectone = SEC_TONE_OFF;
}

std::optional<int> store_property(dtv_frontend_properties& c, const dvb_frontend_ops& ops, const dtv_property& p)
{
    const std::uint32_t v = p.u.data;
    switch (p.cmd) {
    case DTV_FREQUENCY:
        c.frequency = v;
        return 0;
    case DTV_SYMBOL_RATE:
        c.symbol_rate = v;
        return 0;
    case DTV_INNER_FEC:
        return store_enum(c.fec_inner, v, k_dvb_last_code_rate);
    case DTV_INVERSION:
        return store_enum(c.inversion, v, k_dvb_last_inversion);
    case DTV_MODULATION:
        return store_enum(c.modulation, v, k_dvb_last_modulation);
    case DTV_PILOT:
        return store_enum(c.pilot, v, k_dvb_last_pilot);
    case DTV_ROLLOFF:
        return store_enum(c.rolloff, v, k_dvb_last_rolloff);
    case DTV_STREAM_ID:
        c.stream_id = v;
        return 0;
    case DTV_DELIVERY_SYSTEM:
        // No delivery system leaves the standard to the driver, which then searches all it knows.
        if (v == SYS_UNDEFINED) {
            c.delivery_system = SYS_UNDEFINED;
            return 0;
        }
        // The driver's list may contain SYS_UNDEFINED entries, which never match. For example,
        // with {SYS_DVBS, SYS_DVBS2} a request for SYS_DVBT gets -EINVAL and the cached system
        // stays.
        for (u8 d : ops.delsys)
            if (d != SYS_UNDEFINED && d == v) {
                c.delivery_system = static_cast<fe_delivery_system>(v);
                return 0;
            }
        return -EINVAL;
    default:
        // No value here, rather than -EINVAL, so the caller can handle commands that act on the
        // device, such as DTV_TUNE or DTV_VOLTAGE.
        return std::nullopt;
    }
}

int load_property(const dtv_frontend_properties& c, const dvb_frontend_ops& ops, dtv_property& p)
{
    switch (p.cmd) {
    case DTV_FREQUENCY:
        p.u.data = c.frequency;
        return 0;
    case DTV_SYMBOL_RATE:
        p.u.data = c.symbol_rate;
        return 0;
    case DTV_INNER_FEC:
        p.u.data = c.fec_inner;
        return 0;
    case DTV_INVERSION:
        p.u.data = c.inversion;
        return 0;
    case DTV_MODULATION:
        p.u.data = c.modulation;
        return 0;
    case DTV_PILOT:
        p.u.data = c.pilot;
        return 0;
    case DTV_ROLLOFF:
        p.u.data = c.rolloff;
        return 0;
    case DTV_DELIVERY_SYSTEM:
        p.u.data = c.delivery_system;
        return 0;
    case DTV_VOLTAGE:
        p.u.data = c.voltage;
        return 0;
    case DTV_TONE:
        p.u.data = c.sectone;
        return 0;
    case DTV_STREAM_ID:
        p.u.data = c.stream_id;
        return 0;
    case DTV_API_VERSION:
        // The major version goes in bits 8 and up, the minor in the low byte: major M and minor m
        // read as M*256+m.
        p.u.data = (DVB_API_VERSION << 8) | DVB_API_VERSION_MINOR;
        return 0;
    case DTV_ENUM_DELSYS: {
        std::uint32_t n = 0;
        // Only the real entries are copied, packed from index 0, and len counts them.
        for (u8 d : ops.delsys)
            if (d != SYS_UNDEFINED)
                p.u.buffer.data[n++] = d;
        p.u.buffer.len = n;
        return 0;
    }
    case DTV_STAT_SIGNAL_STRENGTH:
    case DTV_STAT_CNR:
    case DTV_STAT_PRE_ERROR_BIT_COUNT:
    case DTV_STAT_PRE_TOTAL_BIT_COUNT:
    case DTV_STAT_POST_ERROR_BIT_COUNT:
    case DTV_STAT_POST_TOTAL_BIT_COUNT:
    case DTV_STAT_ERROR_BLOCK_COUNT:
    case DTV_STAT_TOTAL_BLOCK_COUNT:
        // As the core initialises its statistics: one layer, nothing measured.
        p.u.st = {};
        p.u.st.len = 1;
        p.u.st.stat[0].scale = FE_SCALE_NOT_AVAILABLE;
        return 0;
    default:
        // Commands not listed here, DTV_TUNE and DTV_CLEAR among them, cannot be read back.
        return -EINVAL;
    }
}

}  // namespace orv7::host
