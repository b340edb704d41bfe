// The whole stack as the DVB core drives it: a host frontend on a board with the simulated chip under
// a real satellite's sky, tuned through properties, its lock seen as an event.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "kernel/clock.h"
#include "sim/scan_table.h"
#include "tests/e2e/support/e2e_test.h"

using namespace std::chrono_literals;

namespace orv7::test {
namespace {

// Hotbird 13.0E's horizontal high band, as a universal LNB puts it on the cable at 18 V with the tone on.
std::shared_ptr<sim::Sky> hotbird_horizontal_high(std::uint64_t seed)
{
    auto sky = std::make_shared<sim::Sky>(
        sim::sky_from_scan_table(sim::scan_table_path("Hotbird-13.0E"), seed, "Hotbird 13.0E"));
    sky->cable = {true, sim::Polarisation::horizontal, sim::Band::high, 0};
    return sky;
}

std::vector<sim::Transponder> on_cable(const sim::Sky& sky)
{
    std::vector<sim::Transponder> out;
    for (const sim::Transponder& t : sky.satellites[0].transponders)
        if (t.polarisation == sim::Polarisation::horizontal && t.frequency_khz >= 11700000)
            out.push_back(t);
    return out;
}

class FrontendOnSim : public E2eTest {
protected:
    FrontendOnSim() : scope(std::make_shared<kernel::VirtualClock>()), me(scope.get()) {}
    kernel::ScopedClock scope;
    kernel::Clock::Participant me;
};

TEST_F(FrontendOnSim, EveryTransponderOfABandLocksWithItsParameters)
{
    const auto sky = hotbird_horizontal_high(7);
    host::SimBoard board = this->board(sky);
    host::Frontend& f = board.frontend();
    ASSERT_EQ(f.open(), 0);
    const std::vector<sim::Transponder> band = on_cable(*sky);
    ASSERT_EQ(band.size(), 26u);
    for (const sim::Transponder& t : band) {
        SCOPED_TRACE(t.name + " " + std::to_string(t.frequency_khz));
        const std::uint32_t if_khz = t.frequency_khz - 10600000;
        ASSERT_GE(tune_and_wait(f, if_khz, t.symbol_rate, linux_system(t.system)), 0);

        std::vector<dtv_property> got = {host::property(DTV_INNER_FEC),
                                         host::property(DTV_MODULATION),
                                         host::property(DTV_ROLLOFF),
                                         host::property(DTV_PILOT),
                                         host::property(DTV_INVERSION),
                                         host::property(DTV_STAT_CNR),
                                         host::property(DTV_STAT_SIGNAL_STRENGTH),
                                         host::property(DTV_FREQUENCY),
                                         host::property(DTV_SYMBOL_RATE)};
        ASSERT_EQ(f.get_properties(got), 0);
        EXPECT_EQ(got[0].u.data, static_cast<std::uint32_t>(linux_fec(t.code_rate)));
        EXPECT_EQ(got[1].u.data, static_cast<std::uint32_t>(linux_modulation(t.modulation)));
        if (t.system == sim::DeliverySystem::dvbs) {
            EXPECT_EQ(got[2].u.data, static_cast<std::uint32_t>(ROLLOFF_35));  // DVB-S is always 0.35
            EXPECT_EQ(got[3].u.data, static_cast<std::uint32_t>(PILOT_OFF));
        } else {
            EXPECT_EQ(got[3].u.data, static_cast<std::uint32_t>(t.pilots ? PILOT_ON : PILOT_OFF));
        }
        EXPECT_EQ(got[4].u.data, static_cast<std::uint32_t>(t.inverted ? INVERSION_ON : INVERSION_OFF));
        ASSERT_EQ(got[5].u.st.len, 2);
        // The DVB-S measurement saturates at 15 dB; below, it follows the C/N to the model's tolerance.
        const double cn = std::min(t.cn_db, t.system == sim::DeliverySystem::dvbs ? 15.0 : 35.0);
        EXPECT_NEAR(static_cast<double>(got[5].u.st.stat[0].svalue) / 1000.0, cn, 0.5);
        ASSERT_EQ(got[6].u.st.len, 1);
        EXPECT_GT(std::uint64_t{got[6].u.st.stat[0].uvalue}, 0u);  // packed: compare a copy
        EXPECT_EQ(got[7].u.data, if_khz);                          // as requested: the driver does not rewrite them
        EXPECT_EQ(got[8].u.data, t.symbol_rate);
    }
    f.close();
}

// Two boards, each with its own chip and frontend thread, tune different transponders at once.
TEST_F(FrontendOnSim, TwoBoardsTuneAtTheSameTime)
{
    const auto sky = hotbird_horizontal_high(7);
    const std::vector<sim::Transponder> band = on_cable(*sky);
    host::SimBoardOptions second_board;
    second_board.index = 1;
    host::SimBoard a = board(sky);
    host::SimBoard b = board(sky, second_board);
    a.frontend().open();
    b.frontend().open();
    std::int64_t took_a = -2, took_b = -2;
    std::thread second = kernel::clock().spawn([&] {
        const sim::Transponder& t = band[3];
        took_b = tune_and_wait(b.frontend(), t.frequency_khz - 10600000, t.symbol_rate, linux_system(t.system));
    });
    const sim::Transponder& t = band[10];
    took_a = tune_and_wait(a.frontend(), t.frequency_khz - 10600000, t.symbol_rate, linux_system(t.system));
    kernel::clock().wait_until([] { return false; }, kernel::clock().now() + 5s);
    second.join();
    EXPECT_GE(took_a, 0);
    EXPECT_GE(took_b, 0);
    a.frontend().close();
    b.frontend().close();
}

}  // namespace
}  // namespace orv7::test
