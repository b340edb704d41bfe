#include "host/fuse/fuse_mount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/fuse/fuse_server.h"
#include "tests/support/fake_control_file.h"
#include "tests/support/temp_dir.h"

namespace orv7::host {
namespace {

// The file's text, or "error ERRNO".
std::string read_file(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return "error " + std::to_string(errno);
    char buf[16];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    const int error = errno;
    ::close(fd);
    return n < 0 ? "error " + std::to_string(error) : std::string(buf, static_cast<std::size_t>(n));
}

std::vector<ServedFile> frontend_files()
{
    return {{"adapter0/frontend0", std::make_shared<test::FakeControlFile>("bs_ctrl", 0644, "0 0 0 \n")}};
}

// A server that is killed leaves its mount behind, answering "Transport endpoint is not connected";
// the next server at the same place clears it and serves, even where the kernel still has the dead
// mount's attributes cached from its use (a plain stat then succeeds).
TEST(FuseMountTest, AServerStartsOverTheStaleMountOfAKilledOne)
{
    test::TempDir dir;
    EXPECT_FALSE(clear_stale_mount(dir.path()));  // nothing to clear

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char said = 'u';
        try {
            FuseServer server(dir.path(), frontend_files());
            said = 'm';
            [[maybe_unused]] const ssize_t n = ::write(ready[1], &said, 1);
            ::pause();
        } catch (const FuseError& e) {
            said = e.unavailable() ? 'u' : 'e';
        }
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &said, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    const std::string ctrl = (dir.path() / "adapter0/frontend0/bs_ctrl").string();
    if (said == 'm') {
        EXPECT_EQ(read_file(ctrl), "0 0 0 \n");
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (said == 'u')
        GTEST_SKIP() << "no FUSE mount possible here";
    ASSERT_EQ(said, 'm');
    EXPECT_EQ(read_file(ctrl), "error " + std::to_string(ENOTCONN));

    {
        FuseServer server(dir.path(), frontend_files());
        EXPECT_EQ(read_file(ctrl), "0 0 0 \n");
    }
    EXPECT_EQ(read_file(ctrl), "error " + std::to_string(ENOENT));  // nothing left mounted
}

// One server per empty directory of its own. A second server over a live mount stacked its mount on the
// first's; when the first ended, its unmount took the second's and left a dead mount. A directory with
// files in it would have been hidden.
TEST(FuseMountTest, AServerRefusesALiveMountPointAndADirectoryWithFiles)
{
    test::TempDir dir;
    const std::string ctrl = (dir.path() / "adapter0/frontend0/bs_ctrl").string();
    std::optional<FuseServer> first;
    try {
        first.emplace(dir.path(), frontend_files());
    } catch (const FuseError& e) {
        if (e.unavailable())
            GTEST_SKIP() << "no FUSE mount possible here: " << e.what();
        throw;
    }
    struct Case {
        std::filesystem::path dir;
        const char* says;
    };
    test::TempDir with_files;
    std::ofstream(with_files.path() / "notes.txt") << "mine\n";
    for (const Case& c :
         {Case{dir.path(), "something is mounted there already"}, Case{with_files.path(), "the directory is not empty"},
          Case{with_files.path() / "notes.txt", "not a directory"}}) {
        SCOPED_TRACE(c.dir);
        try {
            FuseServer second(c.dir, frontend_files());
            ADD_FAILURE() << "a second server mounted";
        } catch (const FuseError& e) {
            EXPECT_FALSE(e.unavailable());
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(read_file((with_files.path() / "notes.txt").string()), "mine\n");
    EXPECT_EQ(read_file(ctrl), "0 0 0 \n");  // the first serves on
    first.reset();
    EXPECT_EQ(read_file(ctrl), "error " + std::to_string(ENOENT));  // and took its own mount away
}

// Two servers that start at one directory at the same moment: one serves, the other is refused,
// whichever way their steps interleave.
TEST(FuseMountTest, OfTwoServersStartingAtOnceOneServes)
{
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        test::TempDir dir;
        std::optional<FuseServer> servers[2];
        std::string errors[2];
        bool unavailable = false;
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < 2) {
                }
                try {
                    servers[i].emplace(dir.path(), frontend_files());
                } catch (const FuseError& e) {
                    errors[i] = e.what();
                    unavailable = unavailable || e.unavailable();
                }
            });
        for (std::thread& t : threads)
            t.join();
        if (unavailable)
            GTEST_SKIP() << "no FUSE mount possible here";
        EXPECT_EQ((servers[0] ? 1 : 0) + (servers[1] ? 1 : 0), 1) << errors[0] << " / " << errors[1];
        EXPECT_EQ(read_file((dir.path() / "adapter0/frontend0/bs_ctrl").string()), "0 0 0 \n");
        servers[0].reset();
        servers[1].reset();
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "adapter0"));
    }
}

}  // namespace
}  // namespace orv7::host
