// The device nodes as a program's calls reach them (through the server, the same OpenFile calls):
// the frontend's open rules and the core's answers to its ioctls, and the demux's filter states, in
// virtual time over a scripted driver.
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <vector>

#include "host/dvbdev/demux.h"
#include "host/dvbdev/frontend_device.h"
#include "kernel/clock.h"
#include "kernel/delay.h"

using namespace std::chrono_literals;
using orv7::host::IoctlCall;
using orv7::host::OpenFile;

namespace {

struct Driver {
    struct dvb_frontend fe {};
    int tunes = 0;
    Driver()
    {
        fe.demodulator_priv = this;
        std::snprintf(fe.ops.info.name, sizeof fe.ops.info.name, "scripted");
        fe.ops.info.frequency_min = 950000;
        fe.ops.info.frequency_max = 2150000;
        fe.ops.info.symbol_rate_max = 45000000;
        fe.ops.delsys[0] = SYS_DVBS;
        fe.ops.delsys[1] = SYS_DVBS2;
        fe.ops.get_frontend_algo = [](struct dvb_frontend*) { return DVBFE_ALGO_HW; };
        fe.ops.tune = [](struct dvb_frontend* f, bool, unsigned, unsigned* delay, fe_status* status) {
            auto* d = static_cast<Driver*>(f->demodulator_priv);
            *status = ++d->tunes >= 3 ? static_cast<fe_status>(0x1f) : static_cast<fe_status>(0);
            *delay = 20;
            return 0;
        };
        fe.ops.read_status = [](struct dvb_frontend*, fe_status* s) {
            *s = FE_HAS_LOCK;
            return 0;
        };
        fe.ops.read_snr = [](struct dvb_frontend*, u16* snr) {
            *snr = 123;
            return 0;
        };
        fe.ops.set_voltage = [](struct dvb_frontend*, fe_sec_voltage) { return 0; };
    }
};

// One ioctl with its argument's bytes.
template <class T>
long call(OpenFile& f, unsigned cmd, T* arg, bool nonblock = false)
{
    IoctlCall c;
    c.cmd = cmd;
    c.data = {reinterpret_cast<std::uint8_t*>(arg), sizeof(T)};
    c.nonblock = nonblock;
    return f.ioctl(c);
}

long call_int(OpenFile& f, unsigned cmd, unsigned long arg)
{
    IoctlCall c;
    c.cmd = cmd;
    c.arg = arg;
    return f.ioctl(c);
}

class DeviceNodes : public ::testing::Test {
protected:
    DeviceNodes() : scope(std::make_shared<orv7::kernel::VirtualClock>()), me(scope.get()) {}
    orv7::kernel::ScopedClock scope;
    orv7::kernel::Clock::Participant me;
};

TEST_F(DeviceNodes, OneWriterAndReadersThatOnlyRead)
{
    Driver d;
    orv7::host::Frontend fe(&d.fe);
    orv7::host::FrontendDevice node(fe);
    std::shared_ptr<OpenFile> writer, reader, second;
    ASSERT_EQ(node.open(O_RDWR, &writer), 0);
    EXPECT_TRUE(fe.is_open());  // the writer's open starts the thread
    EXPECT_EQ(node.open(O_RDWR, &second), -EBUSY);
    EXPECT_EQ(node.open(O_WRONLY, &second), -EBUSY);
    ASSERT_EQ(node.open(O_RDONLY, &reader), 0);

    // A read-only user: _IOR calls only, and neither the event queue nor the DiSEqC reply.
    dvb_frontend_info info{};
    EXPECT_EQ(call(*reader, FE_GET_INFO, &info), 0);
    EXPECT_STREQ(info.name, "scripted");
    std::uint16_t snr = 0;
    EXPECT_EQ(call(*reader, FE_READ_SNR, &snr), 0);
    EXPECT_EQ(snr, 123);
    dvb_frontend_event e{};
    EXPECT_EQ(call(*reader, FE_GET_EVENT, &e), -EPERM);
    dvb_diseqc_slave_reply reply{};
    EXPECT_EQ(call(*reader, FE_DISEQC_RECV_SLAVE_REPLY, &reply), -EPERM);
    EXPECT_EQ(call_int(*reader, FE_SET_VOLTAGE, SEC_VOLTAGE_13), -EPERM);
    EXPECT_EQ(call_int(*writer, FE_SET_VOLTAGE, SEC_VOLTAGE_13), 0);
    EXPECT_EQ(call_int(*writer, _IO('o', 99), 0), -ENOTTY);

    // The writer's release stops the thread; then the quality reads wait for one (EAGAIN).
    writer.reset();
    EXPECT_FALSE(fe.is_open());
    EXPECT_EQ(call(*reader, FE_READ_SNR, &snr), -EAGAIN);
    ASSERT_EQ(node.open(O_RDWR, &second), 0);
}

TEST_F(DeviceNodes, EventsArePolledAndReadWithTheFilesFlags)
{
    Driver d;
    orv7::host::Frontend fe(&d.fe);
    orv7::host::FrontendDevice node(fe);
    std::shared_ptr<OpenFile> f;
    ASSERT_EQ(node.open(O_RDWR, &f), 0);
    dvb_frontend_event e{};
    EXPECT_EQ(call(*f, FE_GET_EVENT, &e, true), -EWOULDBLOCK);
    EXPECT_EQ(f->poll_mask(), 0u);
    pollfd ready{f->readiness_fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 0), 0);

    dvb_frontend_parameters p{};
    p.frequency = 1200000;
    p.u.qpsk.symbol_rate = 27500000;
    p.u.qpsk.fec_inner = FEC_AUTO;
    EXPECT_EQ(call(*f, FE_SET_FRONTEND, &p), 0);  // the legacy request tunes as DTV_TUNE
    EXPECT_EQ(f->poll_mask(), static_cast<unsigned>(POLLIN | POLLRDNORM | POLLPRI));
    EXPECT_EQ(::poll(&ready, 1, 0), 1);
    EXPECT_EQ(fe.cache().delivery_system, SYS_DVBS);
    // A blocking read waits for the lock's event; the queue empties and the readiness with it.
    do
        ASSERT_EQ(call(*f, FE_GET_EVENT, &e), 0);
    while (!(e.status & FE_HAS_LOCK));
    EXPECT_EQ(e.parameters.u.qpsk.symbol_rate, 27500000u);
    EXPECT_EQ(call(*f, FE_GET_EVENT, &e, true), -EWOULDBLOCK);
    EXPECT_EQ(::poll(&ready, 1, 0), 0);
}

TEST_F(DeviceNodes, PropertyCallsAreCheckedAsTheCoreChecksThem)
{
    Driver d;
    orv7::host::Frontend fe(&d.fe);
    orv7::host::FrontendDevice node(fe);
    std::shared_ptr<OpenFile> f;
    ASSERT_EQ(node.open(O_RDWR, &f), 0);
    struct Case {
        const char* what;
        std::uint32_t num;
        bool readable;
        std::size_t records;
        long result;
    } cases[] = {
        {"no property", 0, true, 0, -EINVAL},
        {"65 properties", 65, true, 0, -EINVAL},
        {"records at a bad pointer", 2, false, 0, -EFAULT},
        {"one property", 1, true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dtv_properties arg{c.num, nullptr};
        std::vector<dtv_property> records(c.records);
        for (auto& r : records)
            r.cmd = DTV_API_VERSION;
        IoctlCall call;
        call.cmd = FE_GET_PROPERTY;
        call.data = {reinterpret_cast<std::uint8_t*>(&arg), sizeof arg};
        call.props = records;
        call.props_readable = c.readable;
        EXPECT_EQ(f->ioctl(call), c.result);
    }
}

TEST_F(DeviceNodes, DemuxFiltersFollowTheCoresStates)
{
    orv7::host::Demux demux;
    std::shared_ptr<OpenFile> f;
    ASSERT_EQ(demux.open_demux(O_RDWR, &f), 0);
    EXPECT_EQ(call_int(*f, DMX_START, 0), -EINVAL);  // nothing set
    char buf[16];
    EXPECT_EQ(f->read(buf, sizeof buf, true), 0);  // no buffer before a start

    dmx_sct_filter_params s{};
    s.pid = 0x2000;  // no section PID
    EXPECT_EQ(call(*f, DMX_SET_FILTER, &s), 0);
    EXPECT_EQ(call_int(*f, DMX_START, 0), -EINVAL);
    s.pid = 0x11;
    s.timeout = 500;
    s.flags = DMX_IMMEDIATE_START;
    EXPECT_EQ(call(*f, DMX_SET_FILTER, &s), 0);
    EXPECT_EQ(call_int(*f, DMX_SET_BUFFER_SIZE, 4096), -EBUSY);
    EXPECT_EQ(f->read(buf, sizeof buf, true), -EWOULDBLOCK);
    // No section in 500 ms: the next read reports the timeout once, and poll an error before it.
    const auto start = orv7::kernel::clock().now();
    EXPECT_EQ(f->read(buf, sizeof buf, false), -ETIMEDOUT);
    EXPECT_EQ(orv7::kernel::clock().now() - start, 500ms);
    EXPECT_EQ(call_int(*f, DMX_STOP, 0), 0);
    EXPECT_EQ(call_int(*f, DMX_SET_BUFFER_SIZE, 4096), 0);
    EXPECT_EQ(call_int(*f, DMX_SET_BUFFER_SIZE, 0), -EINVAL);

    struct RawPes {
        std::uint16_t pid, pad;
        std::uint32_t input, output, pes_type, flags;
    } pes{0x100, 0, DMX_IN_FRONTEND, DMX_OUT_TS_TAP, 25, 0};
    EXPECT_EQ(call(*f, DMX_SET_PES_FILTER, &pes), -EINVAL);  // no PES type 25
    pes.pes_type = DMX_PES_OTHER;
    EXPECT_EQ(call(*f, DMX_SET_PES_FILTER, &pes), 0);
    std::uint16_t pid = 0x101;
    EXPECT_EQ(call(*f, DMX_ADD_PID, &pid), -EINVAL);  // several PIDs only to the demux device
    EXPECT_EQ(call_int(*f, 0xdead, 0), -ENOTTY);

    std::shared_ptr<OpenFile> dvr, second;
    EXPECT_EQ(demux.open_dvr(O_RDWR, &dvr), -EOPNOTSUPP);
    ASSERT_EQ(demux.open_dvr(O_RDONLY, &dvr), 0);
    EXPECT_EQ(demux.open_dvr(O_RDONLY, &second), -EBUSY);
}

// A buffer without room for what comes is flushed, and its next read reports the overflow once.
TEST_F(DeviceNodes, AFullBufferOverflows)
{
    orv7::host::Demux demux;
    std::shared_ptr<OpenFile> f;
    ASSERT_EQ(demux.open_demux(O_RDWR, &f), 0);
    struct RawPes {
        std::uint16_t pid, pad;
        std::uint32_t input, output, pes_type, flags;
    } pes{0x2000, 0, DMX_IN_FRONTEND, DMX_OUT_TSDEMUX_TAP, DMX_PES_OTHER, DMX_IMMEDIATE_START};
    ASSERT_EQ(call(*f, DMX_SET_PES_FILTER, &pes), 0);
    std::vector<std::uint8_t> stream(188 * 50);
    for (std::size_t i = 0; i < stream.size(); i += 188)
        stream[i] = 0x47;
    demux.packets({stream.data(), 188 * 40});  // 7520 bytes: the default 8192 holds them
    EXPECT_EQ(f->poll_mask() & POLLERR, 0u);
    demux.packets({stream.data(), 188 * 10});
    EXPECT_EQ(f->poll_mask() & POLLERR, static_cast<unsigned>(POLLERR));
    std::vector<char> out(188 * 50);
    EXPECT_EQ(f->read(out.data(), out.size(), true), -EOVERFLOW);
    EXPECT_EQ(f->read(out.data(), out.size(), true), -EWOULDBLOCK);
    demux.packets({stream.data(), 188 * 2});
    EXPECT_EQ(f->read(out.data(), out.size(), true), 188 * 2);
}

// Sections as a stream carries them: each one after a pointer field in a packet of its own PID, cut
// over as many packets as it needs, the continuity counter running.
struct SectionStream {
    explicit SectionStream(std::uint16_t p) : pid(p) {}
    std::uint16_t pid;
    int cc = 0;
    std::vector<std::uint8_t> bytes;
    void add(std::vector<std::uint8_t> sec, bool crc = true)
    {
        if (crc) {
            std::uint32_t c = 0xffffffffu;  // the MPEG-2 CRC_32, bit by bit
            for (const std::uint8_t b : sec)
                for (int k = 7; k >= 0; --k)
                    c = ((c >> 31) ^ ((b >> k) & 1u)) ? (c << 1) ^ 0x04c11db7u : c << 1;
            for (int i = 3; i >= 0; --i)
                sec.push_back(static_cast<std::uint8_t>(c >> (8 * i)));
        }
        for (std::size_t at = 0; at < sec.size();) {
            std::vector<std::uint8_t> p(188, 0xff);
            p[0] = 0x47;
            p[1] = static_cast<std::uint8_t>((at == 0 ? 0x40 : 0) | (pid >> 8));
            p[2] = static_cast<std::uint8_t>(pid);
            p[3] = static_cast<std::uint8_t>(0x10 | (cc++ & 0xf));
            std::size_t body = 4;
            if (at == 0)
                p[body++] = 0;
            const std::size_t n = std::min(188 - body, sec.size() - at);
            std::copy_n(sec.begin() + static_cast<std::ptrdiff_t>(at), n,
                        p.begin() + static_cast<std::ptrdiff_t>(body));
            at += n;
            bytes.insert(bytes.end(), p.begin(), p.end());
        }
    }
};

// A long section (table, id, version, payload of n bytes), its length field counting the CRC.
std::vector<std::uint8_t> section(std::uint8_t table, std::uint16_t id, std::uint8_t version, std::size_t n)
{
    const std::size_t length = 5 + n + 4;
    std::vector<std::uint8_t> s{table,
                                static_cast<std::uint8_t>(0xb0 | (length >> 8)),
                                static_cast<std::uint8_t>(length),
                                static_cast<std::uint8_t>(id >> 8),
                                static_cast<std::uint8_t>(id),
                                static_cast<std::uint8_t>(0xc1 | (version << 1)),
                                0,
                                0};
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<std::uint8_t>(i));
    return s;
}

// Section filters as the core's: the table id and the bytes after the length matched through mask and mode
// (a mode bit asks for a difference), CRC checked on request, whole sections cut across packets, a
// continuity error dropping the section being cut, one section a read, a one-shot filter done after one.
TEST_F(DeviceNodes, SectionFiltersCutAndMatchSections)
{
    struct Case {
        const char* what;
        std::uint8_t filter0, mask0, mode0;  // the table id
        std::uint8_t filter1, mask1, mode1;  // the first byte after the length: the id's high byte
        std::uint16_t flags;
        std::vector<std::uint16_t> expected;  // the ids of the sections read, in order
    } cases[] = {
        {"every section", 0, 0, 0, 0, 0, 0, 0, {0x0101, 0x0202, 0x0303, 0x0404}},
        {"table 0x42 only", 0x42, 0xff, 0, 0, 0, 0, 0, {0x0101, 0x0303, 0x0404}},
        {"table 0x42, id high byte 3", 0x42, 0xff, 0, 0x03, 0xff, 0, 0, {0x0303}},
        {"table 0x42, id high byte not 1", 0x42, 0xff, 0, 0x01, 0xff, 0xff, 0, {0x0303, 0x0404}},
        {"with the CRC checked", 0x42, 0xff, 0, 0, 0, 0, DMX_CHECK_CRC, {0x0101, 0x0303}},
        {"one shot", 0x46, 0xff, 0, 0, 0, 0, DMX_ONESHOT, {0x0202}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orv7::host::Demux demux;
        std::shared_ptr<OpenFile> f;
        ASSERT_EQ(demux.open_demux(O_RDWR, &f), 0);
        dmx_sct_filter_params p{};
        p.pid = 0x11;
        p.filter.filter[0] = c.filter0;
        p.filter.mask[0] = c.mask0;
        p.filter.mode[0] = c.mode0;
        p.filter.filter[1] = c.filter1;
        p.filter.mask[1] = c.mask1;
        p.filter.mode[1] = c.mode1;
        p.flags = static_cast<std::uint16_t>(c.flags | DMX_IMMEDIATE_START);
        ASSERT_EQ(call(*f, DMX_SET_FILTER, &p), 0);
        SectionStream st{0x11};
        SectionStream other{0x12};
        other.add(section(0x42, 0x0909, 0, 10));
        st.add(section(0x42, 0x0101, 1, 400));  // three packets
        st.add(section(0x46, 0x0202, 1, 10));
        st.add(section(0x42, 0x0303, 1, 10));
        auto bad = section(0x42, 0x0404, 1, 10);
        st.add(bad, false);  // a CRC that does not match: the payload's last four bytes
        st.bytes[st.bytes.size() - 188 + 4 + 1 + 3 + 5] ^= 0x01;
        demux.packets(other.bytes);
        demux.packets(st.bytes);
        std::vector<std::uint16_t> ids;
        char buf[4096];
        for (;;) {
            const ssize_t n = f->read(buf, sizeof buf, true);
            if (n <= 0)
                break;
            ASSERT_EQ(static_cast<std::size_t>(n), 3u + (((buf[1] & 0x0f) << 8) | static_cast<std::uint8_t>(buf[2])));
            ids.push_back(static_cast<std::uint16_t>((static_cast<std::uint8_t>(buf[3]) << 8) |
                                                     static_cast<std::uint8_t>(buf[4])));
        }
        EXPECT_EQ(ids, c.expected);
    }
}

// A packet lost inside a section drops that section: the next starts clean.
TEST_F(DeviceNodes, AContinuityErrorDropsTheSectionBeingCut)
{
    orv7::host::Demux demux;
    std::shared_ptr<OpenFile> f;
    ASSERT_EQ(demux.open_demux(O_RDWR, &f), 0);
    dmx_sct_filter_params p{};
    p.pid = 0x10;
    p.flags = DMX_IMMEDIATE_START | DMX_CHECK_CRC;
    p.timeout = 1000;
    ASSERT_EQ(call(*f, DMX_SET_FILTER, &p), 0);
    SectionStream st{0x10};
    st.add(section(0x40, 0x0101, 0, 400));
    st.add(section(0x40, 0x0202, 0, 10));
    st.bytes.erase(st.bytes.begin() + 188, st.bytes.begin() + 2 * 188);  // the first section's second packet
    demux.packets(st.bytes);
    char buf[4096];
    ASSERT_EQ(f->read(buf, sizeof buf, false), 3 + 5 + 10 + 4);
    EXPECT_EQ(buf[4], 0x02);
    // the section came in time: no timeout follows
    orv7::kernel::clock().sleep_for(2s);
    EXPECT_EQ(f->read(buf, sizeof buf, true), -EWOULDBLOCK);
}

}  // namespace
