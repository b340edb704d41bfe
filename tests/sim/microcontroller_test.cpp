// The microcontroller runs only an image that arrived whole, in order and unchanged while it was held.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "kernel/clock.h"
#include "tests/sim/chip_io.h"

namespace orv7::test {
namespace {

using sim::Qz7000;

// Each test gets a chip built after a virtual clock is installed, and image_ holds the intact
// image that the cases copy and then spoil.
class Microcode : public ::testing::Test {
protected:
    // This is declared before chip_, so the ScopedClock is in place when chip_ is constructed and
    // is destroyed only after chip_.
    kernel::ScopedClock clock_{std::make_shared<kernel::VirtualClock>()};
    Qz7000 chip_;
    std::vector<std::uint8_t> image_ = make_microcode();
};

TEST_F(Microcode, AnIntactImageRuns)
{
    download(chip_, image_);
    EXPECT_TRUE(chip_.state().microcontroller_running);
    EXPECT_TRUE(chip_.log().empty()) << chip_.log().to_string();
}

TEST_F(Microcode, ABrokenImageLeavesTheMicrocontrollerDead)
{
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
    };
    const Case cases[] = {
        {"one byte changed", [](auto& im) { im[4000] ^= 0x01; }},
        {"trailer changed", [](auto& im) { im[8191] ^= 0x80; }},
        {"two chunks swapped", [](auto& im) { std::swap_ranges(im.begin(), im.begin() + 30, im.begin() + 30); }},
        {"short by the last chunk", [](auto& im) { im.resize(8190); }},
        {"one byte too many", [](auto& im) { im.push_back(0); }},
        {"another seed",
         [](auto& im) {
             // The image is replaced by one built from seed 0x1234, and its first byte is then
             // flipped, so this case also expects a refusal.
             im = make_microcode(0x1234);
             im[0] ^= 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case builds its own chip and spoils a copy of image_, so one refused image cannot
        // decide the next case and image_ stays intact.
        Qz7000 chip;
        auto image = image_;
        c.spoil(image);
        download(chip, image);
        EXPECT_FALSE(chip.state().microcontroller_running);
    }
}

TEST_F(Microcode, AReleaseWithoutDownloadKeepsTheProgram)
{
    download(chip_, image_);
    // This holds (0xb2 = 1) and releases (0xb2 = 0) with no byte written to 0xb0 in between, so
    // the loaded program must survive.
    dmd_w(chip_, 0xb2, 0x01);
    dmd_w(chip_, 0xb2, 0x00);
    EXPECT_TRUE(chip_.state().microcontroller_running);
}

TEST_F(Microcode, ABrokenReloadKillsAWorkingProgram)
{
    download(chip_, image_);
    auto half = image_;
    // Only the first 4096 bytes are sent, and this incomplete download must replace the working
    // program rather than leave it running.
    half.resize(4096);
    download(chip_, half);
    EXPECT_FALSE(chip_.state().microcontroller_running);
}

TEST_F(Microcode, TheMicrocontrollerResetClearsTheProgramAndTheDataPathResetDoesNot)
{
    download(chip_, image_);
    // 0x80 in register 0x07 is the data-path reset, and it leaves the program running.
    dmd_w(chip_, 0x07, 0x80);
    dmd_w(chip_, 0x07, 0x00);
    EXPECT_TRUE(chip_.state().microcontroller_running);
    // 0xe0 also sets the 0x40 bit, the microcontroller reset, which clears the program until a new
    // download.
    dmd_w(chip_, 0x07, 0xe0);
    dmd_w(chip_, 0x07, 0x00);
    EXPECT_FALSE(chip_.state().microcontroller_running);
    download(chip_, image_);
    EXPECT_TRUE(chip_.state().microcontroller_running);
}

TEST_F(Microcode, BytesWrittenWhileRunningAreLoggedAndCorruptTheProgram)
{
    download(chip_, image_);
    // A byte sent to 0xb0 after release, with the microcontroller not held, stops it and adds
    // exactly one log entry.
    dmd_w(chip_, 0xb0, 0x55);
    EXPECT_FALSE(chip_.state().microcontroller_running);
    EXPECT_EQ(chip_.log().entries().size(), 1u);
}

}  // namespace
}  // namespace orv7::test
