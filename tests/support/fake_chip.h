// A fake chip library for the adapter's unit tests: it stands in for every library operation the
// adapter calls, records each call with its arguments, and answers with programmed results, so that
// the adapter's state machine, scaling and error mapping can be checked without a chip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chip/vx_fe_qz7000.h"

namespace orv7::test {

struct FakeChip {
    std::vector<std::string> calls;  // e.g. "connect 1234 27499 0x40"

    int connect_result = 0;
    int lock_state_result = 0;
    vx_fe_lock_state lock_state = VX_FE_LOCK_SEARCHING;
    vx_fe_qz7k_channel_info info{};
    int snr_result = 0;
    std::uint32_t snr = 0;
    int per_result = 0;
    std::uint32_t per_total = 0, per_errors = 0;
    int strength_result = 0;
    std::uint8_t strength = 0;
    int lnb_result = 0;
    int burst_result = 0;
    int msg_result = 0;
    vx_fe_diseqc_msg last_msg{};
    std::uint8_t reply_len = 0;
    std::uint8_t reply[8] = {};

    void reset() { *this = FakeChip{}; }
    // The calls since the last look, which are then forgotten.
    std::vector<std::string> take_calls();
};

FakeChip& fake_chip();

}  // namespace orv7::test
