// The host's frontend against a scripted driver: what the DVB core's frontend thread does with the
// driver's operations, in virtual time.
#include "host/dvbcore/frontend.h"
#include "kernel/kthread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/clock.h"
#include "kernel/delay.h"
#include "kernel/errno.h"
#include "kernel/sched.h"

using namespace std::chrono_literals;

namespace {

// A driver whose tune() locks on its third call after a re-tune and asks for the delays a
// hardware-algorithm driver would.
struct ScriptedDriver {
    struct dvb_frontend fe {};
    std::vector<std::string> log;
    int polls_since_retune = 0;
    bool released = false;
    bool flapping = false;  // the status changes at every poll
    unsigned init_ms = 0;   // the time the device's initialisation takes

    static ScriptedDriver& of(struct dvb_frontend* fe) { return *static_cast<ScriptedDriver*>(fe->demodulator_priv); }
    void note(const std::string& what)
    {
        log.push_back(std::to_string(orv7::kernel::clock().now() / 1ms) + " " + what);
    }

    ScriptedDriver()
    {
        fe.demodulator_priv = this;
        std::snprintf(fe.ops.info.name, sizeof fe.ops.info.name, "scripted");
        fe.ops.info.frequency_min = 950000;
        fe.ops.info.frequency_max = 2150000;
        fe.ops.info.symbol_rate_max = 45000000;
        fe.ops.delsys[0] = SYS_DVBS;
        fe.ops.delsys[1] = SYS_DVBS2;
        fe.ops.init = [](struct dvb_frontend* f) {
            of(f).note("init");
            msleep(of(f).init_ms);
            return 0;
        };
        fe.ops.sleep = [](struct dvb_frontend* f) {
            of(f).note("sleep");
            return 0;
        };
        fe.ops.release = [](struct dvb_frontend* f) { of(f).released = true; };
        fe.ops.get_frontend_algo = [](struct dvb_frontend*) { return DVBFE_ALGO_HW; };
        fe.ops.tune = [](struct dvb_frontend* f, bool re_tune, unsigned, unsigned* delay, fe_status* status) {
            ScriptedDriver& d = of(f);
            if (re_tune)
                d.polls_since_retune = 0;
            ++d.polls_since_retune;
            d.note(std::string("tune") + (re_tune ? " re_tune" : ""));
            const bool locked = d.flapping ? d.polls_since_retune % 2 == 0 : d.polls_since_retune >= 3;
            *status = locked ? static_cast<fe_status>(0x1f) : static_cast<fe_status>(0);
            *delay = locked && !d.flapping ? 250 : (re_tune ? 25 : 13);
            return 0;
        };
        fe.ops.get_frontend = [](struct dvb_frontend* f, struct dtv_frontend_properties* p) {
            of(f).note("get_frontend");
            p->fec_inner = FEC_3_4;
            return 0;
        };
        fe.ops.read_status = [](struct dvb_frontend*, fe_status* s) {
            *s = FE_HAS_LOCK;
            return 0;
        };
        fe.ops.set_voltage = [](struct dvb_frontend* f, fe_sec_voltage v) {
            of(f).note("voltage " + std::to_string(v));
            return 0;
        };
        fe.ops.set_tone = [](struct dvb_frontend* f, fe_sec_tone_mode t) {
            of(f).note("tone " + std::to_string(t));
            return 0;
        };
        fe.ops.diseqc_send_burst = [](struct dvb_frontend* f, fe_sec_mini_cmd b) {
            of(f).note("burst " + std::to_string(b));
            return 0;
        };
    }
};

class HostFrontend : public ::testing::Test {
protected:
    HostFrontend() : scope(std::make_shared<orv7::kernel::VirtualClock>()), me(scope.get()) {}
    orv7::kernel::ScopedClock scope;
    orv7::kernel::Clock::Participant me;
};

TEST_F(HostFrontend, TuneRequestDrivesTheHardwareAlgorithm)
{
    ScriptedDriver d;
    {
        orv7::host::Frontend f(&d.fe);
        ASSERT_EQ(f.open(), 0);
        EXPECT_EQ(f.open(), -EBUSY);
        msleep(100);
        std::vector<dtv_property> props = {
            orv7::host::property(DTV_DELIVERY_SYSTEM, SYS_DVBS2), orv7::host::property(DTV_FREQUENCY, 1550000),
            orv7::host::property(DTV_SYMBOL_RATE, 27500000), orv7::host::property(DTV_TUNE)};
        ASSERT_EQ(f.set_properties(props), 0);

        dvb_frontend_event e{};
        ASSERT_EQ(f.get_event(&e, 1000ms), 0);
        EXPECT_EQ(e.status, 0);  // the request itself
        ASSERT_EQ(f.get_event(&e, 1000ms), 0);
        EXPECT_EQ(e.status, 0x1f);
        EXPECT_EQ(e.parameters.frequency, 1550000u);
        EXPECT_EQ(e.parameters.u.qpsk.fec_inner, FEC_3_4);  // read from the driver on lock
        EXPECT_EQ(f.get_event(&e, 1000ms), -EWOULDBLOCK);   // no change while locked
        EXPECT_EQ(scope.get().now(), 100ms + 25ms + 13ms + 1000ms);
        f.close();
    }
    // At 1138 ms the event wait (begun first) ends before the poll due then, and the close stops the
    // thread before it polls.
    const std::vector<std::string> expected = {"0 init",   "100 tune re_tune", "125 tune",
                                               "138 tune", "138 get_frontend", "388 tune",
                                               "638 tune", "888 tune",         "1138 sleep"};
    EXPECT_EQ(d.log, expected);
    EXPECT_TRUE(d.released);
}

TEST_F(HostFrontend, RequestsOutsideTheLimitsAreRefused)
{
    ScriptedDriver d;
    orv7::host::Frontend f(&d.fe);
    std::vector<dtv_property> low = {orv7::host::property(DTV_FREQUENCY, 949999),
                                     orv7::host::property(DTV_SYMBOL_RATE, 27500000), orv7::host::property(DTV_TUNE)};
    EXPECT_EQ(f.set_properties(low), -EINVAL);
    std::vector<dtv_property> fast = {orv7::host::property(DTV_FREQUENCY, 1000000),
                                      orv7::host::property(DTV_SYMBOL_RATE, 45000001), orv7::host::property(DTV_TUNE)};
    EXPECT_EQ(f.set_properties(fast), -EINVAL);
    std::vector<dtv_property> cable = {orv7::host::property(DTV_DELIVERY_SYSTEM, SYS_DVBC_ANNEX_A)};
    EXPECT_EQ(f.set_properties(cable), -EINVAL);
    EXPECT_EQ(cable[0].result, -EINVAL);
}

TEST_F(HostFrontend, PropertiesAndDeliverySystems)
{
    ScriptedDriver d;
    orv7::host::Frontend f(&d.fe);
    EXPECT_EQ(f.delivery_systems(), (std::vector<fe_delivery_system>{SYS_DVBS, SYS_DVBS2}));
    std::vector<dtv_property> set = {orv7::host::property(DTV_FREQUENCY, 1200000),
                                     orv7::host::property(DTV_SYMBOL_RATE, 22000000)};
    ASSERT_EQ(f.set_properties(set), 0);
    std::vector<dtv_property> get = {orv7::host::property(DTV_FREQUENCY), orv7::host::property(DTV_SYMBOL_RATE),
                                     orv7::host::property(DTV_ENUM_DELSYS), orv7::host::property(DTV_API_VERSION),
                                     orv7::host::property(DTV_STAT_CNR)};
    ASSERT_EQ(f.get_properties(get), 0);
    EXPECT_EQ(get[0].u.data, 1200000u);
    EXPECT_EQ(get[1].u.data, 22000000u);
    EXPECT_EQ(get[2].u.buffer.len, 2u);
    EXPECT_EQ(get[2].u.buffer.data[1], SYS_DVBS2);
    EXPECT_EQ(get[3].u.data, 0x050bu);
    // The driver has no statistics: one entry that says so, as the core answers.
    EXPECT_EQ(get[4].u.st.len, 1);
    EXPECT_EQ(get[4].u.st.stat[0].scale, FE_SCALE_NOT_AVAILABLE);
    ASSERT_EQ(f.set_voltage(SEC_VOLTAGE_18), 0);
    std::vector<dtv_property> clear = {orv7::host::property(DTV_CLEAR)};
    f.set_properties(clear);
    EXPECT_EQ(f.cache().frequency, 0u);
    EXPECT_EQ(f.cache().voltage, SEC_VOLTAGE_OFF);
}

// As the core: a call of no property, or of more than DTV_IOCTL_MAX_MSGS, is refused before any property
// is looked at; otherwise the properties are taken in order up to the first refused one.
TEST_F(HostFrontend, PropertyCountsAndTheFirstRefusedProperty)
{
    ScriptedDriver d;
    orv7::host::Frontend f(&d.fe);
    std::vector<dtv_property> none;
    EXPECT_EQ(f.set_properties(none), -EINVAL);
    EXPECT_EQ(f.get_properties(none), -EINVAL);
    std::vector<dtv_property> too_many(DTV_IOCTL_MAX_MSGS + 1, orv7::host::property(DTV_FREQUENCY, 1200000));
    EXPECT_EQ(f.set_properties(too_many), -EINVAL);
    EXPECT_EQ(f.cache().frequency, 0u);
    EXPECT_EQ(f.get_properties(too_many), -EINVAL);
    std::vector<dtv_property> most(DTV_IOCTL_MAX_MSGS, orv7::host::property(DTV_FREQUENCY, 1200000));
    EXPECT_EQ(f.set_properties(most), 0);
    EXPECT_EQ(f.get_properties(most), 0);

    std::vector<dtv_property> partly = {orv7::host::property(DTV_SYMBOL_RATE, 27500000),
                                        orv7::host::property(DTV_PILOT, 3),
                                        orv7::host::property(DTV_FREQUENCY, 1500000)};
    EXPECT_EQ(f.set_properties(partly), -EINVAL);
    EXPECT_EQ(partly[1].result, -EINVAL);
    EXPECT_EQ(f.cache().symbol_rate, 27500000u);
    EXPECT_EQ(f.cache().pilot, PILOT_AUTO);
    EXPECT_EQ(f.cache().frequency, 1200000u);
}

// A DVB application's integers reach the driver only when they are values of the enumeration; anything
// else is refused and leaves the cache as it was.
TEST_F(HostFrontend, EquipmentValuesOutsideTheirEnumerationsAreRefused)
{
    ScriptedDriver d;
    orv7::host::Frontend f(&d.fe);
    auto by_property = [&](std::uint32_t cmd, std::uint32_t value) {
        std::vector<dtv_property> p = {orv7::host::property(cmd, value)};
        return f.set_properties(p);
    };
    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
    };
    const Case cases[] = {
        {"voltage 18", [&] { return f.set_voltage(SEC_VOLTAGE_18); }, 0},
        {"voltage 3", [&] { return f.set_voltage(3); }, -EINVAL},
        {"DTV_VOLTAGE 0xffffffff", [&] { return by_property(DTV_VOLTAGE, 0xffffffff); }, -EINVAL},
        {"DTV_VOLTAGE off", [&] { return by_property(DTV_VOLTAGE, SEC_VOLTAGE_OFF); }, 0},
        {"tone on", [&] { return f.set_tone(SEC_TONE_ON); }, 0},
        {"tone 2", [&] { return f.set_tone(2); }, -EINVAL},
        {"DTV_TONE 7", [&] { return by_property(DTV_TONE, 7); }, -EINVAL},
        {"burst B", [&] { return f.diseqc_send_burst(SEC_MINI_B); }, 0},
        {"burst 2", [&] { return f.diseqc_send_burst(2); }, -EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.result);
    }
    EXPECT_EQ(d.log, (std::vector<std::string>{"0 voltage 1", "0 voltage 2", "0 tone 0", "0 burst 1"}));
    EXPECT_EQ(f.cache().voltage, SEC_VOLTAGE_OFF);
    EXPECT_EQ(f.cache().sectone, SEC_TONE_ON);
}

// The frontend thread initialises the device before any call that follows the open reaches the driver,
// as the core's start hands the thread its semaphore: the bus traffic of a run is the same every time.
TEST_F(HostFrontend, CallsAfterOpenWaitForTheInit)
{
    ScriptedDriver d;
    d.init_ms = 10;
    orv7::host::Frontend f(&d.fe);
    ASSERT_EQ(f.open(), 0);
    EXPECT_EQ(f.set_voltage(SEC_VOLTAGE_18), 0);
    f.close();
    EXPECT_EQ(d.log, (std::vector<std::string>{"0 init", "10 voltage 1", "10 sleep"}));
}

// An open whose frontend thread cannot be made fails with that error and leaves the frontend closed,
// so the next open starts it (the open must not wait for a thread that does not exist).
TEST_F(HostFrontend, AnOpenWhoseThreadCannotBeMadeFails)
{
    ScriptedDriver d;
    orv7::host::Frontend f(&d.fe);
    orv7::kernel::fail_next_kthread_creations(1);
    EXPECT_EQ(f.open(), -ENOMEM);
    EXPECT_TRUE(d.log.empty());
    ASSERT_EQ(f.open(), 0);
    f.close();
    EXPECT_EQ(d.log, (std::vector<std::string>{"0 init", "0 sleep"}));
}

// Seven status changes are kept, as in the core's ring of eight slots with one always empty; when more
// came, the next read says so once and the seven latest follow.
TEST_F(HostFrontend, TheEventQueueKeepsSevenAndReportsTheOverflow)
{
    ScriptedDriver d;
    d.flapping = true;
    orv7::host::Frontend f(&d.fe);
    ASSERT_EQ(f.open(), 0);
    std::vector<dtv_property> props = {orv7::host::property(DTV_FREQUENCY, 1550000),
                                       orv7::host::property(DTV_SYMBOL_RATE, 27500000), orv7::host::property(DTV_TUNE)};
    ASSERT_EQ(f.set_properties(props), 0);
    msleep(200);  // a poll every 13 ms, each a change: more than seven events
    dvb_frontend_event e{};
    EXPECT_EQ(f.get_event(&e, 0ms), -EOVERFLOW);
    std::vector<fe_status> kept;
    while (f.get_event(&e, 0ms) == 0)
        kept.push_back(e.status);
    ASSERT_EQ(kept.size(), 7u);
    for (std::size_t i = 1; i < kept.size(); ++i)
        EXPECT_NE(kept[i], kept[i - 1]);
    f.close();
}

TEST_F(HostFrontend, EventWaitEndsWithASignal)
{
    ScriptedDriver d;
    orv7::host::Frontend f(&d.fe);
    orv7::kernel::raise_signal(current);
    dvb_frontend_event e{};
    EXPECT_EQ(f.get_event(&e, 5000ms), -ERESTARTSYS);
    orv7::kernel::clear_signal(current);
    EXPECT_EQ(scope.get().now(), 0ms);
}

// A get-event waiting when its frontend is closed, or unregistered as a host driver takes the device
// away, wakes in that instant; once unregistered, no open and no call reaches the driver again.
TEST_F(HostFrontend, CloseAndUnregisterWakeTheEventWait)
{
    ScriptedDriver d;
    orv7::host::Frontend f(&d.fe);
    for (const bool unregister : {false, true}) {
        SCOPED_TRACE(unregister ? "unregister" : "close");
        ASSERT_EQ(f.open(), 0);
        msleep(10);
        int result = 1;
        std::chrono::nanoseconds woke{};
        std::thread waiter = scope.get().spawn([&] {
            dvb_frontend_event e{};
            while ((result = f.get_event(&e, 5000ms)) == 0) {
            }
            woke = scope.get().now();
        });
        msleep(100);
        const auto at = scope.get().now();
        if (unregister)
            f.unregister();
        else
            EXPECT_EQ(f.close(), 0);
        msleep(1);
        waiter.join();
        EXPECT_EQ(result, -ENODEV);
        EXPECT_EQ(woke, at);
    }
    const std::size_t calls = d.log.size();
    EXPECT_EQ(d.log.back().substr(d.log.back().find(' ') + 1), "sleep");
    fe_status s{};
    EXPECT_EQ(f.read_status(&s), -ENODEV);
    std::vector<dtv_property> props = {orv7::host::property(DTV_VOLTAGE, SEC_VOLTAGE_13)};
    EXPECT_EQ(f.set_properties(props), -ENODEV);
    EXPECT_EQ(f.open(), -ENODEV);
    EXPECT_EQ(d.log.size(), calls);
}

TEST_F(HostFrontend, LegacyCallsReachTheDriver)
{
    ScriptedDriver d;
    orv7::host::Frontend f(&d.fe);
    fe_status s{};
    EXPECT_EQ(f.read_status(&s), 0);
    EXPECT_EQ(s, FE_HAS_LOCK);
    std::uint16_t snr = 0;
    EXPECT_EQ(f.read_snr(&snr), -EOPNOTSUPP);
    EXPECT_EQ(f.close(), -ENODEV);
}

// FE_GET_INFO as the core fills it: automatic inversion offered unless the tune mode is one-shot; a
// DiSEqC message longer than its record is refused before the driver sees it; the legacy request is a
// DVB-S request and its parameters come back through FE_GET_FRONTEND.
TEST_F(HostFrontend, TheCoresOwnAnswersToTheLegacyCalls)
{
    ScriptedDriver d;
    d.fe.ops.diseqc_send_master_cmd = [](struct dvb_frontend* f, dvb_diseqc_master_cmd*) {
        ScriptedDriver::of(f).note("diseqc");
        return 0;
    };
    orv7::host::Frontend f(&d.fe);
    EXPECT_TRUE(f.get_info().caps & FE_CAN_INVERSION_AUTO);
    EXPECT_EQ(f.get_info().type, FE_QPSK);
    EXPECT_EQ(f.set_tune_mode(FE_TUNE_MODE_ONESHOT), 0);
    EXPECT_FALSE(f.get_info().caps & FE_CAN_INVERSION_AUTO);

    dvb_diseqc_master_cmd cmd{{0xe0, 0x10, 0x38, 0xf3}, 7};
    EXPECT_EQ(f.diseqc_send_master_cmd(cmd), -EINVAL);
    EXPECT_TRUE(d.log.empty());
    std::uint32_t blocks = 0;
    EXPECT_EQ(f.read_ucblocks(&blocks), -EOPNOTSUPP);

    int changes = 0;
    f.set_event_listener([&] { ++changes; });
    ASSERT_EQ(f.open(), 0);
    std::vector<dtv_property> props = {orv7::host::property(DTV_DELIVERY_SYSTEM, SYS_DVBS2)};
    ASSERT_EQ(f.set_properties(props), 0);
    dvb_frontend_parameters p{};
    p.frequency = 1550000;
    p.u.qpsk.symbol_rate = 27500000;
    p.u.qpsk.fec_inner = FEC_3_4;
    EXPECT_EQ(f.set_frontend(p), 0);
    EXPECT_EQ(f.cache().delivery_system, SYS_DVBS);
    EXPECT_TRUE(f.events_pending());
    msleep(100);
    dvb_frontend_parameters back{};
    EXPECT_EQ(f.get_frontend(&back), 0);
    EXPECT_EQ(back.frequency, 1550000u);
    EXPECT_EQ(back.u.qpsk.fec_inner, FEC_3_4);  // the scripted driver's read-back
    EXPECT_GE(changes, 2);                      // the open's empty queue, the tune's event, the lock's
    f.close();
}

}  // namespace
