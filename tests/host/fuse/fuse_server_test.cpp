#include "host/fuse/fuse_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/errno.h"
#include "tests/support/fake_control_file.h"
#include "tests/support/temp_dir.h"

namespace orv7::host {
namespace {

namespace fs = std::filesystem;
using test::FakeControlFile;

// Two frontends' files, as `orv7 serve` lays them out; the tests reach them with plain system calls
// from the test's thread (or a shell), the server answers in its own threads.
class FuseServerTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    void start(FuseServerOptions options = {})
    {
        try {
            server_.emplace(dir_.path(), files_, options);
        } catch (const FuseError& e) {
            if (e.unavailable())
                GTEST_SKIP() << "no FUSE mount possible here: " << e.what();
            throw;
        }
    }

    std::string path(const std::string& relative) const { return (dir_.path() / relative).string(); }

    // Runs a command line in bash (whose echo says what a failed write was told; dash's only says
    // "I/O error"); its output with stderr.
    static std::string shell(const std::string& command)
    {
        std::string out;
        FILE* p = ::popen(("bash -c '" + command + "' 2>&1").c_str(), "r");
        std::array<char, 256> buf;
        for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;)
            out.append(buf.data(), n);
        ::pclose(p);
        return out;
    }

    // A start written to bs_ctrl from a thread of its own while its handler waits interruptibly, until
    // `interrupt` (given the writing thread) ends the wait; the errno the write got.
    int interrupted_write(const std::function<void(std::thread& writer)>& interrupt)
    {
        ctrl_->wait_for_signal();
        int error = 0;
        std::thread writer([&] {
            const int fd = ::open(path("adapter0/frontend0/bs_ctrl").c_str(), O_WRONLY);
            if (::write(fd, "1 950 2150 1 45\n", 16) < 0)
                error = errno;
            ::close(fd);
        });
        ctrl_->await_write();
        interrupt(writer);
        writer.join();
        return error;
    }

    test::TempDir dir_;
    std::shared_ptr<FakeControlFile> ctrl_ = std::make_shared<FakeControlFile>("bs_ctrl", 0644, "0 0 0 \n");
    std::shared_ptr<FakeControlFile> info_ = std::make_shared<FakeControlFile>("bs_info", 0644, "0123456789\n");
    std::shared_ptr<FakeControlFile> progress_ = std::make_shared<FakeControlFile>("bs_progress", 0444, "idle\n");
    std::shared_ptr<FakeControlFile> ctrl1_ = std::make_shared<FakeControlFile>("bs_ctrl", 0644, "1 0 0 \n");
    std::vector<ServedFile> files_{{"adapter0/frontend0", ctrl_},
                                   {"adapter0/frontend0", info_},
                                   {"adapter0/frontend0", progress_},
                                   {"adapter1/frontend0", ctrl1_}};
    std::optional<FuseServer> server_;
};

TEST_F(FuseServerTest, ShowsTheTreeWithTheFilesModes)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"adapter0", "adapter1"}));

    struct Case {
        const char* path;
        mode_t mode;
    };
    for (const Case& c :
         {Case{"adapter0", S_IFDIR | 0755}, Case{"adapter0/frontend0", S_IFDIR | 0755},
          Case{"adapter0/frontend0/bs_ctrl", S_IFREG | 0644}, Case{"adapter0/frontend0/bs_progress", S_IFREG | 0444},
          Case{"adapter1/frontend0/bs_ctrl", S_IFREG | 0644}}) {
        SCOPED_TRACE(c.path);
        struct stat st {};
        ASSERT_EQ(::stat(path(c.path).c_str(), &st), 0) << std::strerror(errno);
        EXPECT_EQ(st.st_mode, c.mode);
    }
    struct stat st {};
    EXPECT_EQ(::stat(path("adapter1/frontend0/bs_info").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
}

// What a user types: the write reaches the handler as the shell sent it, the read gives the line.
TEST_F(FuseServerTest, AShellWritesAndReads)
{
    EXPECT_EQ(shell("echo 1 950 2150 1 45 > " + path("adapter0/frontend0/bs_ctrl") + " && cat " +
                    path("adapter0/frontend0/bs_ctrl") + " " + path("adapter1/frontend0/bs_ctrl")),
              "0 0 0 \n1 0 0 \n");
    const auto writes = ctrl_->calls();
    ASSERT_FALSE(writes.empty());
    EXPECT_TRUE(writes.front().write);
    EXPECT_EQ(writes.front().data, "1 950 2150 1 45\n");
    EXPECT_EQ(writes.front().pos, 0);
}

// The handler sees each call's count and the file position the kernel keeps: moved by what was
// answered, set by lseek, given by pread/pwrite.
TEST_F(FuseServerTest, PassesTheCallersCountAndPosition)
{
    const int fd = ::open(path("adapter0/frontend0/bs_info").c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    char buf[16] = {};
    EXPECT_EQ(::read(fd, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(::read(fd, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "4567");
    EXPECT_EQ(::pread(fd, buf, 3, 9), 2);
    EXPECT_EQ(std::string(buf, 2), "9\n");
    EXPECT_EQ(::read(fd, buf, sizeof buf), 3);
    EXPECT_EQ(::read(fd, buf, sizeof buf), 0);  // end of file

    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    info_->answer(2);  // takes two bytes of three: the next write comes at position 2
    EXPECT_EQ(::write(fd, "abc", 3), 2);
    info_->answer(1);
    EXPECT_EQ(::write(fd, "c", 1), 1);
    ::close(fd);

    const auto calls = info_->calls();
    ASSERT_EQ(calls.size(), 7u);
    struct Expected {
        bool write;
        std::size_t count;
        off_t pos;
    };
    const Expected expected[] = {{false, 4, 0},   {false, 4, 4}, {false, 3, 9}, {false, 16, 8},
                                 {false, 16, 11}, {true, 3, 0},  {true, 1, 2}};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].write, expected[i].write);
        EXPECT_EQ(calls[i].count, expected[i].count);
        EXPECT_EQ(calls[i].pos, expected[i].pos);
    }
}

// A handler's negative result is the caller's errno; the kernel's restart code and numbers no system
// call may return come out as EINTR and EIO, and so does an answer of more bytes than were asked.
TEST_F(FuseServerTest, HandlerErrorsBecomeTheCallersErrno)
{
    struct Case {
        const char* name;
        ssize_t result;
        int error;
    };
    const Case cases[] = {{"EINVAL", -EINVAL, EINVAL}, {"EBUSY", -EBUSY, EBUSY},
                          {"EINTR", -EINTR, EINTR},    {"ERESTARTSYS", -ERESTARTSYS, EINTR},
                          {"beyond errno", -600, EIO}, {"too many bytes", 17, EIO}};
    const int fd = ::open(path("adapter0/frontend0/bs_ctrl").c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctrl_->answer(c.result);
        errno = 0;
        EXPECT_EQ(::pwrite(fd, "1 950 2150 1 45\n", 16, 0), -1);
        EXPECT_EQ(errno, c.error);
        char buf[16];
        errno = 0;
        EXPECT_EQ(::pread(fd, buf, sizeof buf, 0), -1);
        EXPECT_EQ(errno, c.error);
    }
    ::close(fd);
}

TEST_F(FuseServerTest, AShellSeesBusyAsTheKernelSaysIt)
{
    ctrl_->answer(-EBUSY);
    const std::string said = shell("echo 1 950 2150 1 45 > " + path("adapter0/frontend0/bs_ctrl"));
    EXPECT_NE(said.find("Device or resource busy"), std::string::npos) << said;
}

// Even for root, whom the kernel's permission check lets through.
TEST_F(FuseServerTest, AReadOnlyFileCannotBeOpenedForWriting)
{
    for (int flags : {O_WRONLY, O_RDWR, O_WRONLY | O_TRUNC}) {
        SCOPED_TRACE(flags);
        errno = 0;
        EXPECT_EQ(::open(path("adapter0/frontend0/bs_progress").c_str(), flags), -1);
        EXPECT_EQ(errno, EACCES);
    }
    EXPECT_NE(shell("echo 1 > " + path("adapter0/frontend0/bs_progress")).find("Permission denied"), std::string::npos);
    EXPECT_TRUE(progress_->calls().empty());
    EXPECT_EQ(shell("cat " + path("adapter0/frontend0/bs_progress")), "idle\n");
}

// A handler in an interruptible wait ends as in the kernel when the caller gets a signal: the caller's
// system call says EINTR.
TEST_F(FuseServerTest, ASignalToTheCallerInterruptsItsHandler)
{
    struct sigaction action {
    }, previous{};
    action.sa_handler = [](int) {};  // no SA_RESTART: the write returns EINTR
    ::sigaction(SIGUSR1, &action, &previous);
    EXPECT_EQ(interrupted_write([](std::thread& writer) { ::pthread_kill(writer.native_handle(), SIGUSR1); }), EINTR);
    ::sigaction(SIGUSR1, &previous, nullptr);
}

// Closing the server ends a handler's interruptible wait instead of waiting for it forever.
TEST_F(FuseServerTest, CloseInterruptsAWaitingHandler)
{
    EXPECT_EQ(interrupted_write([this](std::thread&) { server_->close(); }), EINTR);
    EXPECT_FALSE(fs::exists(path("adapter0")));  // unmounted
}

TEST_F(FuseServerTest, EndsWhenUnmounted)
{
    ASSERT_TRUE(unmount_lazily(dir_.path()));
    EXPECT_EQ(server_->wait(), FuseServer::End::unmounted);
    server_->close();
    EXPECT_FALSE(fs::exists(path("adapter0")));
}

TEST_F(FuseServerTest, EndsOnStop)
{
    server_->stop();
    EXPECT_EQ(server_->wait(), FuseServer::End::stopped);
    server_->close();
    EXPECT_FALSE(fs::exists(path("adapter0")));
}

// The caller's stop (the tool's signals) arrives as a descriptor made readable; the server itself leaves
// the process's signal dispositions alone.
TEST_F(FuseServerTest, EndsWhenTheCallersStopIsReadable)
{
    server_.reset();
    const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(stop, 0);
    start({.stop_fd = stop});
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now {};
        ::sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
    }
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    EXPECT_EQ(server_->wait(), FuseServer::End::requested);
    server_.reset();
    EXPECT_FALSE(fs::exists(path("adapter0")));
    ::close(stop);
}

}  // namespace
}  // namespace orv7::host
