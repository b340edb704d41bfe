// The host cost of the simulator: one register access through the simulated I2C bus, and one second of
// modelled acquisition and supervision (wall time per virtual second).
#include <benchmark/benchmark.h>

#include <vector>

#include "host/bus/sim_bus.h"
#include "kernel/clock.h"
#include "kernel/delay.h"
#include "sim/microcontroller.h"

namespace {

using namespace orv7;

// Every tuner access below is preceded by a write of 0x11 to this device's register 0x03, so it
// costs one more bus transfer than a demodulator access.
constexpr std::uint16_t k_demod = 0x69;
constexpr std::uint16_t k_tuner = 0x21;

// Owns the simulated chip and the bus in front of it; a new rig has the microcode loaded and the
// 1400 MHz channel tuned, the frequency of the sky's only transponder (1400000 kHz).
class Rig {
public:
    Rig()
    {
        auto sky = std::make_shared<sim::Sky>();
        sky->direct_if = true;
        sky->if_transponders = {{"", 1400000, sim::Polarisation::vertical, sim::DeliverySystem::dvbs2, 27500000,
                                 sim::Modulation::psk8, sim::CodeRate::r2_3, sim::Rolloff::r35, true, false, 11.0,
                                 -40.0}};
        chip_ = std::make_shared<sim::Qz7000>(sky);
        // The bus holds the chip, so chip_ has to be made first.
        bus_ = std::make_unique<host::SimBus>(chip_);
        load_microcode();
        tune(1400);
    }

    // A single two-byte message (register, value); the transfer's result is ignored.
    void write(std::uint16_t addr, std::uint8_t reg, std::uint8_t value)
    {
        if (addr == k_tuner)
            write(k_demod, 0x03, 0x11);
        std::uint8_t buf[2] = {reg, value};
        struct i2c_msg m = {addr, 0, 2, buf};
        i2c_transfer(bus_->adapter(), &m, 1);
    }

    std::uint8_t read(std::uint16_t addr, std::uint8_t reg)
    {
        if (addr == k_tuner)
            write(k_demod, 0x03, 0x11);
        std::uint8_t value = 0;
        // Register index written, then one byte read, in a single two-message transfer.
        struct i2c_msg m[2] = {{addr, 0, 1, &reg}, {addr, I2C_M_RD, 1, &value}};
        i2c_transfer(bus_->adapter(), m, 2);
        return value;
    }

    // The demodulator programmed for the DVB-S2 channel at f_mhz, then released: an acquisition starts.
    void tune(std::uint32_t f_mhz)
    {
        write(k_demod, 0x08, 0x05);
        write(k_tuner, 0x10, 0xfb);
        write(k_tuner, 0x11, 0x0a);
        write(k_tuner, 0x07, 0x7d);
        // For 1400 MHz: (2800 - 1024) >> 1 = 888 = 0x378, so the two writes below carry 0x83 and
        // 0x78.
        const std::uint32_t nh = (f_mhz * 2 - 1024) >> 1;  // divider 2, 27 MHz comparison clock
        write(k_tuner, 0x36, 0x13);
        write(k_tuner, 0x27, static_cast<std::uint8_t>(0x80 | ((nh >> 8) & 0x0f)));
        write(k_tuner, 0x28, static_cast<std::uint8_t>(nh & 0xff));
        write(k_tuner, 0x40, 19);
        write(k_tuner, 0x00, 0x01);
        write(k_tuner, 0x00, 0x00);
        write(k_demod, 0xb2, 0x01);
        write(k_demod, 0x00, 0x01);
        write(k_demod, 0x61, 0xab);  // 27500 kSym/s at 96 MHz: 18773
        write(k_demod, 0x62, 0x49);
        write(k_demod, 0x5e, 0x00);
        write(k_demod, 0x5f, 0x00);
        write(k_demod, 0x00, 0x00);
        write(k_demod, 0xb2, 0x00);
    }

    sim::Qz7000& chip() { return *chip_; }

private:
    // 8188 pseudo-random bytes plus their CRC-32 make 8192 bytes, sent as 274 messages (273 of 30
    // bytes, one of 2), each led by register 0xb0, between register 0xb2 set to 1 and back to 0.
    void load_microcode()
    {
        std::vector<std::uint8_t> image(8188);
        std::uint32_t s = 0x0007000d;
        for (auto& b : image) {
            // The xorshift 13/17/5 generator: the same seed always gives the same image.
            s ^= s << 13, s ^= s >> 17, s ^= s << 5;
            b = static_cast<std::uint8_t>(s);
        }
        const std::uint32_t crc = sim::crc32_ieee(image.data(), image.size());
        // The CRC goes in low byte first.
        for (int i = 0; i < 4; ++i)
            image.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
        write(k_demod, 0xb2, 0x01);
        for (std::size_t off = 0; off < image.size(); off += 30) {
            std::vector<std::uint8_t> msg{0xb0};
            msg.insert(msg.end(), image.begin() + static_cast<long>(off),
                       image.begin() + static_cast<long>(std::min(off + 30, image.size())));
            struct i2c_msg m = {k_demod, 0, static_cast<__u16>(msg.size()), msg.data()};
            i2c_transfer(bus_->adapter(), &m, 1);
        }
        write(k_demod, 0xb2, 0x00);
    }

    std::shared_ptr<sim::Qz7000> chip_;
    std::unique_ptr<host::SimBus> bus_;
};

void BM_DemodRegisterRead(benchmark::State& state)
{
    kernel::ScopedClock clock(std::make_shared<kernel::VirtualClock>());
    Rig rig;
    // Lets 100 ms of virtual time pass after the constructor's tuning before the reads are timed.
    msleep(100);
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.read(k_demod, 0x0d));
}
BENCHMARK(BM_DemodRegisterRead);

void BM_DemodRegisterWrite(benchmark::State& state)
{
    kernel::ScopedClock clock(std::make_shared<kernel::VirtualClock>());
    Rig rig;
    std::uint8_t v = 0;
    // v wraps from 255 to 0, so consecutive writes carry different values.
    for (auto _ : state)
        rig.write(k_demod, 0x63, ++v);
}
BENCHMARK(BM_DemodRegisterWrite);

void BM_TunerGainRead(benchmark::State& state)
{
    kernel::ScopedClock clock(std::make_shared<kernel::VirtualClock>());
    Rig rig;
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.read(k_tuner, 0x96));
}
BENCHMARK(BM_TunerGainRead);

// One virtual second of the adapter's supervision of an acquisition: a new tuning, then a poll every
// 13 ms reading the lock bits, the state and ten SNR samples. The time per iteration is the wall time
// one modelled second costs.
void BM_ModelledSecondOfAcquisition(benchmark::State& state)
{
    kernel::ScopedClock clock(std::make_shared<kernel::VirtualClock>());
    Rig rig;
    std::uint64_t accesses = 0;
    for (auto _ : state) {
        rig.tune(1400);
        // 77 polls at 13 ms is 1001 ms, about one virtual second per iteration.
        for (int poll = 0; poll < 77; ++poll) {
            msleep(13);
            benchmark::DoNotOptimize(rig.read(k_demod, 0x0d));
            benchmark::DoNotOptimize(rig.read(k_demod, 0xb3));
            for (int i = 0; i < 10; ++i) {
                benchmark::DoNotOptimize(rig.read(k_demod, 0x8c));
                benchmark::DoNotOptimize(rig.read(k_demod, 0x8d));
                benchmark::DoNotOptimize(rig.read(k_demod, 0x8e));
            }
            // Two reads plus ten times three SNR reads: 32 per poll, 2464 per iteration.
            accesses += 32;
        }
    }
    // kIsRate divides the iteration count by the wall time, which gives virtual seconds per wall
    // second.
    state.counters["virtual_s_per_wall_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["accesses_per_virtual_s"] = static_cast<double>(accesses) / static_cast<double>(state.iterations());
    // Only the state after the last iteration is checked.
    if (!rig.chip().state().locked)
        state.SkipWithError("the channel did not lock");
}
BENCHMARK(BM_ModelledSecondOfAcquisition)->Unit(benchmark::kMicrosecond);

}  // namespace
