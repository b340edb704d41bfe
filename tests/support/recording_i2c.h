// A recording I2C adapter for message-level tests of the bus callbacks: it keeps every combined
// transfer as the list of its messages, answers reads with a chosen byte, and returns chosen results.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "kernel/i2c.h"

namespace orv7::test {

struct RecordedMsg {
    std::uint16_t addr;
    std::uint16_t flags;
    std::vector<std::uint8_t> data;  // bytes written, or the bytes returned for a read
    friend bool operator==(const RecordedMsg&, const RecordedMsg&) = default;
};

class RecordingI2c : public orv7::kernel::I2cBus {
public:
    RecordingI2c() : I2cBus("recording") {}

    int xfer(struct i2c_msg* msgs, int num) override
    {
        std::vector<RecordedMsg> transfer;
        for (int i = 0; i < num; ++i) {
            if (msgs[i].flags & I2C_M_RD)
                for (int j = 0; j < msgs[i].len; ++j)
                    msgs[i].buf[j] = read_byte;
            transfer.push_back({msgs[i].addr, msgs[i].flags, {msgs[i].buf, msgs[i].buf + msgs[i].len}});
        }
        transfers.push_back(transfer);
        if (!results.empty()) {
            const int r = results.front();
            results.pop_front();
            return r;
        }
        return num;
    }

    std::vector<std::vector<RecordedMsg>> transfers;
    std::deque<int> results;  // results of the next transfers; afterwards each returns its count
    std::uint8_t read_byte = 0;
};

}  // namespace orv7::test
