// The host's property calls (FE_SET_PROPERTY / FE_GET_PROPERTY) with any property numbers, values and
// counts, over the adapter on the fake chip library. Their contract, checked after every call against a
// model of the cache: a call of no property or of more than DTV_IOCTL_MAX_MSGS is refused whole; the
// properties are taken in order up to the first refused one, each taken one changes exactly its field
// (DTV_CLEAR: all but the delivery system; DTV_TUNE: none), the refused one and those after it change
// nothing; a get reads back what was set, the fixed answers of DTV_API_VERSION and DTV_ENUM_DELSYS and
// well-formed statistics, and -EINVAL for a number the cache does not know.
//
// Input: calls until it ends, each: kind byte (bit 0: get), count byte (0x00-0xef: its low 4 bits;
// 0xf0-0xff: one of 0, 1, 63, 64, 65, 66, 128, 1000), then per property a number byte (0x00-0xef: that
// number; above: a 32-bit number follows) and a 32-bit value; taken by FuzzedDataProvider, from the
// input's end, 32-bit numbers most significant byte first.
#include <fuzzer/FuzzedDataProvider.h>
#include <linux/dvb/version.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "adapter/orv7_drv.h"
#include "host/dvbcore/frontend.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/support/fake_chip.h"
#include "tests/support/recording_i2c.h"

using namespace orv7::fuzz;

namespace {

// Every property the cache reads back as plain data, with its value in the model.
constexpr std::uint32_t k_plain[] = {DTV_FREQUENCY,  DTV_SYMBOL_RATE, DTV_INNER_FEC, DTV_INVERSION,
                                     DTV_MODULATION, DTV_PILOT,       DTV_ROLLOFF,   DTV_DELIVERY_SYSTEM,
                                     DTV_VOLTAGE,    DTV_TONE,        DTV_STREAM_ID};
constexpr std::size_t k_plain_count = std::size(k_plain);

struct Model {
    std::uint32_t values[k_plain_count];

    std::uint32_t& operator[](std::uint32_t cmd)
    {
        for (std::size_t i = 0; i < k_plain_count; ++i)
            if (k_plain[i] == cmd)
                return values[i];
        contract_broken("property %u is not in the model", cmd);
    }
    void clear()
    {
        const std::uint32_t delivery = (*this)[DTV_DELIVERY_SYSTEM];
        std::memset(values, 0, sizeof values);
        (*this)[DTV_DELIVERY_SYSTEM] = delivery;
        (*this)[DTV_INNER_FEC] = FEC_AUTO;
        (*this)[DTV_INVERSION] = INVERSION_AUTO;
        (*this)[DTV_MODULATION] = QPSK;
        (*this)[DTV_PILOT] = PILOT_AUTO;
        (*this)[DTV_ROLLOFF] = ROLLOFF_AUTO;
        (*this)[DTV_VOLTAGE] = SEC_VOLTAGE_OFF;
        (*this)[DTV_TONE] = SEC_TONE_OFF;
    }
};

bool offered(const dvb_frontend_ops& ops, std::uint32_t system)
{
    if (system == SYS_UNDEFINED)
        return true;
    for (u8 d : ops.delsys)
        if (d != SYS_UNDEFINED && d == system)
            return true;
    return false;
}

// The result a set of one property must give, and its effect on the model.
int expected_set(const dvb_frontend_ops& ops, const dtv_property& p, Model& m)
{
    const std::uint32_t v = p.u.data;
    auto take_if = [&](bool ok) {
        if (!ok)
            return -EINVAL;
        m[p.cmd] = v;
        return 0;
    };
    switch (p.cmd) {
    case DTV_CLEAR:
        m.clear();
        return 0;
    case DTV_TUNE:
        return m[DTV_FREQUENCY] >= ops.info.frequency_min && m[DTV_FREQUENCY] <= ops.info.frequency_max &&
                       m[DTV_SYMBOL_RATE] >= ops.info.symbol_rate_min && m[DTV_SYMBOL_RATE] <= ops.info.symbol_rate_max
                   ? 0
                   : -EINVAL;
    case DTV_FREQUENCY:
    case DTV_SYMBOL_RATE:
    case DTV_STREAM_ID:
        return take_if(true);
    case DTV_INNER_FEC:
        return take_if(v <= FEC_2_5);
    case DTV_INVERSION:
        return take_if(v <= INVERSION_AUTO);
    case DTV_MODULATION:
        return take_if(v <= QAM_4_NR);
    case DTV_PILOT:
        return take_if(v <= PILOT_AUTO);
    case DTV_ROLLOFF:
        return take_if(v <= ROLLOFF_AUTO);
    case DTV_DELIVERY_SYSTEM:
        return take_if(offered(ops, v));
    case DTV_VOLTAGE:
        return take_if(v == SEC_VOLTAGE_13 || v == SEC_VOLTAGE_18 || v == SEC_VOLTAGE_OFF);
    case DTV_TONE:
        return take_if(v == SEC_TONE_ON || v == SEC_TONE_OFF);
    default:
        return -EINVAL;
    }
}

bool is_statistic(std::uint32_t cmd) { return cmd >= DTV_STAT_SIGNAL_STRENGTH && cmd <= DTV_STAT_TOTAL_BLOCK_COUNT; }

bool is_plain(std::uint32_t cmd)
{
    for (std::uint32_t c : k_plain)
        if (c == cmd)
            return true;
    return false;
}

// A get of one property: its result and what it must read.
void expect_get(const dvb_frontend_ops& ops, const dtv_property& p, int result, Model& m)
{
    if (is_plain(p.cmd)) {
        ORV7_FUZZ_CHECK(result == 0 && p.u.data == m[p.cmd], "get %u gave %d, value %u, expected %u", p.cmd, result,
                        p.u.data, m[p.cmd]);
    } else if (p.cmd == DTV_API_VERSION) {
        ORV7_FUZZ_CHECK(result == 0 && p.u.data == ((DVB_API_VERSION << 8) | DVB_API_VERSION_MINOR),
                        "DTV_API_VERSION gave %d, %#x", result, p.u.data);
    } else if (p.cmd == DTV_ENUM_DELSYS) {
        std::uint32_t n = 0;
        for (u8 d : ops.delsys)
            if (d != SYS_UNDEFINED)
                ORV7_FUZZ_CHECK(n < p.u.buffer.len && p.u.buffer.data[n++] == d, "DTV_ENUM_DELSYS lists %u wrongly", d);
        ORV7_FUZZ_CHECK(result == 0 && p.u.buffer.len == n, "DTV_ENUM_DELSYS gave %d, %u systems", result,
                        p.u.buffer.len);
    } else if (is_statistic(p.cmd)) {
        ORV7_FUZZ_CHECK(result == 0 && p.u.st.len >= 1 && p.u.st.len <= MAX_DTV_STATS, "statistic %u: %d, %u layers",
                        p.cmd, result, p.u.st.len);
        for (unsigned i = 0; i < p.u.st.len; ++i) {
            const dtv_stats& s = p.u.st.stat[i];
            ORV7_FUZZ_CHECK(s.scale <= FE_SCALE_COUNTER, "statistic %u: scale %u", p.cmd, s.scale);
            if (s.scale == FE_SCALE_RELATIVE)
                ORV7_FUZZ_CHECK(s.uvalue <= 0xffff, "statistic %u: relative value %llu", p.cmd,
                                static_cast<unsigned long long>(s.uvalue));
        }
    } else {
        ORV7_FUZZ_CHECK(result == -EINVAL, "get of unknown property %u gave %d", p.cmd, result);
    }
}

std::size_t count_of(std::uint8_t b)
{
    static constexpr std::size_t k_counts[] = {0, 1, 63, 64, 65, 66, 128, 1000};
    return b < 0xf0 ? b & 15u : k_counts[b & 7];
}

dtv_property property_of(FuzzedDataProvider& in)
{
    const auto b = in.ConsumeIntegral<std::uint8_t>();
    const std::uint32_t cmd = b < 0xf0 ? b : in.ConsumeIntegral<std::uint32_t>();
    return orv7::host::property(cmd, in.ConsumeIntegral<std::uint32_t>());
}

// Reads back every plain property through the call itself and compares with the model.
void expect_cache(orv7::host::Frontend& f, Model& m, const char* after)
{
    std::vector<dtv_property> all;
    for (std::uint32_t cmd : k_plain)
        all.push_back(orv7::host::property(cmd));
    ORV7_FUZZ_CHECK(f.get_properties(all) == 0, "reading back the cache failed after %s", after);
    for (const dtv_property& p : all)
        ORV7_FUZZ_CHECK(p.result == 0 && p.u.data == m[p.cmd], "after %s property %u reads %u, expected %u", after,
                        p.cmd, p.u.data, m[p.cmd]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static orv7::test::RecordingI2c bus;
    orv7::test::fake_chip().reset();
    orv7::host::Frontend f(orv7_attach(bus.adapter()));
    const dvb_frontend_ops& ops = f.raw()->ops;
    Model m{};
    m[DTV_DELIVERY_SYSTEM] = ops.delsys[0];
    m.clear();
    expect_cache(f, m, "attach");

    FuzzedDataProvider in(data, size);
    while (in.remaining_bytes() != 0) {
        const bool get = in.ConsumeBool();
        const std::size_t count = count_of(in.ConsumeIntegral<std::uint8_t>());
        std::vector<dtv_property> props;
        for (std::size_t i = 0; i < count; ++i)
            props.push_back(property_of(in));
        const int result = get ? f.get_properties(props) : f.set_properties(props);
        if (count == 0 || count > DTV_IOCTL_MAX_MSGS) {
            ORV7_FUZZ_CHECK(result == -EINVAL, "a call of %zu properties gave %d", count, result);
        } else {
            int expected = 0;
            for (std::size_t i = 0; i < count && expected == 0; ++i) {
                dtv_property& p = props[i];
                if (get) {
                    expected = p.result;
                    expect_get(ops, p, p.result, m);
                } else {
                    expected = expected_set(ops, p, m);
                    ORV7_FUZZ_CHECK(p.result == expected, "set of %u to %u gave %d, expected %d", p.cmd, p.u.data,
                                    p.result, expected);
                }
            }
            ORV7_FUZZ_CHECK(result == expected, "the call gave %d, its first refused property %d", result, expected);
        }
        expect_cache(f, m, get ? "a get" : "a set");
        orv7::test::fake_chip().take_calls();
    }
    return 0;
}
