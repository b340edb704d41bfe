// What the frontend reads back after an automatic tune (no delivery system asked for): the standard the
// chip locked, as DTV_DELIVERY_SYSTEM and in the lock event's cache, so that a program learns it from the
// DVB API alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kernel/clock.h"
#include "sim/scan_table.h"
#include "tests/e2e/support/e2e_test.h"

namespace orv7::test {
namespace {

class AutomaticTune : public E2eTest {
protected:
    AutomaticTune() : scope(std::make_shared<kernel::VirtualClock>()), me(scope.get()) {}
    kernel::ScopedClock scope;
    kernel::Clock::Participant me;
};

TEST_F(AutomaticTune, ReadsBackTheDeliverySystemTheChipLocked)
{
    // Hotbird 13.0E's horizontal high band, as a universal LNB puts it on the cable.
    auto sky =
        std::make_shared<sim::Sky>(sim::sky_from_scan_table(sim::scan_table_path("Hotbird-13.0E"), 7, "Hotbird 13.0E"));
    sky->cable = {true, sim::Polarisation::horizontal, sim::Band::high, 0};
    host::SimBoard board = this->board(sky);
    host::Frontend& f = board.frontend();
    ASSERT_EQ(f.open(), 0);

    for (const sim::DeliverySystem system : {sim::DeliverySystem::dvbs2, sim::DeliverySystem::dvbs}) {
        const std::vector<sim::Transponder>& all = sky->satellites[0].transponders;
        const auto t = std::find_if(all.begin(), all.end(), [&](const sim::Transponder& tp) {
            return tp.system == system && tp.polarisation == sim::Polarisation::horizontal &&
                   tp.frequency_khz >= 11700000;
        });
        ASSERT_NE(t, all.end());
        SCOPED_TRACE(t->name);
        ASSERT_GE(tune_and_wait(f, t->frequency_khz - 10600000, t->symbol_rate, SYS_UNDEFINED), 0);
        std::vector<dtv_property> got = {host::property(DTV_DELIVERY_SYSTEM)};
        ASSERT_EQ(f.get_properties(got), 0);
        EXPECT_EQ(got[0].u.data, static_cast<std::uint32_t>(linux_system(t->system)));
    }
    f.close();
}

}  // namespace
}  // namespace orv7::test
