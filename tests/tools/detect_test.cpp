// orv7 detect: the identification reads, the gate and one tuner read, in this order and nothing else,
// through the i2c-dev path to the simulated chip, whatever the board's strap; a bus with nothing on it
// and a chip that is not a QZ7000 are told apart.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/support/fake_linux_sys.h"
#include "tools/orv7/commands.h"

namespace orv7::tool {
namespace {

using test::FakeI2cDev;
using test::RecordedMsg;
using Transfers = std::vector<std::vector<RecordedMsg>>;

constexpr std::uint16_t k_rd = I2C_M_RD;

GlobalOptions on_fake_bus()
{
    GlobalOptions g;
    g.bus = FakeI2cDev::k_path;  // the virtual clock stays: no --bus on the command line implied it
    return g;
}

struct Detection {
    int status;
    std::string out, err;
};

Detection detect(const GlobalOptions& g)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = run_detect(g);
    std::fflush(stdout);
    return {status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

// The demodulator's identification, then its strap, then the tuner's read through the gate.
Transfers expected(std::uint8_t strap, std::uint16_t tuner)
{
    auto read = [](std::uint16_t addr, std::uint8_t reg, std::uint8_t value) {
        return std::vector<RecordedMsg>{{addr, 0, {reg}}, {addr, k_rd, {value}}};
    };
    return {read(0x69, 0x00, 0xe8),  read(0x69, 0x01, 0xa1),    read(0x69, 0x02, 0x00), read(0x69, 0xb2, 0xc0),
            read(0x69, 0x29, strap), {{0x69, 0, {0x03, 0x11}}}, read(tuner, 0x15, 0x6c)};
}

TEST(Detect, ReadsTheIdentificationAndProbesTheTunerAtTheStrappedAddress)
{
    struct Case {
        bool strap;
        std::uint8_t reg29;
        std::uint16_t tuner;
        const char* says;
    };
    for (const Case c : {Case{false, 0x00, 0x21, "tuner at 0x21 behind the gate (board strap reg 0x29 bit 7 clear)"},
                         Case{true, 0x80, 0x20, "tuner at 0x20 behind the gate (board strap reg 0x29 bit 7 set)"}}) {
        SCOPED_TRACE(c.tuner);
        auto chip = std::make_shared<sim::Qz7000>(nullptr, sim::Qz7000Config{.tuner_strap = c.strap});
        FakeI2cDev dev(chip);
        const Detection r = detect(on_fake_bus());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dev.transfers(), expected(c.reg29, c.tuner));
        EXPECT_NE(r.out.find("demodulator at 0x69 on /dev/i2c-fake0: QZ7000 (reg 0x00 = 0xe8, 0x01 = 0xa1, 0x02 = "
                             "0x00, 0xb2 = 0xc0)"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        // Nothing was reset, downloaded or powered.
        const sim::Qz7000::State s = chip->state();
        EXPECT_EQ(s.microcode_bytes, 0u);
        EXPECT_FALSE(s.microcontroller_held);
        EXPECT_TRUE(chip->log().empty()) << chip->log().to_string();
    }
}

TEST(Detect, NothingOnTheBusIsAFailureInWords)
{
    FakeI2cDev dev(std::make_shared<sim::Qz7000>());
    dev.fail_next_transfer(ENXIO);
    const Detection r = detect(on_fake_bus());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dev.transfers().size(), 0u);  // the first read failed; nothing else was tried
    EXPECT_NE(r.out.find("no demodulator at 0x69 on /dev/i2c-fake0: No such device or address"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("check that the board is powered"), std::string::npos) << r.err;
}

TEST(Detect, OnTheSimulatedBusWithoutBus)
{
    const Detection r = detect(GlobalOptions{});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("demodulator at 0x69 on the simulated bus: QZ7000"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orv7::tool
