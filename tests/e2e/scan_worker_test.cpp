// A blind scan as a user runs it: a board as a board driver sets one up, the frontend's control files,
// five numbers written to bs_ctrl and the transponders read back one by one from bs_info, with their
// reception from bs_quality, on the simulated chip under a small sky.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kernel/clock.h"
#include "kernel/delay.h"
#include "kernel/proc_fs.h"
#include "tests/e2e/support/e2e_test.h"

namespace orv7::test {
namespace {

using sim::CodeRate;
using sim::DeliverySystem;
using sim::Modulation;

class ScanWorkerOnSim : public E2eTest {
protected:
    ScanWorkerOnSim() : scope(std::make_shared<kernel::VirtualClock>()), me(scope.get()) {}
    kernel::ScopedClock scope;
    kernel::Clock::Participant me;
};

TEST_F(ScanWorkerOnSim, FindsTheTranspondersOfTheRange)
{
    const std::vector<sim::Transponder> sky = {
        transponder(1100000, DeliverySystem::dvbs, 27500000, Modulation::qpsk, CodeRate::r3_4, 12),
        transponder(1178000, DeliverySystem::dvbs2, 27500000, Modulation::psk8, CodeRate::r3_4, 14, -40, true,
                    sim::Rolloff::r25),
        transponder(1300000, DeliverySystem::dvbs2, 22000000, Modulation::qpsk, CodeRate::r2_3, 10),
        transponder(1700000, DeliverySystem::dvbs2, 22000000, Modulation::qpsk, CodeRate::r2_3, 10),  // beyond
    };
    host::SimBoard b = board(direct_if_sky(sky));
    proc_dir_entry* dir = proc_mkdir("orv7_e2e_scan", nullptr);
    ASSERT_EQ(orv7_proc_init(b.frontend().raw(), dir), 0);
    const std::string ctrl = "orv7_e2e_scan/bs_ctrl", info = "orv7_e2e_scan/bs_info";

    ASSERT_EQ(write_proc_file(ctrl, "1 1000 1400 2 45\n"), 17);
    EXPECT_EQ(write_proc_file(ctrl, "1 1000 1400 2 45\n"), -EBUSY);
    while (read_proc_file(ctrl).rfind("1 ", 0) == 0)
        msleep(500);
    EXPECT_EQ(read_proc_file(ctrl), "0 3 0 \n");

    struct Expected {
        std::uint32_t khz, sym_s;
        const char* parameters;  // delivery system, inversion, pilot, fec, modulation, rolloff
    };
    const Expected expected[] = {
        {1100000, 27500000, "5 0 1 3 0 0"},  // DVB-S QPSK 3/4, roll-off 0.35
        {1178000, 27500000, "6 0 0 3 9 2"},  // DVB-S2 8PSK 3/4, pilots, roll-off 0.25
        {1300000, 22000000, "6 0 1 2 0 0"},  // DVB-S2 QPSK 2/3
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_GT(write_proc_file(info, std::to_string(i)), 0);
        int index = -1;
        unsigned khz = 0, sym_s = 0;
        char parameters[32] = {};
        const std::string line = read_proc_file(info);
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %u %u %31[0-9 ]", &index, &khz, &sym_s, parameters), 4) << line;
        EXPECT_EQ(index, i);
        EXPECT_NEAR(khz, expected[i].khz, expected[i].sym_s / 1e6 + 2);  // the carrier loop's error
        EXPECT_NEAR(sym_s, expected[i].sym_s, expected[i].sym_s / 100);
        EXPECT_EQ(std::string(parameters), std::string(expected[i].parameters) + " ");
    }
    EXPECT_EQ(write_proc_file(info, "3"), -EINVAL);

    // bs_quality beside them: each transponder's C/N and strength as the re-check measured them once
    // locked, in bs_info's order; the C/N within 0.5 dB of the sky's (12, 14 and 10 dB).
    const double cn_db[] = {12, 14, 10};
    const std::string quality = read_proc_file("orv7_e2e_scan/bs_quality");
    const char* at = quality.c_str();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        int index = -1, cnr_mdb = 0, strength = -1, used = 0;
        ASSERT_EQ(std::sscanf(at, "%d %d %d\n%n", &index, &cnr_mdb, &strength, &used), 3) << quality;
        at += used;
        EXPECT_EQ(index, i);
        EXPECT_NEAR(cnr_mdb / 1000.0, cn_db[i], 0.5);
        EXPECT_GT(strength, 0);
        EXPECT_LE(strength, 65535);
    }
    EXPECT_STREQ(at, "");
    b.frontend().close();
    proc_remove(dir);
}

}  // namespace
}  // namespace orv7::test
