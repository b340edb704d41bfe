// The scan's outputs: the table in frequency order, the JSON keys of `tune --json` with polarisation and
// satellite, a dvbv5 channel file that libdvbv5 reads back, and a well-formed picture with one bar per
// transponder.
#include "tools/orv7/output.h"
#include "tools/orv7/scan_report.h"

#include <gtest/gtest.h>

#include <libdvbv5/dvb-file.h>
#include <libdvbv5/dvb-v5-std.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <unistd.h>

namespace orv7::tool {
namespace {

using host::Band;
using host::Polarisation;

// Builds a one-quarter plan request (one satellite, polarisation and band behind the EXTENDED LNB)
// and returns the single quarter that plan_scan gives for it; `.at(0)` throws if the plan comes
// back empty.
host::ScanQuarter quarter(unsigned sat, Polarisation pol, Band band)
{
    host::ScanPlanRequest r;
    r.lnb = host::find_lnb("EXTENDED");
    r.satellites = {sat};
    r.polarisations = {pol};
    r.bands = {band};
    return host::plan_scan(r).at(0);
}

// A reading for a find that locked when tuned again: the C/N given, signal 80 % (the "80%" the
// table rows expect) and no errors out of 1000 counted.
Reading locked(double cn)
{
    Reading r;
    r.status = static_cast<fe_status>(0x1f);
    r.cnr_db = cn;
    r.signal_pct = 80;
    r.post_errors = 0;
    r.post_total = 1000;
    return r;
}

// Three transponders on two quarters, stored out of frequency order; one did not lock when tuned again.
ScanReport sample()
{
    ScanReport report;
    // Index 0 is sat 0 H high and index 1 is sat 0 V low; each find names its quarter by this
    // index.
    report.quarters = {{quarter(0, Polarisation::horizontal, Band::high), true, ""},
                       {quarter(0, Polarisation::vertical, Band::low), true, ""}};
    // Each find is quarter index, RF in kHz, the entry as scanned at IF, and its reading. The IF
    // follows from the band's oscillator: 11719500 − 10600000 = 1119500 on the high band, 10773250
    // − 9750000 = 1023250 on the low one. The 10773.25 find keeps a default Reading, so it counts
    // as not locked.
    report.found = {
        {0, 11719500, {1119500, 29500000, SYS_DVBS2, INVERSION_OFF, PILOT_ON, FEC_3_4, QPSK, ROLLOFF_35}, locked(9.1)},
        {1, 10773250, {1023250, 22000000, SYS_DVBS, INVERSION_OFF, PILOT_AUTO, FEC_5_6, QPSK, ROLLOFF_AUTO}, {}},
        {1,
         10744250,
         {994250, 22000000, SYS_DVBS, INVERSION_OFF, PILOT_AUTO, FEC_5_6, QPSK, ROLLOFF_AUTO},
         locked(11.5)},
    };
    return report;
}

TEST(ScanReport, TheTableListsTheTranspondersByFrequency)
{
    const std::string table = scan_table(sample());
    SCOPED_TRACE(table);
    // Rows must come out sorted by RF, not in stored order. The unlocked find shows "-" for C/N
    // and signal, DVB-S prints AUTO for roll-off and pilot, and the closing line counts finds and
    // quarters.
    const std::regex rows(" +10744\\.250 +V +22000 DVBS +QPSK +5/6 +AUTO +AUTO +11\\.5 +80%\n"
                          " +10773\\.250 +V +22000 DVBS +QPSK +5/6 +AUTO +AUTO +- +-\n"
                          " +11719\\.500 +H +29500 DVBS2 +QPSK +3/4 +0\\.35 +ON +9\\.1 +80%\n"
                          "3 transponders in 2 quarters scanned\n");
    EXPECT_TRUE(std::regex_search(table, rows));
    EXPECT_EQ(table.find("Sat "), std::string::npos) << "one satellite: no satellite column";
}

TEST(ScanReport, JsonHasTheKeysOfTuneWithPolarisationAndSatellite)
{
    const nlohmann::json j = scan_json(sample());
    ASSERT_TRUE(j.is_array());
    ASSERT_EQ(j.size(), 3u);
    // The JSON is sorted by frequency as well: index 0 is 10744.25 V, index 1 the unlocked
    // 10773.25 and index 2 the DVB-S2 find on satellite 0.
    EXPECT_EQ(j[0]["frequency"], 10744250);
    EXPECT_EQ(j[0]["polarization"], "VERTICAL");
    EXPECT_EQ(j[2]["polarization"], "HORIZONTAL");
    EXPECT_EQ(j[2]["satellite"], 0);
    EXPECT_EQ(j[2]["symbol_rate"], 29500000);
    EXPECT_EQ(j[2]["delivery_system"], "DVBS2");
    EXPECT_EQ(j[2]["lock"], true);
    EXPECT_EQ(j[1]["lock"], false);
    EXPECT_TRUE(j[1]["cnr_db"].is_null());
    // An empty `tune --json` line gives its key set. Every one of those keys must appear, and the
    // size check allows exactly two more keys besides them.
    const nlohmann::json tune_keys = json_line(Reading{}, 0, 0, Channel{});
    for (const auto& [key, value] : tune_keys.items()) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(j[2].contains(key));
    }
    EXPECT_EQ(j[2].size(), tune_keys.size() + 2);
}

TEST(ScanReport, TheChannelFileIsReadBackByLibdvbv5)
{
    // The process id in the name keeps test processes that run at once from sharing a file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("orv7-scan-" + std::to_string(getpid()) + ".conf")).string();
    std::string text;
    // Both helpers return an empty string on success and an error text otherwise.
    ASSERT_EQ(dvbv5_file_text(sample(), "EXTENDED", &text), "");
    ASSERT_EQ(write_output_file(path, text), "");
    dvb_file* file = dvb_read_file(path.c_str());
    // The file is removed as soon as it has been parsed, so an assertion that fails below cannot
    // leave it behind.
    std::filesystem::remove(path);
    ASSERT_NE(file, nullptr);

    struct Want {
        const char* channel;
        std::uint32_t delsys, frequency, polarization, symbol_rate, fec, modulation;
        bool s2;
    };
    // Entries are expected in ascending RF order, each channel named by its RF in MHz with two
    // decimals and its polarisation.
    const Want want[] = {{"10744.25 V", SYS_DVBS, 10744250, POLARIZATION_V, 22000000, FEC_5_6, QPSK, false},
                         {"10773.25 V", SYS_DVBS, 10773250, POLARIZATION_V, 22000000, FEC_5_6, QPSK, false},
                         {"11719.50 H", SYS_DVBS2, 11719500, POLARIZATION_H, 29500000, FEC_3_4, QPSK, true}};
    dvb_entry* e = file->first_entry;
    for (const Want& w : want) {
        SCOPED_TRACE(w.channel);
        ASSERT_NE(e, nullptr);
        ASSERT_NE(e->channel, nullptr);
        EXPECT_STREQ(e->channel, w.channel);
        ASSERT_NE(e->lnb, nullptr);
        EXPECT_STREQ(e->lnb, "EXTENDED");
        EXPECT_EQ(e->sat_number, 0);
        auto prop = [&](std::uint32_t cmd) {
            // A sentinel that no expected value uses: the roll-off and pilot checks read it as the
            // property being absent from the entry.
            std::uint32_t v = 0xffffffff;
            dvb_retrieve_entry_prop(e, cmd, &v);
            return v;
        };
        EXPECT_EQ(prop(DTV_DELIVERY_SYSTEM), w.delsys);
        EXPECT_EQ(prop(DTV_FREQUENCY), w.frequency);
        EXPECT_EQ(prop(DTV_POLARIZATION), w.polarization);
        EXPECT_EQ(prop(DTV_SYMBOL_RATE), w.symbol_rate);
        EXPECT_EQ(prop(DTV_INNER_FEC), w.fec);
        EXPECT_EQ(prop(DTV_MODULATION), w.modulation);
        // Only the DVB-S2 entry should carry roll-off and pilot; the DVB-S entries, scanned with
        // AUTO, must have neither.
        EXPECT_EQ(prop(DTV_ROLLOFF), w.s2 ? std::uint32_t{ROLLOFF_35} : 0xffffffff);
        EXPECT_EQ(prop(DTV_PILOT), w.s2 ? std::uint32_t{PILOT_ON} : 0xffffffff);
        e = e->next;
    }
    // After the three wanted entries the list must end, so the file holds no extra entry.
    EXPECT_EQ(e, nullptr);
    dvb_file_free(file);
}

// Tags open and close in order, attribute values are quoted, nothing is left open.
::testing::AssertionResult well_formed(const std::string& xml)
{
    std::vector<std::string> open;
    // Group 1 is the closing slash, group 2 the tag name, group 3 the attributes (each value
    // double-quoted with no quote or angle bracket inside), and group 4 the self-closing slash.
    const std::regex tag("<(/?)([a-zA-Z]+)((?:\\s+[a-zA-Z][a-zA-Z0-9:-]*=\"[^\"<>]*\")*)\\s*(/?)>");
    std::size_t pos = 0;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), tag); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        // Any < or > in the text between matched tags is markup the pattern rejected, such as an
        // unquoted attribute.
        const std::string between = xml.substr(pos, static_cast<std::size_t>(m.position()) - pos);
        if (between.find_first_of("<>") != std::string::npos)
            return ::testing::AssertionFailure() << "stray markup before offset " << m.position() << ": " << between;
        pos = static_cast<std::size_t>(m.position() + m.length());
        // A closing tag must match the innermost open one. A self-closing tag never enters the
        // stack.
        if (m[1] == "/") {
            if (open.empty() || open.back() != m[2])
                return ::testing::AssertionFailure() << "</" << m[2] << "> closes nothing open at " << m.position();
            open.pop_back();
        } else if (m[4] != "/") {
            open.push_back(m[2]);
        }
    }
    // Text after the last tag is checked the same way, and every opened tag must be closed.
    if (xml.substr(pos).find_first_of("<>") != std::string::npos || !open.empty())
        return ::testing::AssertionFailure() << "unclosed or stray markup at the end";
    return ::testing::AssertionSuccess();
}

TEST(ScanReport, ThePictureIsWellFormedWithOneBarPerTransponder)
{
    const ScanReport report = sample();
    const std::string svg = scan_svg(report);
    EXPECT_TRUE(well_formed(svg)) << svg;
    // `rfind` from position 0 only matches at the start, so the document must begin with the svg
    // element.
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    const std::regex bar("<rect class=\"tp\" x=\"([0-9.]+)\" y=\"[0-9.]+\" width=\"([0-9.]+)\" "
                         "height=\"([0-9.]+)\" fill=\"(#[0-9a-f]+)\"");
    std::vector<std::smatch> bars;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), bar); it != std::sregex_iterator(); ++it)
        bars.push_back(*it);
    ASSERT_EQ(bars.size(), report.found.size());
    // One axis for both rows: 10700 to 12750 MHz over 1000 px. 29.5 MSym/s at roll-off 0.35 occupies
    // 39.825 MHz, 19.4 px; 22 MSym/s DVB-S 29.7 MHz, 14.5 px.
    EXPECT_NEAR(std::stod(bars[0][2]), 39.825 / 2050 * 1000, 0.05);
    EXPECT_NEAR(std::stod(bars[2][2]), 29.7 / 2050 * 1000, 0.05);
    EXPECT_NE(bars[0][4], bars[2][4]) << "DVB-S2 and DVB-S differ in colour";
    EXPECT_GT(std::stod(bars[2][3]), std::stod(bars[0][3])) << "11.5 dB stands higher than 9.1 dB";
    EXPECT_NE(svg.find(">12000</text>"), std::string::npos) << "an RF axis in MHz";
}

// What the picture tells besides the bars: each row's C/N axis with its ticks, each bar's frequency, the
// satellite's name, the bars clipped to the plot, a clear mark for a C/N not measured, and a note when
// nothing was found.
TEST(ScanReport, ThePictureHasItsAxesLabelsAndMarks)
{
    ScanReport report = sample();
    report.satellite_names = {"Astra 28.2E"};
    const std::string svg = scan_svg(report);
    EXPECT_TRUE(well_formed(svg)) << svg;
    // Each search restarts one character past the last hit, so overlapping occurrences are counted
    // too.
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1))
            ++n;
        return n;
    };
    // Two rows, one for each quarter of the sample.
    EXPECT_EQ(count("class=\"cn-axis\""), 2u) << "a C/N axis per row";
    EXPECT_EQ(count("font-size=\"9\" text-anchor=\"end\">15</text>"), 2u) << "ticks to 15 dB on each row";
    EXPECT_EQ(count("font-size=\"9\" text-anchor=\"end\">0</text>"), 2u);
    // The label is the RF rounded to whole MHz: 11719.5 becomes 11720.
    EXPECT_NE(svg.find(">11720</text>"), std::string::npos) << "11719.5 MHz labelled on its bar";
    EXPECT_NE(svg.find(">10744</text>"), std::string::npos);
    // The row label joins the satellite's name from satellite_names with the quarter's
    // polarisation and band.
    EXPECT_NE(svg.find(">Astra 28.2E H high</text>"), std::string::npos) << "rows named by their satellite";
    // Every bar inside the group clipped to the plot.
    const std::size_t group = svg.find("<g clip-path=\"url(#plot)\">");
    ASSERT_NE(group, std::string::npos);
    EXPECT_NE(svg.find("<clipPath id=\"plot\">"), std::string::npos);
    EXPECT_GT(svg.find("class=\"tp\""), group);
    // The last bar must come before the first </g> after the clipped group opens.
    EXPECT_LT(svg.rfind("class=\"tp\""), svg.find("</g>", group));
    // The transponder with no C/N: dashed, with a question mark, its title saying why.
    EXPECT_EQ(count("stroke-dasharray=\"4 2\""), 1u);
    EXPECT_EQ(count(">?</text>"), 1u);
    EXPECT_NE(svg.find("C/N not measured: no lock when tuned again</title>"), std::string::npos);
    EXPECT_EQ(svg.find("No transponder found"), std::string::npos);

    // The quarters stay and only the finds go, so both rows are still drawn with no bars in them.
    report.found.clear();
    const std::string empty = scan_svg(report);
    EXPECT_TRUE(well_formed(empty)) << empty;
    EXPECT_NE(empty.find(">No transponder found</text>"), std::string::npos);
}

}  // namespace
}  // namespace orv7::tool
