// A session's bus and microcode: on a real bus (here the fake i2c-dev device in front of a simulated
// chip) the commands run as on the simulator, with one frontend and a warning about the placeholder
// image; --firmware's image is what the chip receives, exactly 8192 bytes or a usage error, and it is
// in use only while the session lives.
#include "tools/orv7/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/bus/i2c_dev_bus.h"
#include "sim/microcontroller.h"
#include "tests/support/fake_linux_sys.h"
#include "tests/support/temp_dir.h"
#include "tools/orv7/commands.h"
#include "tools/orv7/options.h"

namespace orv7::tool {
namespace {

using test::FakeI2cDev;

// Writes an image of `size` bytes into `dir` whose last four are the CRC-32 of the others when `valid`,
// which the simulated microcontroller runs; it differs from the embedded one. `first` gets its first
// 30 bytes.
std::string write_image(const std::filesystem::path& dir, bool valid, std::size_t size = 8192,
                        std::vector<std::uint8_t>* first = nullptr)
{
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    if (size >= 4) {
        const std::uint32_t crc = sim::crc32_ieee(image.data(), size - 4) ^ (valid ? 0u : 1u);
        for (std::size_t i = 0; i < 4; ++i)
            image[size - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
    const std::string path = (dir / ("image-" + std::to_string(size) + (valid ? "" : "-bad"))).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (first != nullptr)
        first->assign(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(size, 30)));
    return path;
}

class SessionTest : public ::testing::Test {
protected:
    test::TempDir dir;
};

TEST_F(SessionTest, TheFirmwareImageIsWhatTheChipReceivesAndRunsWhileTheSessionLives)
{
    GlobalOptions g;
    std::vector<std::uint8_t> first_bytes;
    g.firmware = write_image(dir.path(), true, 8192, &first_bytes);
    g.trace_file = (dir.path() / "trace").string();
    {
        Session s(g);
        EXPECT_TRUE(s.sim_chip()->state().microcontroller_running);
    }
    // The first microcode block in the trace carries the file's first 30 bytes.
    std::ifstream trace(g.trace_file);
    std::string line, block;
    while (std::getline(trace, line) && block.empty())
        if (line.starts_with("w31@0x69 0xb0 "))
            block = line.substr(0, line.find("  #"));
    std::string want = "w31@0x69 0xb0";
    for (std::uint8_t b : first_bytes) {
        char hex[8];
        std::snprintf(hex, sizeof hex, " 0x%02x", b);
        want += hex;
    }
    EXPECT_EQ(block, want);

    // A corrupted image arrives, and the chip refuses to run it; the embedded image is back afterwards.
    g.firmware = write_image(dir.path(), false);
    g.trace_file.clear();
    {
        Session s(g);
        EXPECT_FALSE(s.sim_chip()->state().microcontroller_running);
    }
    // A tune then finds no lock, and says where the microcode came from.
    TuneOptions t;
    t.frequency = "11719.5";
    t.polarisation = "H";
    t.symbol_rate = "29500";
    t.timeout_s = 1;
    t.once = true;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_tune(g, t), 1);
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("no lock within 1.0 s (the microcode came from '" + g.firmware +
                       "': a chip that does not run it never locks)"),
              std::string::npos)
        << err;
    Session embedded(GlobalOptions{});
    EXPECT_TRUE(embedded.sim_chip()->state().microcontroller_running);
}

TEST_F(SessionTest, AFirmwareFileOfAnotherSizeIsAUsageErrorNamingItsSize)
{
    struct Case {
        std::string file;
        const char* says;
    };
    for (const Case& c :
         {Case{write_image(dir.path(), true, 8191), "' is 8191 bytes; a QZ7000 microcode image is exactly 8192 bytes"},
          Case{write_image(dir.path(), true, 8193), "' is 8193 bytes"},
          Case{write_image(dir.path(), true, 0), "' is 0 bytes"},
          Case{"/nonexistent/qz.bin", "--firmware: cannot read '/nonexistent/qz.bin'"},
          // Read no further than an image can go.
          Case{"/dev/zero", "--firmware: '/dev/zero' gives more than 8192 bytes; a QZ7000 microcode image is"},
          Case{dir.path().string(), "' is a directory; a QZ7000 microcode image is exactly 8192 bytes"}}) {
        SCOPED_TRACE(c.file);
        GlobalOptions g;
        g.firmware = c.file;
        try {
            Session s(g);
            ADD_FAILURE() << "no error";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

class SessionOnBusTest : public ::testing::Test {
protected:
    SessionOnBusTest() { g.bus = FakeI2cDev::k_path; }  // the virtual clock: no command line implied the real one
    GlobalOptions g;
    FakeI2cDev dev{std::make_shared<sim::Qz7000>(default_sky(1))};
};

TEST_F(SessionOnBusTest, ACommandRunsOnTheBusWithAWarningAboutThePlaceholderImage)
{
    TuneOptions t;
    t.frequency = "11719.5";
    t.polarisation = "H";
    t.symbol_rate = "29500";
    t.once = true;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = run_tune(g, t);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << out << err;
    EXPECT_NE(out.find("Lock   (0x1f)"), std::string::npos) << out;
    EXPECT_NE(err.find("the embedded microcode image is this project's placeholder, which a real QZ7000 will not run"),
              std::string::npos)
        << err;
    EXPECT_FALSE(dev.transfers().empty());
    EXPECT_EQ(dev.open_descriptors(), 0);  // closed with the session

    // With an image given, no warning.
    test::TempDir dir;
    g.firmware = write_image(dir.path(), true);
    testing::internal::CaptureStderr();
    {
        Session s(g);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SessionOnBusTest, OneFrontendAndNoSky)
{
    EXPECT_THROW(Session(g, nullptr, {.count = 2}), UsageError);
    Session s(g);
    EXPECT_EQ(s.sky(), nullptr);
    EXPECT_EQ(s.sim_chip(), nullptr);
    EXPECT_EQ(s.switch_inputs(), 4u);
}

TEST(SessionBus, AMissingDeviceSaysWhatToDoAndAReplayIsNotYetDriven)
{
    GlobalOptions g;
    g.bus = "/dev/i2c-fake9";  // no fake there: the real open answers
    try {
        Session s(g);
        ADD_FAILURE() << "no error";
    } catch (const host::BusOpenError& e) {
        EXPECT_NE(std::string(e.what()).find("'/dev/i2c-fake9' does not exist: load the i2c-dev module"),
                  std::string::npos)
            << e.what();
    }
    g.bus = "replay:board.trace";  // the trace was not read
    EXPECT_THROW(Session s(g), UsageError);
    EXPECT_THROW(load_replay("replay:/nonexistent/board.trace"), UsageError);
}

}  // namespace
}  // namespace orv7::tool
