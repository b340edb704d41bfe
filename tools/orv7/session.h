// One run of the tool: the clock (virtual unless asked for real time), the sky, boards with the
// simulated chip (adapters 0, 1, ...) or the one board on a real bus, the microcode image, and the
// frontends, attached and (unless asked otherwise) opened. The options every command shares live here.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/bus/replay_bus.h"
#include "host/bus/sim_board.h"
#include "host/scan/lnb.h"
#include "kernel/clock.h"
#include "sim/sky.h"
#include "tools/orv7/output.h"

namespace orv7::tool {

struct GlobalOptions {
    std::string sky_file;    // a scene (.json) or a dvbv5 channel/scan file; empty: the default sky
    std::string trace_file;  // the bus trace in i2ctransfer syntax; empty: none
    bool debug = false;      // the driver's debug parameter
    bool real_time = false;  // the real clock instead of virtual time
    std::uint64_t seed = 1;
    unsigned bus_khz = 400;  // the simulated I2C bus clock
    std::string bus;         // a real bus, /dev/i2c-N; empty: the simulated chip
    std::string firmware;    // the microcode image to download; empty: the embedded placeholder
    // With `--bus replay:TRACE`: the recorded trace the driver is run against (made by the caller, so
    // that its verdict can be read after the session, whose release makes transfers of its own).
    std::shared_ptr<host::Replay> replay;
    // With --trace: the trace, opened by the caller so that it can close it after the session and report
    // a write that failed; none: the session opens trace_file itself.
    std::shared_ptr<TraceOutput> trace;
};

// `--bus replay:TRACE` names a recorded trace rather than a device.
inline constexpr std::string_view k_replay_prefix = "replay:";

// The DiSEqC switch inputs a command may name on a real dish, whose switch cannot be asked.
inline constexpr unsigned k_switch_inputs = 4;

// The backend of --bus: the Linux i2c-dev device it names, or the replay of a recorded trace. Throws
// UsageError for a replay without its trace, host::BusOpenError when the device cannot be used.
std::unique_ptr<kernel::I2cBus> bus_backend(const GlobalOptions& options);

// The recorded trace of `--bus replay:TRACE`; throws UsageError naming what is wrong with the file.
std::shared_ptr<host::Replay> load_replay(const std::string& bus);

// The microcode image of --firmware, exactly 8192 bytes; throws UsageError naming what was wrong.
std::vector<std::uint8_t> read_microcode(const std::string& file);

// A microcode image that every chip initialisation downloads while this lives, in place of the
// embedded one.
class MicrocodeInUse {
public:
    explicit MicrocodeInUse(std::vector<std::uint8_t> image);
    ~MicrocodeInUse();
    MicrocodeInUse(const MicrocodeInUse&) = delete;
    MicrocodeInUse& operator=(const MicrocodeInUse&) = delete;

private:
    std::vector<std::uint8_t> image_;
};

// The default sky: Astra 28.2E on switch input 0 and Hotbird 13.0E on input 1 of a DiSEqC switch,
// behind a universal LNB, their transponders from dtv-scan-tables.
std::shared_ptr<sim::Sky> default_sky(std::uint64_t seed);

// The sky of --sky: a scene file (.json), or a dvbv5 channel or scan file as one satellite behind an
// LNB of the given type (none: the universal one); the equipment commands decide what is on the cable
// unless a scene states it.
std::shared_ptr<sim::Sky> load_sky(const std::string& file, std::uint64_t seed, const host::LnbType* lnb = nullptr);

// The LNB type a command uses without --lnb: on the simulator, the catalogue's type with the dish's
// oscillators that covers the most (the default dish's 9750/10600 MHz LNB: EXTENDED, 10700 to 12750
// MHz; a replay too, as it replays a run on the simulator); UNIVERSAL, libdvbv5's default, where the
// dish cannot be known (a real bus, a dvbv5 sky file, which is put behind the type given) or no type
// has its oscillators.
std::string lnb_of_the_dish(const GlobalOptions& options);

struct SessionBoards {
    int count = 1;       // the boards on the dish, adapters 0 to count - 1, each with its own chip
    bool open = true;    // open their frontends, as a program that tunes does; else only attach them
    bool attach = true;  // attach the frontends (bring the chips up); else leave the chips as they are
};

class Session {
public:
    // Throws UsageError when the sky, the trace file or the microcode image cannot be used, or
    // host::BusOpenError when the bus cannot. `lnb` is the LNB of a dish made from a dvbv5 file (none:
    // the universal one).
    explicit Session(const GlobalOptions& options, const host::LnbType* lnb = nullptr, SessionBoards boards = {});
    ~Session();

    host::Board& board(int index = 0) { return *boards_.at(static_cast<std::size_t>(index)); }
    int board_count() const { return static_cast<int>(boards_.size()); }
    host::Frontend& frontend() { return board().frontend(); }
    // The simulated chip of a board; null on a real bus.
    sim::Qz7000* sim_chip(int index = 0)
    {
        return sim_chips_.empty() ? nullptr : sim_chips_.at(static_cast<std::size_t>(index));
    }
    // The simulated sky; null on a real bus.
    const sim::Sky* sky() const { return sky_.get(); }
    // The inputs of the dish's DiSEqC switch: the simulated sky's, or all a committed switch has.
    unsigned switch_inputs() const;
    kernel::Clock& clock() { return kernel::clock(); }
    void sleep_ms(unsigned ms);

private:
    std::optional<kernel::ScopedClock> clock_;
    std::optional<kernel::Clock::Participant> participant_;
    std::shared_ptr<TraceOutput> trace_;
    std::shared_ptr<sim::Sky> sky_;
    std::optional<MicrocodeInUse> microcode_;  // outlives the boards, whose attach downloads it
    std::vector<std::unique_ptr<host::Board>> boards_;
    std::vector<sim::Qz7000*> sim_chips_;  // the boards' simulated chips, by index
};

}  // namespace orv7::tool
