// The LNB catalogue on the simulated dish: a C-band LNB, whose 5150 MHz oscillator lies above the band,
// puts the band on the cable mirrored. The host converts the RF with the catalogue, the equipment
// selects the polarisation, and the transponder locks at the converted IF with its spectrum inverted.
#include "host/scan/lnb.h"

#include <gtest/gtest.h>

#include "host/scan/sec_sequence.h"
#include "kernel/clock.h"
#include "kernel/delay.h"
#include "tests/e2e/support/e2e_test.h"

namespace orv7::test {
namespace {

using CBandOnSim = E2eTest;

// 3780 H (DVB-S2) and 3760 V (DVB-S) from a C-band satellite, behind a 5150 MHz LNB: IF 1370 and 1390.
std::shared_ptr<sim::Sky> c_band_sky()
{
    auto sky = std::make_shared<sim::Sky>();
    sky->noise_dbm_hz = -150;
    sky->lnb = {.lo_low_mhz = 5150, .lo_high_mhz = 5150, .switch_mhz = 5200};
    sky->cable_control = sim::CableControl::equipment;
    sim::Transponder h =
        transponder(3780000, sim::DeliverySystem::dvbs2, 30000000, sim::Modulation::psk8, sim::CodeRate::r3_4, 12, -45);
    h.polarisation = sim::Polarisation::horizontal;
    const sim::Transponder v =
        transponder(3760000, sim::DeliverySystem::dvbs, 28068000, sim::Modulation::qpsk, sim::CodeRate::r3_4, 10, -45);
    sky->satellites = {{"C", {h, v}}};
    return sky;
}

TEST_F(CBandOnSim, AnInvertingLnbWorksEndToEnd)
{
    kernel::ScopedClock clock(std::make_shared<kernel::VirtualClock>());
    kernel::Clock::Participant me(clock.get());
    const host::LnbType* lnb = host::find_lnb("C-BAND");
    ASSERT_NE(lnb, nullptr);
    host::SimBoard b = board(c_band_sky());
    host::Frontend& fe = b.frontend();
    ASSERT_EQ(fe.open(), 0);
    msleep(100);

    struct Case {
        std::uint32_t rf_khz;
        host::Polarisation polarisation;
        std::uint32_t symbol_rate;
        fe_delivery_system system;
        std::uint32_t if_khz;
    };
    for (const Case& c : {Case{3780000, host::Polarisation::horizontal, 30000000, SYS_DVBS2, 1370000},
                          Case{3760000, host::Polarisation::vertical, 28068000, SYS_DVBS, 1390000}}) {
        SCOPED_TRACE(c.rf_khz);
        const std::optional<host::LnbConversion> conv = host::rf_to_if(*lnb, c.rf_khz);
        ASSERT_TRUE(conv);
        EXPECT_EQ(conv->if_khz, c.if_khz);
        EXPECT_TRUE(conv->inverted);
        ASSERT_EQ(host::apply_satellite_setting(fe, {host::voltage_for(c.polarisation), host::tone_for(conv->band)}),
                  0);
        ASSERT_GE(tune_and_wait(fe, conv->if_khz, c.symbol_rate, c.system), 0);
        std::vector<dtv_property> got = {host::property(DTV_INVERSION)};
        ASSERT_EQ(fe.get_properties(got), 0);
        EXPECT_EQ(got[0].u.data, static_cast<std::uint32_t>(INVERSION_ON));  // as the LNB mirrored it
    }
    fe.close();
}

}  // namespace
}  // namespace orv7::test
