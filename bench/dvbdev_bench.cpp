// What the device mechanism costs a program: the round trip of an ioctl through the preload library and
// the device server (FE_GET_INFO, which touches no bus), FE_READ_STATUS against the bus transfers it
// causes, and a synthetic transport stream through the demux to a program's read() of dvr0.
//
// The server side (this process) runs the default dish's first frontend on the real clock; the client
// side is this program again, started under the frontends as any program is, which measures and prints.
//   orv7_dvbdev_bench [--seconds S]
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/bus/sim_board.h"
#include "host/dvbdev/device_tree.h"
#include "host/dvbdev/launcher.h"
#include "kernel/clock.h"
#include "tools/orv7/session.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Packets of a counter pattern at a fixed rate, in bursts of about a millisecond's worth.
class PacedSource : public orv7::host::TsSource {
public:
    explicit PacedSource(double mbit_s) : mbit_s_(mbit_s) {}
    ~PacedSource() override { stop(); }
    void start(orv7::host::TsSink& sink) override
    {
        stop_ = false;
        thread_ = std::thread([this, &sink] { run(sink); });
    }
    void stop() override
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    void run(orv7::host::TsSink& sink)
    {
        const double packets_per_s = mbit_s_ * 1e6 / (188 * 8);
        std::vector<std::uint8_t> burst(188 * 64);
        for (std::size_t i = 0; i < burst.size(); i += 188) {
            burst[i] = 0x47;
            burst[i + 1] = 0x01;
            burst[i + 3] = 0x10;
        }
        const auto start = Clock::now();
        double sent = 0;
        while (!stop_) {
            const double due = seconds_since(start) * packets_per_s;
            while (sent + 64 <= due) {
                sink.packets(burst);
                sent += 64;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    double mbit_s_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Astra 28.2E 11719.5 H, DVB-S2 29.5 MSym/s, on switch input 0 of the default dish: 18 V, the
// committed-switch command, the high band's tone, and the IF of its 10600 MHz oscillator.
constexpr dvb_diseqc_master_cmd k_switch_input_0_high_h = {{0xe0, 0x10, 0x38, 0xf3}, 4};
constexpr std::uint32_t k_if_khz = 1119500;
constexpr std::uint32_t k_symbol_rate = 29500000;

bool client_tune(int fe)
{
    ::ioctl(fe, FE_SET_TONE, SEC_TONE_OFF);
    ::ioctl(fe, FE_SET_VOLTAGE, SEC_VOLTAGE_18);
    ::usleep(15000);
    ::ioctl(fe, FE_DISEQC_SEND_MASTER_CMD, &k_switch_input_0_high_h);
    ::usleep(15000);
    ::ioctl(fe, FE_SET_TONE, SEC_TONE_ON);
    dtv_property p[4] = {};
    p[0].cmd = DTV_DELIVERY_SYSTEM;
    p[0].u.data = SYS_DVBS2;
    p[1].cmd = DTV_FREQUENCY;
    p[1].u.data = k_if_khz;
    p[2].cmd = DTV_SYMBOL_RATE;
    p[2].u.data = k_symbol_rate;
    p[3].cmd = DTV_TUNE;
    dtv_properties ps{4, p};
    ::ioctl(fe, FE_SET_PROPERTY, &ps);
    for (int i = 0; i < 100; ++i) {
        dvb_frontend_event e{};
        if (::ioctl(fe, FE_GET_EVENT, &e) == 0 && (e.status & FE_HAS_LOCK))
            return true;
    }
    return false;
}

int client(double seconds)
{
    const int fe = ::open("/dev/dvb/adapter0/frontend0", O_RDWR);
    if (fe < 0) {
        std::perror("open frontend0");
        return 1;
    }
    if (!client_tune(fe)) {
        std::fprintf(stderr, "no lock\n");
        return 1;
    }
    dvb_frontend_info info{};
    constexpr int k_calls = 5000;
    auto t = Clock::now();
    for (int i = 0; i < k_calls; ++i)
        ::ioctl(fe, FE_GET_INFO, &info);
    std::printf("FE_GET_INFO round trip: %.1f us (%d calls)\n", seconds_since(t) * 1e6 / k_calls, k_calls);
    int n = 0;
    fe_status_t s{};
    t = Clock::now();
    while (seconds_since(t) < seconds) {
        ::ioctl(fe, FE_READ_STATUS, &s);
        ++n;
    }
    std::printf("FE_READ_STATUS (locked): %.0f calls/s, %.1f us each\n", n / seconds_since(t),
                seconds_since(t) * 1e6 / n);

    const int dmx = ::open("/dev/dvb/adapter0/demux0", O_RDWR);
    const int dvr = ::open("/dev/dvb/adapter0/dvr0", O_RDONLY);
    ::ioctl(dvr, DMX_SET_BUFFER_SIZE, 4 << 20);
    dmx_pes_filter_params pes{0x2000, DMX_IN_FRONTEND, DMX_OUT_TS_TAP, DMX_PES_OTHER, DMX_IMMEDIATE_START};
    if (::ioctl(dmx, DMX_SET_PES_FILTER, &pes) != 0) {
        std::perror("DMX_SET_PES_FILTER");
        return 1;
    }
    std::vector<char> buf(188 * 348);  // about 64 KiB a read, as recording programs read
    long long bytes = 0;
    int overflows = 0;
    t = Clock::now();
    while (seconds_since(t) < seconds) {
        const ssize_t r = ::read(dvr, buf.data(), buf.size());
        if (r > 0)
            bytes += r;
        else if (r < 0 && errno == EOVERFLOW)
            ++overflows;
    }
    const double took = seconds_since(t);
    std::printf("dvr0 read: %.1f Mbit/s delivered, %d overflows (64 KiB reads, 4 MiB buffer)\n", bytes * 8 / took / 1e6,
                overflows);
    ::close(dvr);
    ::close(dmx);
    ::close(fe);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 2.0;
    double rate = 100;
    bool is_client = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--client") == 0)
            is_client = true;
    }
    if (is_client)
        return client(seconds);

    orv7::host::block_launcher_signals();
    orv7::kernel::ScopedClock real(std::make_shared<orv7::kernel::RealClock>());
    std::atomic<long long> transfers{0};
    orv7::host::SimBoardOptions options;
    options.trace = [&](const std::string&) { ++transfers; };
    orv7::host::SimBoard board(orv7::tool::default_sky(1), options);
    orv7::host::Frontend& fe = board.frontend();

    // The bus side of one FE_READ_STATUS while locked, in process: its transfers and their wire time.
    fe.open();
    fe.set_tone(SEC_TONE_OFF);
    fe.set_voltage(SEC_VOLTAGE_18);
    fe.diseqc_send_master_cmd(k_switch_input_0_high_h);
    fe.set_tone(SEC_TONE_ON);
    std::vector<dtv_property> request = {
        orv7::host::property(DTV_DELIVERY_SYSTEM, SYS_DVBS2), orv7::host::property(DTV_FREQUENCY, k_if_khz),
        orv7::host::property(DTV_SYMBOL_RATE, k_symbol_rate), orv7::host::property(DTV_TUNE)};
    fe.set_properties(request);
    dvb_frontend_event e{};
    while (fe.get_event(&e, std::chrono::milliseconds(3000)) == 0 && !(e.status & FE_HAS_LOCK)) {
    }
    fe_status s{};
    fe.read_status(&s);
    const long long before = transfers.load();
    auto t = Clock::now();
    constexpr int k_reads = 200;
    for (int i = 0; i < k_reads; ++i)
        fe.read_status(&s);
    std::printf("FE_READ_STATUS in process (locked: %s): %.1f I2C transfers, %.0f us each (wire time at 400 kHz)\n",
                (s & FE_HAS_LOCK) ? "yes" : "no", static_cast<double>(transfers.load() - before) / k_reads,
                seconds_since(t) * 1e6 / k_reads);
    fe.close();

    const std::string self = std::filesystem::canonical("/proc/self/exe");
    const std::string preload =
        (std::filesystem::path(self).parent_path() / "../tools/liborv7_dvb_preload.so").lexically_normal();
    for (const double mbit : {rate, 4 * rate}) {
        std::printf("-- stream at %.0f Mbit/s\n", mbit);
        std::fflush(stdout);
        PacedSource source(mbit);
        orv7::host::DeviceTree tree;
        tree.add_adapter(0, fe, {}, &source);
        orv7::host::LaunchOptions launch;
        launch.preload_library = preload;
        launch.argv = {self, "--client", "--seconds", std::to_string(seconds)};
        if (orv7::host::launch(tree, launch) != 0)
            return 1;
    }
    return 0;
}
