// An attached frontend whose chip library is the fake of tests/support/fake_chip.h.
#pragma once

#include <gtest/gtest.h>

#include "adapter/orv7_drv.h"
#include "kernel/bitops.h"
#include "kernel/delay.h"
#include "kernel/kthread.h"
#include "kernel/mutex.h"
#include "tests/support/fake_chip.h"
#include "tests/support/recording_i2c.h"

namespace orv7::test {

// Each test gets a freshly reset fake chip and a frontend attached over the recording bus. The
// destructor releases the frontend.
class FakeChipFrontend : public ::testing::Test {
protected:
    FakeChipFrontend()
    {
        // The fake is reset before attaching so the attach sees a fresh chip. Its calls are
        // cleared afterwards so a test sees only the calls it causes.
        fake_chip().reset();
        fe = orv7_attach(bus.adapter());
        state = static_cast<orv7_state*>(fe->demodulator_priv);
        fake_chip().calls.clear();
    }
    ~FakeChipFrontend() override
    {
        // Skips release when a test has already released the frontend and set fe to null.
        if (fe != nullptr)
            orv7_release(fe);
    }

    void set_request(std::uint32_t khz, std::uint32_t sym_s, fe_delivery_system d)
    {
        fe->dtv_property_cache.frequency = khz;
        fe->dtv_property_cache.symbol_rate = sym_s;
        fe->dtv_property_cache.delivery_system = d;
    }

    struct TuneResult {
        unsigned delay;
        fe_status status;
    };
    TuneResult tune(bool re_tune)
    {
        // Sentinel values let a test tell whether orv7_tune wrote delay and status. The call is
        // expected to return 0.
        unsigned delay = 12345;
        fe_status status = static_cast<fe_status>(0x7f);
        EXPECT_EQ(orv7_tune(fe, re_tune, 0, &delay, &status), 0);
        return {delay, status};
    }

    // Sets or clears ORV7_BS_RUNNING in state->bs_flags, marking a scan as running or ended.
    void start_scan() { set_bit(ORV7_BS_RUNNING, &state->bs_flags); }
    void end_scan() { clear_bit(ORV7_BS_RUNNING, &state->bs_flags); }

    RecordingI2c bus;
    struct dvb_frontend* fe = nullptr;
    orv7_state* state = nullptr;
};

// A kthread's body that holds the device's lock until it is told to stop (data: the orv7_state).
inline int hold_lock(void* data)
{
    auto* s = static_cast<orv7_state*>(data);
    mutex_lock(&s->lock);
    // The lock is held until kthread_stop is called, checking every 10 ms.
    while (!kthread_should_stop())
        msleep(10);
    mutex_unlock(&s->lock);
    return 0;
}

}  // namespace orv7::test
