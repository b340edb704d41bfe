// A scan on several boards is determined by its seed and options alone: their threads take turns in
// virtual time by a fixed rule, so two runs make the same bus transfers in the same interleaving, at
// the same times, and report the same table, however many frontends share the work.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/tuner_slots.h"
#include "tools/orv7/commands.h"
#include "tools/orv7/session.h"

namespace orv7::tool {
namespace {

struct Case {
    const char* name;
    unsigned devices;
    const char* band;
    const char* freq_min;
    const char* freq_max;
};

// Narrow RF windows keep each run short: two quarters (both polarisations of the low band) on two
// boards, and four (both bands about 11700 MHz) on four.
const Case k_cases[] = {
    {"TwoBoards", 2, "low", "10700", "10900"},
    {"FourBoards", 4, "both", "11600", "11800"},
};

class ScanDeterminism : public ::testing::TestWithParam<Case> {};

struct ScanRun {
    int status = -1;
    std::string table;
    std::string trace;
};

ScanRun run(const Case& c, const std::string& trace_file)
{
    GlobalOptions global;
    global.trace_file = trace_file;
    ScanOptions o;
    o.lnb = "EXTENDED";
    o.satellites = "0";
    o.band = c.band;
    o.freq_min = c.freq_min;
    o.freq_max = c.freq_max;
    o.devices = c.devices;
    o.quiet = true;
    ScanRun r;
    test::clear_tuner_slots();  // each run starts as a fresh process does
    testing::internal::CaptureStdout();
    r.status = run_scan(global, o);
    r.table = testing::internal::GetCapturedStdout();
    std::ifstream in(trace_file);
    std::ostringstream text;
    text << in.rdbuf();
    r.trace = text.str();
    return r;
}

TEST_P(ScanDeterminism, TwoRunsMakeTheSameTransfersAndTheSameTable)
{
    const Case& c = GetParam();
    test::TempDir dir;
    const ScanRun first = run(c, (dir.path() / "first.trace").string());
    const ScanRun second = run(c, (dir.path() / "second.trace").string());
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(second.status, 0);
    EXPECT_NE(first.table.find(std::to_string(c.devices) + " quarters scanned"), std::string::npos) << first.table;
    EXPECT_EQ(first.table, second.table);
    ASSERT_FALSE(first.trace.empty());
    if (first.trace != second.trace) {
        // The first line that differs, with its number, rather than two traces of thousands of lines.
        std::istringstream a(first.trace), b(second.trace);
        std::string la, lb;
        int line = 0;
        while (std::getline(a, la) && std::getline(b, lb) && la == lb)
            ++line;
        ADD_FAILURE() << "the traces differ from line " << line + 1 << ": `" << la << "` then `" << lb << "`";
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, ScanDeterminism, ::testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace orv7::tool
