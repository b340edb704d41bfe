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

#include "host/fuse_mount.h"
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

    // Runs the command in a thread until the files appear. The mount lives outside virtual time: it is
    // waited for by polling the real clock, with a deadline.
    void serve()
    {
        {
            std::lock_guard lk(m_);
            boards_.clear();
        }
        status_ = -1;
        server_ = std::thread([this] {
            status_ = run_serve({}, {.mount = dir_.path().string(), .devices = 2},
                                [this](host::Board& b, int adapter) { return files_of(b, adapter); });
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        struct stat st {};
        while (::stat(path("adapter1/frontend0/bs_ctrl").c_str(), &st) != 0 && status_ < 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    std::string path(const std::string& relative) const { return (dir_.path() / relative).string(); }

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
    };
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

TEST(Serve, RefusesNoDevices)
{
    test::TempDir dir;
    EXPECT_THROW(run_serve({}, {.mount = dir.path().string(), .devices = 0}, nullptr), UsageError);
}

}  // namespace
