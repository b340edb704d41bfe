// What a waiting user sees: plain lines when stderr is not a terminal (at start, every ten seconds, at
// the end of a quarter), one rewritten line on a terminal, nothing when quiet.
#include "tools/orv7/scan_progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "kernel/delay.h"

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
    // Starts a quarter, polls it at 1 s and 11 s, ends it with 3 found, and returns what was written.
    std::string show(ScanProgressView::Style style)
    {
        std::FILE* out = std::tmpfile();
        {
            ScanProgressView view(style, out, 1);
            view.started(0, quarter);
            for (unsigned s : {1u, 10u}) {
                msleep(s * 1000);
                host::ScanPoll poll;
                poll.progress = host::ScanProgress{1234000 + s * 1000, 1, 17, 2};
                view.polled(0, quarter, poll);
            }
            view.finished(0, quarter, 3, "");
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
    EXPECT_EQ(show(ScanProgressView::Style::lines),
              "sat 0 H low: scanning IF 950 to 1950 MHz (RF 10700 to 11700 MHz), 0.0 s\n"
              "sat 0 H low at 1244 MHz pass 2, 17 candidates, found 2, 11.0 s\n"
              "sat 0 H low: 3 found, 11.0 s\n");
}

TEST_F(ScanProgressTest, ATerminalGetsOneLineRewrittenInPlace)
{
    const std::string text = show(ScanProgressView::Style::live);
    EXPECT_NE(text.find("\rsat 0 H low at 1235 MHz pass 2, 17 candidates, found 2, 1.0 s\033[K"), std::string::npos)
        << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    EXPECT_NE(text.find("\rsat 0 H low done, found 3, 11.0 s\033[K\n"), std::string::npos) << text;
}

TEST_F(ScanProgressTest, QuietShowsNothing) { EXPECT_EQ(show(ScanProgressView::Style::quiet), ""); }

}  // namespace
}  // namespace orv7::tool
