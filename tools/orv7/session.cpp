/*
 * Sets up and tears down one run of the tool in a fixed order. The constructor installs the clock
 * and joins it as a participant, then sets the driver's debug parameter. It then either loads a
 * simulated sky or prepares the one real-bus board, installs any replacement microcode, and builds
 * the boards, attaching or opening each frontend inside the board's clock domain. The destructor
 * releases these in reverse dependency order. Free helpers build the default sky, load a --sky
 * file, choose the LNB type matching the dish, open the --bus backend and read and size-check the
 * --firmware image.
 */
#include "tools/orv7/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "chip/vx_fe_qz7000.h"
#include "host/bus/i2c_dev_bus.h"
#include "kernel/delay.h"
#include "kernel/moduleparam.h"
#include "sim/defaults.h"
#include "sim/scan_table.h"
#include "sim/scene.h"
#include "tools/orv7/options.h"

namespace orv7::tool {

std::shared_ptr<sim::Sky> default_sky(std::uint64_t seed)
{
    auto sky = std::make_shared<sim::Sky>();
    sky->seed = seed;
    sky->cable_control = sim::CableControl::equipment;  // what the tool's equipment commands select
    // Push order fixes the switch input numbers: Astra is port 0, Hotbird port 1.
    for (auto [table, name] : {std::pair{"Astra-28.2E", "Astra 28.2E"}, std::pair{"Hotbird-13.0E", "Hotbird 13.0E"}}) {
        sky->satellites.push_back({name, sim::read_scan_table(sim::scan_table_path(table), seed, name)});
        sky->switch_ports.push_back(name);
    }
    return sky;
}

namespace {

// The simulated dish's LNB with the oscillators of a catalogue type; one oscillator serves both bands.
sim::Lnb dish_lnb(const host::LnbType& type)
{
    // front and back are the same band for a one-band type, so lo_low_mhz and lo_high_mhz are then
    // equal.
    const host::LnbBand& low = type.bands.front();
    const host::LnbBand& high = type.bands.back();
    sim::Lnb lnb;
    lnb.lo_low_mhz = low.lo_khz / 1000.0;
    lnb.lo_high_mhz = high.lo_khz / 1000.0;
    // With two bands, the switch point is where the high band starts. With one band, it is the
    // band's top, so the whole range stays low band.
    lnb.switch_mhz = (type.bands.size() > 1 ? high.min_khz : low.max_khz) / 1000.0;
    return lnb;
}

}  // namespace

std::string lnb_of_the_dish(const GlobalOptions& options)
{
    constexpr const char* k_default = "UNIVERSAL";
    // A replay runs what was recorded, on the simulated dish unless the recording says otherwise.
    const bool real_bus = !options.bus.empty() && !options.bus.starts_with(k_replay_prefix);
    // A replay bus counts as simulated here and falls through to the sky check.
    if (real_bus || (!options.sky_file.empty() && !options.sky_file.ends_with(".json")))
        return k_default;
    const std::shared_ptr<sim::Sky> sky =
        options.sky_file.empty() ? default_sky(options.seed) : load_sky(options.sky_file, options.seed);
    // The LOs are compared as whole kHz. For example, 9750.0 MHz becomes 9750000.
    const auto lo_low = static_cast<std::uint32_t>(std::lround(sky->lnb.lo_low_mhz * 1000));
    const auto lo_high = static_cast<std::uint32_t>(std::lround(sky->lnb.lo_high_mhz * 1000));
    const host::LnbType* best = nullptr;
    std::uint64_t best_khz = 0;
    for (const host::LnbType& t : host::lnb_types()) {
        // A type must match both oscillators, so a one-band type matches only a dish whose two LOs
        // are equal.
        if (t.bands.empty() || t.bands.front().lo_khz != lo_low || t.bands.back().lo_khz != lo_high)
            continue;
        // The covered span runs from the lowest band minimum to the highest band maximum. The
        // widest type wins, and with the strict > a tie keeps the earlier type in the catalogue.
        std::uint32_t low = t.bands.front().min_khz, high = t.bands.front().max_khz;
        for (const host::LnbBand& b : t.bands) {
            low = std::min(low, b.min_khz);
            high = std::max(high, b.max_khz);
        }
        if (best == nullptr || high - low > best_khz) {
            best = &t;
            best_khz = high - low;
        }
    }
    return best != nullptr ? best->name : k_default;
}

std::shared_ptr<sim::Sky> load_sky(const std::string& file, std::uint64_t seed, const host::LnbType* lnb)
{
    try {
        // A scene keeps its own LNB and cable control, so the lnb argument is ignored for .json
        // files.
        if (file.ends_with(".json")) {
            auto sky = std::make_shared<sim::Sky>(sim::load_scene(file));
            return sky;
        }
        auto sky = std::make_shared<sim::Sky>(
            sim::sky_from_scan_table(file, seed, std::filesystem::path(file).filename().string()));
        // On a dvbv5-file sky the tool's equipment commands decide what is on the cable.
        sky->cable_control = sim::CableControl::equipment;
        if (lnb != nullptr)
            sky->lnb = dish_lnb(*lnb);
        return sky;
    } catch (const sim::SkyError& e) {
        // Errors are reworded for the file kind so that the message names what --sky expected.
        if (file.ends_with(".json"))
            throw UsageError(std::string("--sky: ") + e.what());
        throw UsageError("--sky '" + file +
                         "' is no dvbv5 channel or scan file (a scene file ends in .json): " + e.what());
    }
}

std::unique_ptr<kernel::I2cBus> bus_backend(const GlobalOptions& options)
{
    // Any value not starting with the replay prefix is opened as an i2c-dev device path.
    if (!options.bus.starts_with(k_replay_prefix))
        return std::make_unique<host::I2cDevBus>(options.bus);
    if (!options.replay)
        throw UsageError("--bus " + options.bus + ": the recorded trace was not read");
    // The bus clock is passed in Hz: the default 400 kHz becomes 400000.
    return std::make_unique<host::ReplayBus>(options.replay, options.bus_khz * 1000);
}

std::shared_ptr<host::Replay> load_replay(const std::string& bus)
{
    try {
        // Strips the prefix, so "replay:run.trace" reads run.trace.
        return host::Replay::from_file(bus.substr(k_replay_prefix.size()));
    } catch (const host::TraceError& e) {
        throw UsageError(std::string("--bus: ") + e.what());
    }
}

std::vector<std::uint8_t> read_microcode(const std::string& file)
{
    const std::string exactly =
        "a QZ7000 microcode image is exactly " + std::to_string(VX_FE_QZ7K_MICROCODE_SIZE) + " bytes";
    std::error_code error;
    // The error_code overload does not throw. A failed stat just counts as not a directory and
    // leaves the open below to report it.
    if (std::filesystem::is_directory(file, error))
        throw UsageError("--firmware: '" + file + "' is a directory; " + exactly);
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw UsageError("--firmware: cannot read '" + file + "'");
    // One byte more than an image tells a larger file: a device without end (/dev/zero) is not read on.
    std::vector<std::uint8_t> image(VX_FE_QZ7K_MICROCODE_SIZE + 1);
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // A short file sets eof and fail but not bad, so it goes on to the size checks below.
    if (in.bad())
        throw UsageError("--firmware: cannot read '" + file + "'");
    image.resize(static_cast<std::size_t>(in.gcount()));
    // Only the first size + 1 bytes were read, so the real size comes from file_size. If that
    // fails, as for a device, the message says only "more than".
    if (image.size() > VX_FE_QZ7K_MICROCODE_SIZE) {
        const std::uintmax_t size = std::filesystem::file_size(file, error);
        throw UsageError("--firmware: '" + file + "' " +
                         (error ? "gives more than " + std::to_string(VX_FE_QZ7K_MICROCODE_SIZE) + " bytes"
                                : "is " + std::to_string(size) + " bytes") +
                         "; " + exactly);
    }
    if (image.size() != VX_FE_QZ7K_MICROCODE_SIZE)
        throw UsageError("--firmware: '" + file + "' is " + std::to_string(image.size()) + " bytes; " + exactly);
    return image;
}

// The vector's buffer is moved into image_, and the pointer handed over stays valid for this
// object's lifetime.
MicrocodeInUse::MicrocodeInUse(std::vector<std::uint8_t> image) : image_(std::move(image))
{
    vx_fe_dmd_qz7k_set_microcode(image_.data());
}

// Passing null puts the embedded image back in place for later initialisations.
MicrocodeInUse::~MicrocodeInUse() { vx_fe_dmd_qz7k_set_microcode(nullptr); }

Session::Session(const GlobalOptions& options, const host::LnbType* lnb, SessionBoards boards)
{
    // The clock must exist first, because the participant and the boards' threads use
    // kernel::clock().
    if (options.real_time)
        clock_.emplace(std::make_shared<kernel::RealClock>());
    else
        clock_.emplace(std::make_shared<kernel::VirtualClock>());
    participant_.emplace(kernel::clock());
    // Set before any board exists, so every attach sees it.
    kernel::set_param("debug", options.debug ? 1 : 0);

    const bool real_bus = !options.bus.empty();
    // A replay also counts as a real bus here, so it gets no sky and needs --devices 1.
    if (real_bus && boards.count != 1)
        throw UsageError("--bus " + options.bus + " carries one frontend: give --devices 1");
    if (!real_bus)
        sky_ = options.sky_file.empty() ? default_sky(options.seed) : load_sky(options.sky_file, options.seed, lnb);
    // Installed before the boards are built, so their attach downloads this image.
    if (!options.firmware.empty())
        microcode_.emplace(read_microcode(options.firmware));

    host::SimBoardOptions board;
    board.bus_hz = options.bus_khz * 1000;
    if (!options.trace_file.empty()) {
        // A trace from the caller is reused; otherwise the session opens trace_file itself. The
        // lambda holds a shared_ptr, so the trace lives as long as any board's callback.
        trace_ = options.trace ? options.trace : std::make_shared<TraceOutput>(options.trace_file);
        board.trace = [trace = trace_](const std::string& line) { trace->write(line); };
    }
    if (real_bus) {
        boards_.push_back(std::make_unique<host::Board>(bus_backend(options), board));
        // Warns only when a real chip will be attached with neither --firmware nor a replay.
        if (boards.attach && !microcode_ && !options.replay)
            std::fprintf(stderr,
                         "orv7: warning: the embedded microcode image is this project's placeholder, which a real "
                         "QZ7000 will not run (it attaches but never locks); give the chip's image with "
                         "--firmware FILE\n");
    }
    for (int i = 0; i < boards.count && !real_bus; ++i) {
        board.index = i;
        // For example, seed 1 with three boards gives chips the seeds 1, 2 and 3.
        board.chip.seed = options.seed + static_cast<std::uint64_t>(i);  // each chip its own noise
        auto b = std::make_unique<host::SimBoard>(sky_, board);
        // A non-owning pointer: the board in boards_ owns the chip, and index i matches board i.
        sim_chips_.push_back(&b->chip());
        boards_.push_back(std::move(b));
    }
    for (auto& b : boards_) {
        if (!boards.attach)
            continue;
        // Scoped to this iteration, so each board's threads start in that board's clock domain.
        const kernel::Clock::Domain domain(b->clock_domain());  // for its kthreads
        // Without open, frontend() is still called inside the domain. Both results are ignored
        // here.
        if (boards.open)
            b->frontend().open();
        else
            b->frontend();
    }
}

// The boards go before the clock they wait on.
Session::~Session()
{
    boards_.clear();
    // The microcode goes only after the boards that downloaded it, then the participant before the
    // clock it joined.
    microcode_.reset();
    participant_.reset();
    clock_.reset();
}

void Session::sleep_ms(unsigned ms) { msleep(ms); }

unsigned Session::switch_inputs() const
{
    // The default sky gives 2 inputs; without a sky, as on a real bus, this is k_switch_inputs.
    return sky_ ? static_cast<unsigned>(sky_->switch_ports.size()) : k_switch_inputs;
}

}  // namespace orv7::tool
