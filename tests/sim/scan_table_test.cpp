// Real satellites from dtv-scan-tables, read with libdvbv5, completed with seeded defaults.
#include "sim/scan_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/defaults.h"
#include "sim/physics.h"

namespace orv7::sim {
namespace {

// This counts entries as lines whose first character is '[', which are section headers, and the
// empty check skips blank lines. A file with three "[CHANNEL]" lines gives 3.
std::size_t entries_in(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::size_t n = 0;
    while (std::getline(in, line))
        n += !line.empty() && line[0] == '[';
    return n;
}

TEST(ScanTable, EveryEntryOfARealSatelliteBecomesATransponder)
{
    for (const char* name : {"Astra-19.2E", "Hotbird-13.0E", "Astra-28.2E"}) {
        SCOPED_TRACE(name);
        const auto file = scan_table_path(name);
        // This reads with seed 1. read_scan_table must return exactly one transponder per section,
        // and each must be a system, modulation and code-rate combination that exists.
        const auto tps = read_scan_table(file, 1, name);
        EXPECT_EQ(tps.size(), entries_in(file));
        for (const Transponder& tp : tps) {
            EXPECT_TRUE(is_valid(tp.system, tp.modulation, tp.code_rate));
            // Frequencies are in kHz, so every entry must lie between 10.7 and 12.75 GHz, the
            // satellite Ku range.
            EXPECT_GE(tp.frequency_khz, 10700000u);
            EXPECT_LE(tp.frequency_khz, 12750000u);
        }
    }
}

TEST(ScanTable, StatedValuesAreKeptAndMissingOnesSeeded)
{
    // Hot Bird's list starts with 10719 V, DVB-S 3/4 at 27.5 MSym/s; C/N, level and the rest are drawn.
    const auto one = read_scan_table(scan_table_path("Hotbird-13.0E"), 7, "Hot Bird");
    // Reading the same file twice with seed 7 must give the same drawn values, and seed 8 must
    // change at least one C/N.
    const auto two = read_scan_table(scan_table_path("Hotbird-13.0E"), 7, "Hot Bird");
    const auto other = read_scan_table(scan_table_path("Hotbird-13.0E"), 8, "Hot Bird");
    // front() assumes the table is not empty. Its first entry is the 10719 V transponder described
    // above.
    const Transponder& t = one.front();
    EXPECT_EQ(t.frequency_khz, 10719000u);
    EXPECT_EQ(t.polarisation, Polarisation::vertical);
    EXPECT_EQ(t.system, DeliverySystem::dvbs);
    EXPECT_EQ(t.modulation, Modulation::qpsk);
    EXPECT_EQ(t.code_rate, CodeRate::r3_4);
    // The symbol rate is in symbols per second, so 27.5 MSym/s is 27500000.
    EXPECT_EQ(t.symbol_rate, 27500000u);
    EXPECT_EQ(t.rolloff, Rolloff::r35);
    bool any_difference = false;
    // other is read from the same file, so it has as many entries as one, which the shared index
    // relies on.
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].cn_db, two[i].cn_db);
        EXPECT_EQ(one[i].rolloff, two[i].rolloff);
        any_difference = any_difference || one[i].cn_db != other[i].cn_db;
    }
    EXPECT_TRUE(any_difference);
}

TEST(ScanTable, BadFilesAreRefusedWithFileEntryAndProblem)
{
    // Every case writes the same file name into one temporary directory, which is removed after
    // the loop.
    const auto dir = std::filesystem::temp_directory_path() / "orv7-scan-table-test";
    std::filesystem::create_directories(dir);
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> expect;
    };
    const Case cases[] = {
        {"cable system",
         "[CHANNEL]\n\tDELIVERY_SYSTEM = DVBS\n\tFREQUENCY = 11362000\n\tPOLARIZATION = HORIZONTAL\n\tSYMBOL_RATE = "
         "22000000\n\n[CHANNEL]\n\tDELIVERY_SYSTEM = DVBC/ANNEX_A\n\tFREQUENCY = 346000000\n\tSYMBOL_RATE = "
         "6900000\n",
         {"entry 2 (FREQUENCY 346000000)", "not a satellite system"}},
        {"no symbol rate",
         "[CHANNEL]\n\tDELIVERY_SYSTEM = DVBS\n\tFREQUENCY = 11362000\n\tPOLARIZATION = VERTICAL\n",
         {"entry 1", "SYMBOL_RATE is missing"}},
        {"impossible pair",
         "[CHANNEL]\n\tDELIVERY_SYSTEM = DVBS\n\tFREQUENCY = 11362000\n\tPOLARIZATION = VERTICAL\n\tSYMBOL_RATE = "
         "27500000\n\tMODULATION = PSK/8\n",
         {"entry 1", "does not exist in DVB-S"}},
        {"empty", "# nothing here\n", {""}},
        // libdvbv5 would format this into a buffer it overruns.
        {"overlong name",
         "[CHANNEL]\n\tDELIVERY_SYSTEM = DVBS\n\tFREQUENCY = 11362000\n\tPOLARIZATION = "
         "HORIZONTALHORIZONTALHORIZONTALHORIZONTALHORIZONTALHORIZONTALHORIZONTALHORIZONTAL\n\tSYMBOL_RATE = 22000000\n",
         {"line 4 (POLARIZATION = ...)", "longer than any dvbv5 name"}},
        {"name followed by carriage returns",
         "[CHANNEL]\n\tDELIVERY_SYSTEM = DVBS2" + std::string(45, '\r') + "\n",
         {"line 2 (DELIVERY_SYSTEM = ...)", "longer than any dvbv5 name"}},
        {"long number for a name",
         "[CHANNEL]\n\tDELIVERY_SYSTEM = " + std::string(70, '7') + " 30000000\n",
         {"line 2 (DELIVERY_SYSTEM = ...)", "longer than any dvbv5 name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = dir / "table.conf";
        // The unnamed ofstream is closed at the end of this statement, so the text is flushed
        // before read_scan_table opens the file.
        std::ofstream(file) << c.text;
        try {
            // Only SkyError is caught. Any other exception escapes and fails the test, and a
            // return without a throw is recorded as "accepted".
            read_scan_table(file, 1, "Sat");
            ADD_FAILURE() << "accepted";
        } catch (const SkyError& e) {
            const std::string msg = e.what();
            // rfind at position 0 matches only at the start, so the message must begin with the
            // file's path.
            EXPECT_EQ(msg.rfind(file.string(), 0), 0u) << msg;
            // Every listed fragment must appear somewhere in the message, for example the entry
            // number with its FREQUENCY, and then the problem.
            for (const std::string& part : c.expect)
                EXPECT_NE(msg.find(part), std::string::npos) << "\"" << part << "\" not in: " << msg;
        }
    }
    std::filesystem::remove_all(dir);
}

// A channel file's long PID lists are numbers, never reported as an unknown name: they stay readable.
TEST(ScanTable, LongListsOfNumbersAreRead)
{
    const auto file = std::filesystem::temp_directory_path() / "orv7-scan-table-pids.conf";
    // The AUDIO_PID line holds 17 numbers and is long, yet the entry must still be read as one
    // transponder, with no name-length error.
    std::ofstream(file) << "[Channel with many audio tracks]\n\tDELIVERY_SYSTEM = DVBS\n\tFREQUENCY = 11362000\n"
                           "\tPOLARIZATION = HORIZONTAL\n\tSYMBOL_RATE = 22000000\n"
                           "\tAUDIO_PID = 101 102 103 104 105 106 107 108 109 110 111 112 113 114 115 116 117\n";
    EXPECT_EQ(read_scan_table(file, 1, "Sat").size(), 1u);
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace orv7::sim
