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

// A C-band LNB's oscillator (5150 MHz) lies above the band: IF = LO - RF, the band arrives mirrored and
// each carrier with its spectrum inverted (one sent inverted arrives upright).
TEST(Sky, AnOscillatorAboveTheBandMirrorsIt)
{
    Sky sky;
    sky.lnb = {.lo_low_mhz = 5150, .lo_high_mhz = 5150, .switch_mhz = 5200};
    Transponder sent_inverted = tp(3760000, Polarisation::horizontal);
    sent_inverted.inverted = true;
    sky.satellites = {{"C", {tp(3780000, Polarisation::horizontal), sent_inverted}}};
    const Cable cable = sky.signal({true, Polarisation::horizontal, Band::low, 0});
    ASSERT_EQ(cable.carriers.size(), 2u);
    EXPECT_DOUBLE_EQ(cable.carriers[0].frequency_khz, 1370000);
    EXPECT_TRUE(cable.carriers[0].inverted);
    EXPECT_DOUBLE_EQ(cable.carriers[1].frequency_khz, 1390000);
    EXPECT_FALSE(cable.carriers[1].inverted);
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

// A single-cable router with user bands at 1210 and 1680 MHz. Each user band carries the IF spectrum of
// its bank mirrored around the band's centre: IF (T + 350) x 4 - f_UB lands on f_UB (EN 50494).
TEST(Sky, ASingleCableRouterPutsEachUserBandsTransponderOnItsCentre)
{
    Sky sky = two_satellites();
    sky.single_cable = SingleCable{};
    sky.single_cable->user_bands_mhz = {1210, 1680};
    sky.single_cable->banks[3].reset();  // A, horizontal, high: not connected
    sky.satellites[0].transponders[1].inverted = true;
    auto tuned = [](std::optional<UserBandTuning> ub0, std::optional<UserBandTuning> ub1) {
        CableState state;
        state.user_bands[0] = ub0;
        state.user_bands[1] = ub1;
        return state;
    };
    struct Case {
        const char* what;
        CableState state;
        std::vector<double> khz;
        std::vector<bool> inverted;
    };
    const Case cases[] = {
        {"nothing asked", tuned(std::nullopt, std::nullopt), {}, {}},
        // 11229 V with the 9751.5 MHz oscillator: IF 1477.5 MHz. T = 321 converts (321 + 350) x 4 - 1210 =
        // 1474 MHz to 1210 MHz: the carrier lands 3.5 MHz below it, its spectrum inverted.
        {"A vertical low on user band 0", tuned(UserBandTuning{0, 321}, std::nullopt), {1206500}, {false}},
        // 10744 H: IF 992.5 MHz; T = 318 converts 992 MHz to 1680 MHz.
        {"A horizontal low on user band 1", tuned(std::nullopt, UserBandTuning{2, 318}), {1679500}, {true}},
        {"both", tuned(UserBandTuning{0, 321}, UserBandTuning{2, 318}), {1206500, 1679500}, {false, true}},
        // 11034 V on satellite B: IF 1282.5 MHz; T = 273 converts 1282 MHz to 1210 MHz.
        {"B vertical low", tuned(UserBandTuning{4, 273}, std::nullopt), {1209500}, {true}},
        {"a bank not connected", tuned(UserBandTuning{3, 600}, std::nullopt), {}, {}},
        // T = 327 converts 1498 MHz: the carrier lands 20.5 MHz above the centre, outside the 40 MHz band but
        // reaching into it (27.5 MSym/s, 37.1 MHz wide): the band's filter passes its lower part.
        {"20.5 MHz from the band's centre: cut by its edge",
         tuned(UserBandTuning{0, 327}, std::nullopt),
         {1230500},
         {false}},
        // T = 334 converts 1526 MHz: 48.5 MHz above the centre, wholly outside the band.
        {"48.5 MHz from the band's centre: outside it", tuned(UserBandTuning{0, 334}, std::nullopt), {}, {}},
        {"a user band the router does not have",
         [] {
             CableState s;
             s.user_bands[2] = UserBandTuning{0, 321};
             return s;
         }(),
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Cable cable = sky.signal(c.state);
        ASSERT_EQ(cable.carriers.size(), c.khz.size());
        for (std::size_t i = 0; i < c.khz.size(); ++i) {
            EXPECT_DOUBLE_EQ(cable.carriers[i].frequency_khz, c.khz[i]);
            EXPECT_EQ(cable.carriers[i].inverted, c.inverted[i]);
        }
    }
    CableState off = tuned(UserBandTuning{0, 321}, std::nullopt);
    off.lnb_powered = false;
    EXPECT_TRUE(sky.signal(off).carriers.empty());
}

}  // namespace
}  // namespace orv7::sim
