// The adapter's control files reached by path in the process file system: where they are made, what
// each permits, their removal, and a whole scan through them with the scan client.
#include "host/proc_control_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "host/board.h"
#include "kernel/clock.h"
#include "kernel/proc_fs.h"

namespace orv7::host {
namespace {

// Positional aggregate initialisation, so these values must keep the field order of
// sim::Transponder.
sim::Transponder on_cable(std::uint32_t if_khz, sim::DeliverySystem system, std::uint32_t symbol_rate)
{
    return {"",
            if_khz,
            sim::Polarisation::vertical,
            system,
            symbol_rate,
            sim::Modulation::qpsk,
            sim::CodeRate::r3_4,
            sim::Rolloff::r35,
            false,
            false,
            12.0,
            -40.0};
}

class ProcFilesTest : public ::testing::Test {
protected:
    // Two boards on one direct-IF sky carrying a DVB-S carrier at 1100000 and a DVB-S2 carrier at
    // 1300000, which the scan test expects to find.
    ProcFilesTest()
    {
        auto sky = std::make_shared<sim::Sky>();
        sky->direct_if = true;
        sky->noise_dbm_hz = -150.0;
        sky->if_transponders = {on_cable(1100000, sim::DeliverySystem::dvbs, 27500000),
                                on_cable(1300000, sim::DeliverySystem::dvbs2, 22000000)};
        for (int i = 0; i < 2; ++i) {
            BoardOptions options;
            options.index = i;
            boards.push_back(std::make_unique<Board>(sky, options));
        }
    }
    kernel::ScopedClock scope{std::make_shared<kernel::VirtualClock>()};
    kernel::Clock::Participant me{scope.get()};
    // Declared last, so the boards are destroyed before the scoped virtual clock is torn down.
    std::vector<std::unique_ptr<Board>> boards;
};

// One read of up to 128 bytes from position 0; a negative result becomes text such as "error -5"
// for a handler that returned -EIO.
std::string read_all(ControlFile& f)
{
    char buf[128];
    off_t pos = 0;
    const ssize_t n = f.read(buf, sizeof buf, &pos);
    return n < 0 ? "error " + std::to_string(n) : std::string(buf, static_cast<std::size_t>(n));
}

TEST_F(ProcFilesTest, EachFrontendHasItsFilesUnderOneDirectoryUntilItsFilesGo)
{
    {
        ProcFrontendFiles a(boards[0]->frontend().raw(), 0);
        ProcFrontendFiles b(boards[1]->frontend().raw(), 1);
        EXPECT_EQ(a.directory(), "orv7/adapter0/frontend0");
        EXPECT_EQ(b.directory(), "orv7/adapter1/frontend0");
        // Adapter index 1 is still held by b, so a second set of files for it is refused.
        EXPECT_THROW(ProcFrontendFiles(boards[1]->frontend().raw(), 1), std::runtime_error);

        // files() lists bs_ctrl, bs_info and bs_progress in this order; only bs_progress is
        // read-only.
        const unsigned modes[] = {0644, 0644, 0444};
        const char* names[] = {"bs_ctrl", "bs_info", "bs_progress"};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(a.files()[i]->name(), names[i]);
            EXPECT_EQ(a.files()[i]->mode(), modes[i]);
        }
        EXPECT_EQ(read_all(*a.files()[0]), "0 0 0 \n");
        off_t pos = 0;
        EXPECT_EQ(a.files()[2]->write("1", 1, &pos), -EIO) << "bs_progress takes no writes";
        // The write takes pos by pointer and may move it, so each write is started again from 0.
        pos = 0;
        EXPECT_EQ(a.files()[1]->write("0", 1, &pos), -EINVAL) << "no results yet";
    }
    // Once a and b are destroyed, nothing under orv7 is left in the process file system.
    EXPECT_FALSE(kernel::proc_stat("orv7"));
    // The driver removes its own entries at release, after the directory went.
    boards.clear();
}

TEST_F(ProcFilesTest, AScanThroughTheFilesFindsTheTranspondersOnTheCable)
{
    ProcFrontendFiles files(boards[0]->frontend().raw(), 0);
    ScanClient client(files.scan_files());
    std::optional<ScanProgress> last;
    // The callback keeps only the last poll that carried progress with a nonzero sweep position.
    const ScanOutcome out = client.run({1000, 1400, 2, 45}, [&](const ScanPoll& p) {
        if (p.progress && p.progress->position_khz != 0)
            last = p.progress;
    });
    ASSERT_EQ(out.error, 0) << out.what;
    ASSERT_EQ(out.entries.size(), 2u);
    // The found frequencies may lie within 500 kHz of the carriers placed in the sky.
    EXPECT_NEAR(out.entries[0].frequency_khz, 1100000, 500);
    EXPECT_EQ(out.entries[0].delivery_system, SYS_DVBS);
    EXPECT_NEAR(out.entries[1].frequency_khz, 1300000, 500);
    EXPECT_EQ(out.entries[1].delivery_system, SYS_DVBS2);
    ASSERT_TRUE(last) << "bs_progress showed the sweep";
    // The last shown position is at least 1000000 kHz, so the sweep was reported while it ran.
    EXPECT_GE(last->position_khz, 1000000u);
}

}  // namespace
}  // namespace orv7::host
