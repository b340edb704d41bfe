#include "host/fuse/fuse_mount.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <string>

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

}  // namespace
}  // namespace orv7::host
