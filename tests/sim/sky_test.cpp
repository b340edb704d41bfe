// What arrives on the cable: the LNB's conversion, polarisation and band, the switch, the oscillator's
// error, and an unpowered LNB.
#include "sim/sky.h"

#include <gtest/gtest.h>

namespace orv7::sim {
namespace {

Transponder tp(std::uint32_t f_khz, Polarisation pol)
{
    return {"",    f_khz, pol, DeliverySystem::dvbs2, 27500000, Modulation::psk8, CodeRate::r2_3, Rolloff::r35, true,
            false, 10,    -45};
}

Sky two_satellites()
{
    Sky sky;
    sky.satellites = {{"A",
                       {tp(10744000, Polarisation::horizontal), tp(11229000, Polarisation::vertical),
                        tp(11856000, Polarisation::horizontal), tp(12603000, Polarisation::vertical)}},
                      {"B", {tp(11034000, Polarisation::vertical)}}};
    sky.switch_ports = {"A", "B"};
    sky.lnb.lo_error_khz = 1500;
    return sky;
}

TEST(Sky, TheLnbConvertsOnePolarisationAndBandToTheIfBand)
{
    const Sky sky = two_satellites();
    struct Case {
        CableState state;
        std::vector<double> if_khz;
    };
    const Case cases[] = {
        // IF = RF - (LO + 1.5 MHz error); the low band LO also reaches 11856 MHz (IF 2104.5 MHz).
        {{true, Polarisation::horizontal, Band::low, 0}, {992500, 2104500}},
        {{true, Polarisation::vertical, Band::low, 0}, {1477500}},
        {{true, Polarisation::vertical, Band::high, 0}, {2001500}},
        {{true, Polarisation::vertical, Band::low, 1}, {1282500}},
        {{true, Polarisation::vertical, Band::low, 2}, {}},   // nothing on switch input 3
        {{false, Polarisation::vertical, Band::low, 0}, {}},  // an unpowered LNB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << name(c.state.polarisation) << " " << name(c.state.band) << " port "
                                        << c.state.port << " powered " << c.state.lnb_powered);
        const Cable cable = sky.signal(c.state);
        ASSERT_EQ(cable.carriers.size(), c.if_khz.size());
        for (std::size_t i = 0; i < c.if_khz.size(); ++i)
            EXPECT_DOUBLE_EQ(cable.carriers[i].frequency_khz, c.if_khz[i]);
    }
    EXPECT_EQ(sky.signal({false}).noise_dbm_hz, -174.0);
}

// Hot Bird's list names 12539 H twice: on the cable it is one carrier, the first entry.
TEST(Sky, ATransponderListedTwiceIsOneCarrier)
{
    Sky sky;
    Transponder again = tp(11856000, Polarisation::horizontal);
    again.cn_db = 3;
    sky.satellites = {{"A", {tp(11856000, Polarisation::horizontal), tp(11856000, Polarisation::vertical), again}}};
    const Cable h = sky.signal({true, Polarisation::horizontal, Band::high, 0});
    ASSERT_EQ(h.carriers.size(), 1u);
    EXPECT_EQ(h.carriers[0].cn_db, 10);
    EXPECT_EQ(sky.signal({true, Polarisation::vertical, Band::high, 0}).carriers.size(), 1u);
}

TEST(Sky, ADirectIfSceneIgnoresTheCableState)
{
    Sky sky;
    sky.direct_if = true;
    sky.if_transponders = {tp(1500000, Polarisation::horizontal), tp(1200000, Polarisation::vertical)};
    const Cable cable = sky.signal({false, Polarisation::vertical, Band::high, 3});
    ASSERT_EQ(cable.carriers.size(), 2u);
    EXPECT_EQ(cable.carriers[0].frequency_khz, 1200000);  // in frequency order
    EXPECT_EQ(cable.carriers[0].symbol_rate_ksps, 27500);
}

}  // namespace
}  // namespace orv7::sim
