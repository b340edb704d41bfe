// The driver on the Linux i2c-dev backend, end to end: a board whose bus is /dev/i2c-fake0, whose
// system calls reach the simulated chip through the fake seam, attached, tuned to a lock, sending
// DiSEqC and blind-scanning through the adapter's control files. A trace tap above the backend sees the
// driver's transfers; the fake sees the ioctls: they must be the same transfers with the same messages,
// one I2C_RDWR each.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host/bus/i2c_dev_bus.h"
#include "host/bus/trace_tap.h"
#include "kernel/clock.h"
#include "kernel/delay.h"
#include "kernel/proc_fs.h"
#include "tests/e2e/support/e2e_test.h"
#include "tests/support/fake_linux_sys.h"

namespace orv7::test {
namespace {

using sim::CodeRate;
using sim::DeliverySystem;
using sim::Modulation;

// A transfer in i2ctransfer syntax, without the tap's comment.
std::string messages_of(const std::string& line) { return line.substr(0, line.find("  #")); }

std::string messages_of(const std::vector<RecordedMsg>& transfer)
{
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<struct i2c_msg> msgs;
    for (const RecordedMsg& m : transfer)
        buffers.push_back(m.data);
    for (std::size_t i = 0; i < transfer.size(); ++i)
        msgs.push_back({transfer[i].addr, transfer[i].flags, static_cast<__u16>(buffers[i].size()), buffers[i].data()});
    return messages_of(host::TraceTap::format(msgs.data(), static_cast<int>(msgs.size()), 0, 0));
}

// The kind of a transfer, by its shape.
std::string kind_of(const std::vector<RecordedMsg>& t)
{
    const bool demod = t[0].addr == 0x69;
    if (t.size() == 2 && t[0].flags == 0 && t[0].data.size() == 1 && t[1].flags == I2C_M_RD && t[1].data.size() == 1 &&
        t[1].addr == t[0].addr)
        return demod ? "demodulator read" : "tuner read";
    if (t.size() == 1 && t[0].flags == 0 && t[0].data.size() == 2)
        return !demod                                               ? "tuner write"
               : t[0].data == std::vector<std::uint8_t>{0x03, 0x11} ? "gate"
                                                                    : "demodulator write";
    if (t.size() == 1 && demod && t[0].data.size() > 2 && t[0].data[0] == 0xb0)
        return "microcode block";
    return "other";
}

class I2cDevOnSim : public E2eTest {
protected:
    I2cDevOnSim() : scope(std::make_shared<kernel::VirtualClock>()), me(scope.get()) {}
    kernel::ScopedClock scope;
    kernel::Clock::Participant me;
};

TEST_F(I2cDevOnSim, AttachTuneDiseqcAndBlindScanGoOutAsTheDriversTransfers)
{
    const std::vector<sim::Transponder> transponders = {
        transponder(1100000, DeliverySystem::dvbs, 27500000, Modulation::qpsk, CodeRate::r3_4, 12),
        transponder(1300000, DeliverySystem::dvbs2, 22000000, Modulation::qpsk, CodeRate::r2_3, 10),
    };
    FakeI2cDev dev(chip(direct_if_sky(transponders)));
    host::TraceLines tap;
    host::BoardOptions options;
    options.trace = tap.sink();
    host::Board board(std::make_unique<host::I2cDevBus>(FakeI2cDev::k_path), options);

    host::Frontend& fe = board.frontend();
    EXPECT_TRUE(dev.chip().state().microcontroller_running);  // the image arrived whole
    ASSERT_EQ(fe.open(), 0);
    msleep(100);

    ASSERT_EQ(fe.set_voltage(SEC_VOLTAGE_13), 0);
    const dvb_diseqc_master_cmd committed = {{0xe0, 0x10, 0x38, 0xf0}, 4};
    EXPECT_EQ(fe.diseqc_send_master_cmd(committed), 0);

    EXPECT_GE(tune_and_wait(fe, 1100000, 27500000, SYS_DVBS), 0);
    EXPECT_TRUE(dev.chip().state().locked);

    proc_dir_entry* dir = proc_mkdir("orv7_e2e_i2c_dev", nullptr);
    ASSERT_EQ(orv7_proc_init(fe.raw(), dir), 0);
    ASSERT_EQ(write_proc_file("orv7_e2e_i2c_dev/bs_ctrl", "1 1050 1350 2 45\n"), 17);
    while (read_proc_file("orv7_e2e_i2c_dev/bs_ctrl").rfind("1 ", 0) == 0)
        msleep(500);
    EXPECT_EQ(read_proc_file("orv7_e2e_i2c_dev/bs_ctrl"), "0 2 0 \n");
    fe.close();
    proc_remove(dir);

    const std::vector<std::string> driver = tap.lines();
    const std::vector<std::vector<RecordedMsg>> ioctls = dev.transfers();
    ASSERT_EQ(ioctls.size(), driver.size());
    std::map<std::string, int> kinds;
    for (std::size_t i = 0; i < driver.size(); ++i) {
        ASSERT_EQ(messages_of(ioctls[i]), messages_of(driver[i])) << "transfer " << i;
        ++kinds[kind_of(ioctls[i])];
    }
    // 8192 bytes of microcode in 30-byte blocks; every tuner access behind its own gate write; the
    // driver makes no other shape of transfer.
    EXPECT_EQ(kinds["microcode block"], 274);
    EXPECT_EQ(kinds["gate"], kinds["tuner read"] + kinds["tuner write"]);
    EXPECT_GT(kinds["demodulator read"], 0);
    EXPECT_GT(kinds["demodulator write"], 0);
    EXPECT_EQ(kinds["other"], 0);
}

}  // namespace
}  // namespace orv7::test
