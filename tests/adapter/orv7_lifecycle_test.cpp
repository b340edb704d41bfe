// Attach over the real chip library, at the level of I2C messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "adapter/orv7_drv.h"
#include "chip/vx_fe_qz7000_internal.h"
#include "tests/support/recording_i2c.h"

namespace {

using orv7::test::RecordedMsg;
using orv7::test::RecordingI2c;

bool is_microcode_block(const std::vector<RecordedMsg>& transfer)
{
    return transfer.size() == 1 && transfer[0].addr == 0x69 && !transfer[0].data.empty() && transfer[0].data[0] == 0xb0;
}

TEST(AttachOnTheBus, DownloadsTheMicrocodeAndLeavesTheChipAsleep)
{
    RecordingI2c bus;
    struct dvb_frontend* fe = orv7_attach(bus.adapter());
    ASSERT_NE(fe, nullptr);

    std::vector<std::uint8_t> image;
    for (const auto& t : bus.transfers)
        if (is_microcode_block(t))
            image.insert(image.end(), t[0].data.begin() + 1, t[0].data.end());
    EXPECT_EQ(image, std::vector<std::uint8_t>(k42qz7000_fm, k42qz7000_fm + k42qz7000_fm_size));

    // Serial output: reg 0xfd gets mode bits 110 with bit 6 left clear, as the board wants.
    const std::vector<RecordedMsg> fd_write = {{0x69, 0, {0xfd, 0x06}}};
    EXPECT_NE(std::find(bus.transfers.begin(), bus.transfers.end(), fd_write), bus.transfers.end());

    // The last thing attach does is the chip's sleep: reg 0x23 bit 4 set.
    ASSERT_FALSE(bus.transfers.empty());
    EXPECT_EQ(bus.transfers.back(), (std::vector<RecordedMsg>{{0x69, 0, {0x23, 0x10}}}));
    auto* state = static_cast<orv7_state*>(fe->demodulator_priv);
    EXPECT_EQ(state->handle.ts_out_mode, 1u);
    EXPECT_EQ(state->handle.fd_bit6_clear, 1u);
    orv7_release(fe);
}

// A chip that does not answer still gives a frontend; the library carries on through the failures.
TEST(AttachOnTheBus, AbsentChipStillGivesAFrontend)
{
    RecordingI2c bus;
    bus.results.assign(5000, -6);  // every transfer of the bring-up fails
    struct dvb_frontend* fe = orv7_attach(bus.adapter());
    ASSERT_NE(fe, nullptr);
    EXPECT_EQ(static_cast<orv7_state*>(fe->demodulator_priv)->handle.demod_id, 6u);
    orv7_release(fe);
}

}  // namespace
