// Golden traces: the bus traffic of the driver's main paths on the simulated chip, kept as readable
// files in tests/golden/ (one transfer a line, in i2ctransfer syntax with the virtual time, the outcome
// and the bytes read), so that any change of what the chip library sends shows up as a diff a reviewer
// can check against a board.
//
// attach.trace is the bring-up of orv7_attach (identification, microcode, sleep); every other file starts
// where it ends, on the attached frontend. For each path:
//  (a) the run on the simulator must give exactly the golden lines, times included (virtual time is
//      deterministic); the first line that differs is shown with its number;
//  (b) the same path on a frontend attached to a replay bus over attach.trace and the path's file must
//      make every recorded transfer and nothing else.
//
// When a change of the bus traffic is intended, rewrite the files and review their diff:
//   ORV7_UPDATE_GOLDEN=1 build/default/tests/orv7_e2e_tests --gtest_filter='*GoldenTrace*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapter/orv7_drv.h"
#include "host/bus/replay_bus.h"
#include "kernel/clock.h"
#include "kernel/delay.h"
#include "kernel/proc_fs.h"
#include "sim/scene.h"
#include "tests/e2e/support/e2e_test.h"
#include "tests/support/tuner_slots.h"

#ifndef ORV7_GOLDEN_DIR
#error "ORV7_GOLDEN_DIR must name tests/golden in the source tree"
#endif

namespace orv7::test {
namespace {

using namespace std::chrono_literals;

// Satellite A on input 0 of a committed switch that answers: 11244 V (DVB-S, IF 1494 MHz in the low
// band) and 11362 H (DVB-S2, IF 1612 MHz in the low band).
std::shared_ptr<sim::Sky> dish()
{
    return std::make_shared<sim::Sky>(sim::parse_scene(R"({"seed": 3, "noise_dbm_hz": -150, "switch": ["A"],
      "satellites": [{"name": "A", "transponders": [
        {"FREQUENCY": 11362000, "POLARIZATION": "HORIZONTAL", "DELIVERY_SYSTEM": "DVBS2", "SYMBOL_RATE": 22000000,
         "MODULATION": "PSK/8", "INNER_FEC": "2/3", "CN_DB": 12, "LEVEL_DBM": -45},
        {"FREQUENCY": 11244000, "POLARIZATION": "VERTICAL", "DELIVERY_SYSTEM": "DVBS", "SYMBOL_RATE": 27500000,
         "INNER_FEC": "3/4", "CN_DB": 10, "LEVEL_DBM": -45}]}]})",
                                                       "golden dish"));
}

// Two carriers on the cable itself, for a blind scan of a narrow range around the first.
std::shared_ptr<sim::Sky> cable()
{
    return direct_if_sky({
        transponder(1100000, sim::DeliverySystem::dvbs2, 22000000, sim::Modulation::qpsk, sim::CodeRate::r2_3, 10),
        transponder(1300000, sim::DeliverySystem::dvbs, 27500000, sim::Modulation::qpsk, sim::CodeRate::r3_4, 10),
    });
}

// Tunes as a DVB application does, waits for the lock and reads the quality once, then closes.
void tune(host::Frontend& f, fe_sec_voltage voltage, std::uint32_t if_khz, std::uint32_t symbol_rate,
          fe_delivery_system system)
{
    ASSERT_EQ(f.open(), 0);
    ASSERT_EQ(f.set_voltage(voltage), 0);
    ASSERT_EQ(f.set_tone(SEC_TONE_OFF), 0);
    ASSERT_GE(tune_and_wait(f, if_khz, symbol_rate, system), 0);
    std::vector<dtv_property> stats = {host::property(DTV_STAT_CNR), host::property(DTV_STAT_SIGNAL_STRENGTH)};
    ASSERT_EQ(f.get_properties(stats), 0);
    EXPECT_EQ(stats[0].u.st.len, 2);
    f.close();
}

void tune_dvbs(host::Frontend& f) { tune(f, SEC_VOLTAGE_13, 1494000, 27500000, SYS_DVBS); }
void tune_dvbs2(host::Frontend& f) { tune(f, SEC_VOLTAGE_18, 1612000, 22000000, SYS_DVBS2); }

// A committed-switch command to input 0 that asks for a reply (framing 0xE2), and the switch's reply.
void diseqc(host::Frontend& f)
{
    ASSERT_EQ(f.open(), 0);
    ASSERT_EQ(f.set_voltage(SEC_VOLTAGE_13), 0);
    ASSERT_EQ(f.set_tone(SEC_TONE_OFF), 0);
    msleep(15);  // quiet time before the message
    dvb_diseqc_master_cmd cmd{{0xe2, 0x10, 0x38, 0xf0}, 4};
    ASSERT_EQ(f.diseqc_send_master_cmd(cmd), 0);
    dvb_diseqc_slave_reply reply{};
    reply.msg_len = 4;
    reply.timeout = 150;
    ASSERT_EQ(f.diseqc_recv_slave_reply(&reply), 0);
    EXPECT_EQ(reply.msg_len, 1);
    EXPECT_EQ(reply.msg[0], 0xe4);  // OK
    f.close();
}

std::string read_file(const std::string& path)
{
    kernel::ProcFile f(path);
    char buf[128];
    const ssize_t n = f.read(buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The adapter's scan worker over 1050 to 1150 MHz, 2 to 45 MSym/s, through the control files.
void blind_scan(host::Frontend& f)
{
    proc_dir_entry* dir = proc_mkdir("orv7_golden_scan", nullptr);
    ASSERT_EQ(orv7_proc_init(f.raw(), dir), 0);
    const std::string text = "1 1050 1150 2 45\n";
    ASSERT_EQ(kernel::ProcFile("orv7_golden_scan/bs_ctrl").write(text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
    while (read_file("orv7_golden_scan/bs_ctrl").rfind("1 ", 0) == 0)
        msleep(500);
    EXPECT_EQ(read_file("orv7_golden_scan/bs_ctrl"), "0 1 0 \n");
    proc_remove(dir);
}

struct GoldenPath {
    const char* name;  // of the file tests/golden/<name>.trace
    const char* about;
    std::shared_ptr<sim::Sky> (*sky)();
    void (*run)(host::Frontend&);  // on the attached frontend; nothing for the attach itself
};

void PrintTo(const GoldenPath& p, std::ostream* os) { *os << p.name; }

const GoldenPath k_paths[] = {
    {"attach", "orv7_attach: identification, microcode download, the chip put to sleep", dish, nullptr},
    {"tune_dvbs", "open, 13 V, tone off, tune IF 1494 MHz DVB-S 27.5 MSym/s, lock, C/N and level, close", dish,
     tune_dvbs},
    {"tune_dvbs2", "open, 18 V, tone off, tune IF 1612 MHz DVB-S2 22 MSym/s, lock, C/N and level, close", dish,
     tune_dvbs2},
    {"diseqc", "open, 13 V, tone off, DiSEqC E2 10 38 F0 and the switch's reply E4, close", dish, diseqc},
    {"blind_scan", "the scan worker over IF 1050 to 1150 MHz, 2 to 45 MSym/s: one DVB-S2 carrier", cable, blind_scan},
};

std::string golden_path(const std::string& name)
{
    return (std::filesystem::path(ORV7_GOLDEN_DIR) / (name + ".trace")).string();
}

// The golden file's transfer lines with their line numbers (comments and blank lines left out).
std::vector<std::pair<int, std::string>> golden_lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::pair<int, std::string>> lines;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
        if (!line.empty() && line[0] != '#')
            lines.emplace_back(n, line);
    return lines;
}

void write_golden(const std::string& path, const std::string& about, const std::vector<std::string>& lines)
{
    std::ofstream out(path);
    out << "# " << about << "\n"
        << "# Recorded on the simulated QZ7000 by tests/e2e/golden_trace_test.cpp; ORV7_UPDATE_GOLDEN=1 rewrites it.\n";
    for (const std::string& l : lines)
        out << l << '\n';
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// (a): the simulator's run against the golden file.
void expect_golden(const std::string& path, const std::vector<std::string>& run)
{
    const std::vector<std::pair<int, std::string>> golden = golden_lines(path);
    ASSERT_FALSE(golden.empty()) << path << " is missing or empty: ORV7_UPDATE_GOLDEN=1 records it";
    for (std::size_t i = 0; i < golden.size() && i < run.size(); ++i)
        if (golden[i].second != run[i]) {
            ADD_FAILURE() << path << " line " << golden[i].first << " (transfer " << i + 1
                          << "):\n  golden:  " << golden[i].second << "\n  the run: " << run[i]
                          << "\nIf the change is intended, ORV7_UPDATE_GOLDEN=1 rewrites the file; review its diff.";
            return;
        }
    EXPECT_EQ(run.size(), golden.size()) << path << ": the run made " << run.size() << " transfers, the file has "
                                         << golden.size()
                                         << (run.size() > golden.size() ? "; the first extra: " + run[golden.size()]
                                                                        : "");
}

// A path on a frontend attached to a replay of the traces, from time 0 as a fresh process: what went
// wrong, if anything.
std::optional<std::string> replayed(std::vector<host::Replay::Part> parts, void (*run)(host::Frontend&))
{
    clear_tuner_slots();
    kernel::ScopedClock clock(std::make_shared<kernel::VirtualClock>());
    kernel::Clock::Participant me(clock.get());
    auto replay = std::make_shared<host::Replay>(std::move(parts));
    {
        host::ReplayBus bus(replay);
        struct dvb_frontend* fe = orv7_attach(bus.adapter());
        if (fe == nullptr)
            return "orv7_attach failed";
        host::Frontend f(fe);
        if (run != nullptr)
            run(f);
    }
    return replay->verdict();
}

class GoldenTrace : public E2eTestWithParam<GoldenPath> {};
using GoldenTraceEdited = E2eTest;

TEST_P(GoldenTrace, TheSimulatorMakesTheGoldenTransfersAndTheirReplayMatches)
{
    const GoldenPath& p = GetParam();
    const bool update = std::getenv("ORV7_UPDATE_GOLDEN") != nullptr;
    const std::string attach_file = golden_path("attach");
    const std::string path_file = golden_path(p.name);
    // Each run starts as the tool's process does, its chip the first to fill the library's tuner slots.
    clear_tuner_slots();

    // (a) On the simulator, from time 0.
    // The lines after the attach run to the board's end: the frontend's release is part of the path.
    std::vector<std::string> attach_lines, path_lines;
    {
        kernel::ScopedClock clock(std::make_shared<kernel::VirtualClock>());
        kernel::Clock::Participant me(clock.get());
        host::TraceLines trace;
        {
            host::SimBoardOptions options;
            options.trace = trace.sink();
            host::SimBoard b = board(p.sky(), options);
            host::Frontend& f = b.frontend();
            attach_lines = trace.lines();
            trace.clear();
            if (p.run != nullptr)
                p.run(f);
        }
        path_lines = trace.lines();
        ASSERT_FALSE(HasFatalFailure());
    }
    // The attach's file ends with the attach; a release without a scan sends nothing.
    const std::vector<std::string>& own = p.run == nullptr ? attach_lines : path_lines;
    if (p.run == nullptr) {
        EXPECT_EQ(path_lines, std::vector<std::string>{});
    }
    if (update) {
        write_golden(path_file, p.about, own);
    } else {
        if (p.run != nullptr)
            expect_golden(attach_file, attach_lines);  // the path starts where attach.trace ends
        expect_golden(path_file, own);
    }

    // (b) The same path on a replay of the golden files.
    std::vector<host::Replay::Part> parts = {{"attach.trace", host::read_trace_file(attach_file)}};
    if (p.run != nullptr)
        parts.push_back({std::string(p.name) + ".trace", host::read_trace_file(path_file)});
    EXPECT_EQ(replayed(std::move(parts), p.run), std::nullopt);
}

// A trace whose one written value was changed (a byte of the microcode) stops the replay at that line.
TEST_F(GoldenTraceEdited, AChangedWrittenValueIsReportedWithItsLine)
{
    std::vector<host::RecordedTransfer> attach = host::read_trace_file(golden_path("attach"));
    auto chunk = std::find_if(attach.begin(), attach.end(), [](const host::RecordedTransfer& t) {
        return t.messages.size() == 1 && t.messages[0].len == 31;  // reg 0xb0 and 30 bytes of the image
    });
    ASSERT_NE(chunk, attach.end());
    const std::string driver_did = host::format_messages(*chunk);
    chunk->messages[0].bytes[7] ^= 0x01;
    const std::string report = "attach.trace line " + std::to_string(chunk->line) + ": recorded `" +
                               host::format_messages(*chunk) + "`, the driver did `" + driver_did + "`";
    EXPECT_EQ(replayed({{"attach.trace", std::move(attach)}}, nullptr), report);
}

INSTANTIATE_TEST_SUITE_P(MainPaths, GoldenTrace, ::testing::ValuesIn(k_paths),
                         [](const ::testing::TestParamInfo<GoldenPath>& i) { return i.param.name; });

}  // namespace
}  // namespace orv7::test
