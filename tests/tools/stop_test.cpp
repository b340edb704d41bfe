// How a user stops the tool: SIGINT, SIGTERM and SIGHUP are one stop request that a running scan (and the
// server, in serve_test.cpp) receives and ends cleanly on; a second signal while that stop is under way
// ends the process at once. Signals are raised in the test's own thread, so each arrives before raise()
// returns: nothing waits for real.
#include "tools/orv7/signals.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/fake_scan_files.h"
#include "tools/orv7/commands.h"
#include "tools/orv7/scan_run.h"

namespace orv7::tool {
namespace {

constexpr int k_stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

void (*disposition(int signal))(int)
{
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

// As a terminal starts the tool, whatever the suite was started with (nohup, a background job).
void default_dispositions()
{
    for (int signal : k_stop_signals)
        ::signal(signal, SIG_DFL);
}

TEST(StopOnSignals, EachSignalIsAStopRequestWhileAScopeLives)
{
    default_dispositions();
    for (int signal : k_stop_signals) {
        SCOPED_TRACE(signal);
        {
            const StopOnSignals stop;
            EXPECT_FALSE(stop.requested());
            EXPECT_FALSE(readable(stop.fd()));
            std::raise(signal);
            EXPECT_TRUE(stop.requested());
            EXPECT_TRUE(readable(stop.fd()));
            EXPECT_TRUE(readable(stop.fd()));  // polled, never drained: every poller sees it
        }
        for (int s : k_stop_signals)
            EXPECT_EQ(disposition(s), SIG_DFL) << s;
    }
}

TEST(StopOnSignals, OverlappingScopesShareOneRequestAndTheLastGivesTheHandlersBack)
{
    default_dispositions();
    std::optional<StopOnSignals> serving(std::in_place);
    {
        const StopOnSignals scanning;
        std::raise(SIGHUP);
        EXPECT_TRUE(scanning.requested());
        EXPECT_TRUE(serving->requested());
    }
    EXPECT_NE(disposition(SIGHUP), SIG_DFL);
    EXPECT_TRUE(readable(serving->fd()));
    serving.reset();
    EXPECT_EQ(disposition(SIGHUP), SIG_DFL);

    // The next command starts without the request of the one before.
    const StopOnSignals next;
    EXPECT_FALSE(next.requested());
    EXPECT_FALSE(readable(next.fd()));
}

TEST(StopOnSignals, UnderNohupInTheBackgroundSighupStaysIgnoredAndCtrlCStillStops)
{
    // As `nohup orv7 serve &` starts the tool from a script: SIGHUP and SIGINT ignored.
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    {
        const StopOnSignals stop;
        EXPECT_EQ(disposition(SIGHUP), SIG_IGN);
        std::raise(SIGHUP);
        EXPECT_FALSE(stop.requested());
        std::raise(SIGINT);
        EXPECT_TRUE(stop.requested());
    }
    EXPECT_EQ(disposition(SIGHUP), SIG_IGN);
    EXPECT_EQ(disposition(SIGINT), SIG_IGN);
    default_dispositions();
}

TEST(StopOnSignalsDeathTest, ASecondSignalEndsTheProcessAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    default_dispositions();
    struct Case {
        int first, second;
    };
    for (const Case c : {Case{SIGINT, SIGINT}, Case{SIGTERM, SIGTERM}, Case{SIGHUP, SIGHUP}, Case{SIGTERM, SIGINT}}) {
        SCOPED_TRACE(c.first);
        SCOPED_TRACE(c.second);
        EXPECT_EXIT(
            {
                const StopOnSignals stop;
                std::raise(c.first);
                std::raise(c.second);
                std::exit(0);
            },
            ::testing::KilledBySignal(c.second), "");
    }
}

// bs_ctrl of a fake frontend whose writes can be watched: `on_stop` runs when the scan's stop request
// ("0 ...") arrives, as the request begins its wait for the scan to end.
class WatchedCtrl : public host::ControlFile {
public:
    WatchedCtrl(host::ControlFile& file, std::function<void()> on_stop) : file_(file), on_stop_(std::move(on_stop)) {}
    const std::string& name() const override { return file_.name(); }
    unsigned mode() const override { return file_.mode(); }
    ssize_t read(char* buf, std::size_t count, off_t* pos) override { return file_.read(buf, count, pos); }
    ssize_t write(const char* buf, std::size_t count, off_t* pos) override
    {
        if (count > 0 && buf[0] == '0' && on_stop_)
            on_stop_();
        return file_.write(buf, count, pos);
    }

private:
    host::ControlFile& file_;
    std::function<void()> on_stop_;
};

// `orv7 scan` of both bands of one polarisation on a simulated board whose control files are a fake's:
// `on_start` runs as the first quarter's scan starts, `on_stop` as its stop request arrives.
struct ScanScenario {
    test::FakeScanFiles fake;
    std::unique_ptr<WatchedCtrl> ctrl;
    int status = -1;
    std::string out, err;

    ScanScenario(std::function<void()> on_start, std::function<void()> on_stop)
    {
        fake.transponders = {{1119500, 29500000, SYS_DVBS2, INVERSION_OFF, PILOT_ON, FEC_3_4, QPSK, ROLLOFF_35}};
        fake.on_start = [on_start](const host::ScanRange&) { on_start(); };
        ctrl = std::make_unique<WatchedCtrl>(fake.ctrl(), std::move(on_stop));
    }

    int run()
    {
        ScanOptions o;
        o.lnb = "EXTENDED";
        o.polarisation = "H";
        o.quiet = true;
        return run_scan_with(GlobalOptions{}, o, [this](host::Board&, int) {
            host::ScanFiles files = fake.files();
            files.ctrl = ctrl.get();
            return BoundScanFiles{files, nullptr};
        });
    }

    void run_capturing()
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        status = run();
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
    }

    int starts() const
    {
        int n = 0;
        for (const std::string& w : fake.ctrl_writes)
            n += w.starts_with("1 ") ? 1 : 0;
        return n;
    }
};

TEST(ScanStop, ASignalStopsTheScanItsResultsShownAndNoQuarterMoreStarted)
{
    default_dispositions();
    for (int signal : k_stop_signals) {
        SCOPED_TRACE(signal);
        ScanScenario scan([signal] { std::raise(signal); }, nullptr);
        scan.run_capturing();
        EXPECT_EQ(scan.status, 1);
        EXPECT_NE(scan.err.find("orv7: scan: stopped; the results are those found until then\n"), std::string::npos)
            << scan.err;
        EXPECT_NE(scan.out.find("quarter"), std::string::npos) << scan.out;  // the table's summary
        EXPECT_EQ(scan.starts(), 1);
        EXPECT_EQ(disposition(signal), SIG_DFL);
    }
}

TEST(ScanStopDeathTest, ASecondSignalWhileTheStopWaitsEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    default_dispositions();
    EXPECT_EXIT(
        {
            ScanScenario scan([] { std::raise(SIGTERM); }, [] { std::raise(SIGINT); });
            scan.run();
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
}  // namespace orv7::tool
