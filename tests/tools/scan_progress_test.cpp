// What a waiting user sees: plain lines when stderr is not a terminal (at start, every ten seconds, at
// the end of a quarter), one rewritten line on a terminal cut to its width, nothing when quiet; the
// sweep's position as RF, the quarter's place among all, the share done and the time left, the measuring
// phase, and each quarter's count as the table has it.
#include "tools/orv7/scan_progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "kernel/delay.h"
#include "tools/orv7/scan_report.h"

namespace orv7::tool {
namespace {

class ScanProgressTest : public ::testing::Test {
protected:
    ScanProgressTest()
    {
        host::ScanPlanRequest r;
        r.lnb = host::find_lnb("EXTENDED");
        r.polarisations = {host::Polarisation::horizontal};
        r.bands = {host::Band::low};
        quarter = host::plan_scan(r).at(0);
    }
    // Starts the second of four quarters, polls it at 1 s and 11 s, measures two finds, ends it with 3
    // found, and returns what was written.
    std::string show(ScanProgressView::Style style, unsigned width = 0)
    {
        std::FILE* out = std::tmpfile();
        {
            ScanProgressView view(style, out, 1, 4, nullptr, width);
            view.started(0, quarter, 1);
            for (unsigned s : {1u, 10u}) {
                msleep(s * 1000);
                host::ScanPoll poll;
                // IF 1235 and 1244 MHz in the second pass: RF 10985 and 10994 MHz.
                poll.progress = host::ScanProgress{1234000 + s * 1000, 1, 17, 2};
                view.polled(0, quarter, poll);
            }
            view.measuring(0, quarter, 0, 2);
            view.measuring(0, quarter, 1, 2);
            view.finished(0, quarter, 3, "");
            ScanReport report;
            report.quarters = {{quarter, true, ""}};
            report.found = std::vector<FoundTransponder>(3);
            view.totals(report);
            view.close();
        }
        std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
        std::rewind(out);
        text.resize(std::fread(text.data(), 1, text.size(), out));
        std::fclose(out);
        return text;
    }
    kernel::ScopedClock clock_{std::make_shared<kernel::VirtualClock>()};
    host::ScanQuarter quarter;
};

TEST_F(ScanProgressTest, PlainLinesAtTheStartEveryTenSecondsAndAtTheEnd)
{
    // At 11 s: one quarter of four done (the first, as far as this view knows: none) and this one's sweep
    // at 1244 of 950..1950 MHz in its second pass: (1 + 0.294) / 2 = 64.7 % of a quarter, 16 % of all.
    EXPECT_EQ(show(ScanProgressView::Style::lines),
              "sat 0 H low (2 of 4): scanning RF 10700 to 11700 MHz (IF 950 to 1950 MHz), 0.0 s\n"
              "sat 0 H low at 10994 MHz pass 2, 17 candidates, found 2, 16 %, about 57 s left, 11.0 s\n"
              "sat 0 H low: measuring C/N and signal of 2 transponders (a tune each), 11.0 s\n"
              "sat 0 H low: 3 found, 11.0 s\n"
              "3 found: sat 0 H low 3, 11.0 s\n");
}

TEST_F(ScanProgressTest, ATerminalGetsOneLineRewrittenInPlace)
{
    const std::string text = show(ScanProgressView::Style::live);
    EXPECT_NE(text.find("\rsat 0 H low at 10985 MHz pass 2, 17 candidates, found 2, 16 %, about 5 s left, 1.0 s\033[K"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\rsat 0 H low measuring 2 of 2, found 2, 25 %, about 33 s left, 11.0 s\033[K"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find("\rsat 0 H low done, found 3, 25 %, about 33 s left, 11.0 s\033[K\n3 found: sat 0 H low 3, 11.0 s\n"),
        std::string::npos)
        << text;
}

TEST_F(ScanProgressTest, TheLiveLineIsCutToTheTerminal)
{
    const std::string text = show(ScanProgressView::Style::live, 40);
    EXPECT_NE(text.find("\rsat 0 H low at 10985 MHz pass 2, 17 can\033[K"), std::string::npos) << text;
    for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1))
        EXPECT_LE(text.find("\033[K", at) - at - 1, 39u) << text.substr(at);
}

TEST_F(ScanProgressTest, QuietShowsNothing) { EXPECT_EQ(show(ScanProgressView::Style::quiet), ""); }

}  // namespace
}  // namespace orv7::tool
