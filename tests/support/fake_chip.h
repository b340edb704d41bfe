// A fake chip library for the adapter's unit tests: it stands in for every library operation the
// adapter calls, records each call with its arguments, and answers with programmed results, so that
// the adapter's state machine, scaling and error mapping can be checked without a chip.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chip/vx_fe_qz7000.h"

namespace orv7::test {

// One sweep step of a scripted blind scan: where it leaves the sweep and the counts it leaves behind.
struct FakeScanStep {
    std::uint32_t position_khz;
    std::uint8_t pass = 0;
    std::uint16_t candidates = 0;
    std::uint16_t verified = 0;
};

// A blind scan as the library runs it, in virtual time: the chip reset (the abort request is cleared
// after it, with the start notification), then the steps, each taking step_ms and followed by a
// progress notification and a look at the abort request, which ends the scan; at the end the list
// holds `found` as the verified transponders.
struct FakeScan {
    unsigned reset_ms = 0;
    unsigned step_ms = 100;
    std::vector<FakeScanStep> steps;
    std::vector<vx_fe_bs_tp> found;
    std::vector<std::uint32_t> events;  // notifications sent, in order
};

struct FakeChip {
    std::vector<std::string> calls;  // e.g. "connect 1234 27499 0x40"; several threads may add to it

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

    FakeScan scan;
    // By connected frequency (MHz): the polls it takes to lock, -1 for never; channel information.
    // Frequencies not listed answer lock_state and info.
    std::map<std::uint32_t, int> polls_to_lock;
    std::map<std::uint32_t, vx_fe_qz7k_channel_info> info_by_mhz;
    std::uint32_t connected_mhz = 0;
    int polls_since_connect = 0;

    void reset() { *this = FakeChip{}; }
    // The calls since the last look, which are then forgotten.
    std::vector<std::string> take_calls();
};

FakeChip& fake_chip();

}  // namespace orv7::test
