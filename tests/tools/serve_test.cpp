#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/fuse/fuse_mount.h"
#include "kernel/clock.h"
#include "tests/support/fake_control_file.h"
#include "tests/support/temp_dir.h"
#include "tools/orv7/commands.h"
#include "tools/orv7/options.h"

namespace {

using namespace orv7;
using namespace orv7::tool;

// `orv7 serve` on two simulated frontends whose files the test makes, ended the two ways a user ends it.
class ServeTest : public ::testing::Test {
protected:
    // Each board gets files of its own, saying which adapter they belong to.
    std::vector<std::shared_ptr<host::ControlFile>> files_of(host::Board& board, int adapter)
    {
        std::lock_guard lk(m_);
        boards_.insert(&board);
        const std::string which = std::to_string(adapter);
        return {std::make_shared<test::FakeControlFile>("bs_ctrl", 0644, "board " + which + "\n"),
                std::make_shared<test::FakeControlFile>("bs_progress", 0444, "idle\n")};
    }

    // Runs the command in a thread until the files appear (the test's own files unless others are
    // given). The mount lives outside virtual time: it is waited for by polling the real clock, with a
    // deadline.
    void serve(FrontendFiles files = {})
    {
        {
            std::lock_guard lk(m_);
            boards_.clear();
        }
        if (!files)
            files = [this](host::Board& b, int adapter) { return files_of(b, adapter); };
        status_ = -1;
        server_ = std::thread(
            [this, files] { status_ = run_serve({}, {.mount = dir_.path().string(), .devices = 2}, files); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        struct stat st {};
        while (::stat(path("adapter1/frontend0/bs_ctrl").c_str(), &st) != 0 && status_ < 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    std::string path(const std::string& relative) const { return (dir_.path() / relative).string(); }

    // A write as a shell's echo makes it: its count, or minus its errno.
    static ssize_t write_file(const std::string& path, const std::string& text)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0)
            return -errno;
        const ssize_t n = ::write(fd, text.data(), text.size());
        const int error = errno;
        ::close(fd);
        return n < 0 ? -error : n;
    }

    static std::string read_file(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY);
        char buf[64];
        const ssize_t n = fd < 0 ? -1 : ::read(fd, buf, sizeof buf);
        if (fd >= 0)
            ::close(fd);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }

    std::size_t boards()
    {
        std::lock_guard lk(m_);
        return boards_.size();
    }

    test::TempDir dir_;
    std::mutex m_;
    std::set<host::Board*> boards_;
    std::thread server_;
    std::atomic<int> status_{-1};
};

TEST_F(ServeTest, ServesEachFrontendsFilesUntilUnmountedOrSignalled)
{
    struct Case {
        const char* name;
        void (*end)(const std::filesystem::path& dir);
    };
    const Case cases[] = {
        {"unmount", [](const std::filesystem::path& dir) { ASSERT_TRUE(host::unmount_lazily(dir)); }},
        {"SIGTERM", [](const std::filesystem::path&) { ::kill(::getpid(), SIGTERM); }},
        {"SIGINT", [](const std::filesystem::path&) { ::kill(::getpid(), SIGINT); }},
        {"SIGHUP (a closed terminal)", [](const std::filesystem::path&) { ::kill(::getpid(), SIGHUP); }},
    };
    ::signal(SIGHUP, SIG_DFL);  // as from a terminal, even where the suite runs under nohup
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve();
        if (status_ == 1) {
            server_.join();
            GTEST_SKIP() << "no FUSE mount possible here";
        }
        EXPECT_EQ(boards(), 2u);
        EXPECT_EQ(read_file(path("adapter0/frontend0/bs_ctrl")), "board 0\n");
        EXPECT_EQ(read_file(path("adapter1/frontend0/bs_ctrl")), "board 1\n");
        EXPECT_EQ(read_file(path("adapter1/frontend0/bs_progress")), "idle\n");
        c.end(dir_.path());
        server_.join();
        EXPECT_EQ(status_, 0);
        EXPECT_FALSE(std::filesystem::exists(path("adapter0")));
    }
}

// The adapter's own files on simulated frontends, as a shell sees them through the mount.
TEST_F(ServeTest, TheAdaptersFilesThroughTheMount)
{
    serve(adapter_files);
    if (status_ == 1) {
        server_.join();
        GTEST_SKIP() << "no FUSE mount possible here";
    }
    const std::string ctrl = path("adapter1/frontend0/bs_ctrl"), info = path("adapter1/frontend0/bs_info");
    EXPECT_EQ(read_file(ctrl), "0 0 0 \n");
    for (const char* rejected :
         {"1 949 2150 1 45\n", "1 950 2151 1 45\n", "1 950 2150 0 45\n", "1 950 2150 1 46\n", "1 2 3\n"}) {
        SCOPED_TRACE(rejected);
        EXPECT_EQ(write_file(ctrl, rejected), -EINVAL);
    }
    EXPECT_EQ(write_file(info, "0\n"), -EINVAL);  // no results yet
    EXPECT_EQ(write_file(path("adapter1/frontend0/bs_progress"), "1\n"), -EACCES);
    {
        // While this thread takes part in virtual time and does not wait in it, time stands still: the
        // scan started cannot end.
        kernel::Clock::Participant hold(kernel::clock());
        EXPECT_EQ(write_file(ctrl, "1 950 2150 1 45\n"), 16);
        EXPECT_EQ(write_file(ctrl, "1 950 2150 1 45\n"), -EBUSY);
        EXPECT_EQ(read_file(ctrl), "1 0 0 \n");
    }
    EXPECT_EQ(write_file(ctrl, "0 0 0 0 0\n"), 10);  // returns once the scan has ended
    EXPECT_EQ(read_file(ctrl).substr(0, 2), "0 ");
    EXPECT_EQ(read_file(path("adapter0/frontend0/bs_ctrl")), "0 0 0 \n");  // the other frontend's own
    ASSERT_TRUE(host::unmount_lazily(dir_.path()));
    server_.join();
    EXPECT_EQ(status_, 0);
}

TEST(Serve, RefusesNoDevices)
{
    test::TempDir dir;
    EXPECT_THROW(run_serve({}, {.mount = dir.path().string(), .devices = 0}, nullptr), UsageError);
}

}  // namespace
