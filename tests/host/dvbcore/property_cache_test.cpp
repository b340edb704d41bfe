// The property cache: a value outside its enumeration is refused and leaves the cache as it was; every
// value of the enumeration is stored.
#include "host/dvbcore/property_cache.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "host/dvbcore/frontend.h"

namespace {

struct EnumCase {
    const char* name;
    std::uint32_t cmd;
    std::uint32_t last;  // the enumeration's last value in <linux/dvb/frontend.h>
};

TEST(PropertyCache, EnumerationValuesOutsideTheirRangeAreRefused)
{
    dvb_frontend_ops ops{};
    ops.delsys[0] = SYS_DVBS;
    const EnumCase cases[] = {
        {"DTV_INNER_FEC", DTV_INNER_FEC, FEC_2_5},    {"DTV_INVERSION", DTV_INVERSION, INVERSION_AUTO},
        {"DTV_MODULATION", DTV_MODULATION, QAM_4_NR}, {"DTV_PILOT", DTV_PILOT, PILOT_AUTO},
        {"DTV_ROLLOFF", DTV_ROLLOFF, ROLLOFF_AUTO},
    };
    for (const EnumCase& c : cases) {
        SCOPED_TRACE(c.name);
        dtv_frontend_properties cache{};
        orv7::host::clear_cache(cache);
        const dtv_frontend_properties cleared = cache;
        for (std::uint32_t bad : {c.last + 1, 0x80000000u, 0xffffffffu}) {
            EXPECT_EQ(orv7::host::store_property(cache, ops, orv7::host::property(c.cmd, bad)), -EINVAL) << bad;
            EXPECT_EQ(std::memcmp(&cache, &cleared, sizeof cache), 0) << bad;
        }
        for (std::uint32_t good : {0u, c.last}) {
            EXPECT_EQ(orv7::host::store_property(cache, ops, orv7::host::property(c.cmd, good)), 0);
            dtv_property back = orv7::host::property(c.cmd);
            ASSERT_EQ(orv7::host::load_property(cache, ops, back), 0);
            EXPECT_EQ(back.u.data, good);
        }
    }
}

}  // namespace
