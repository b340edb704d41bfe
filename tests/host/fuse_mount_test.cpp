/*
 * Shows that a FUSE server killed outright leaves a stale mount whose mount point fails stat with
 * ENOTCONN, and that a new server at the same directory serves over it. A forked child mounts a
 * server with one frontend control file and reports through a pipe whether it mounted ('m'), found
 * FUSE unavailable ('u') or failed otherwise ('e'). The parent kills it with SIGKILL, skips where
 * no mount is possible, and then opens and reads the control file through the new server.
 */
#include "host/fuse_mount.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/fuse_server.h"
#include "tests/support/fake_control_file.h"
#include "tests/support/temp_dir.h"

namespace orv7::host {
namespace {

std::vector<ServedFile> frontend_files()
{
    return {{"adapter0/frontend0", std::make_shared<test::FakeControlFile>("bs_ctrl", 0644, "0 0 0 \n")}};
}

// A server that is killed leaves its mount behind, answering "Transport endpoint is not connected";
// the next server at the same place clears it and serves.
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
            // Written before pause, so the parent kills the child only once the mount is up; after
            // a successful mount the child never reaches the second write.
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
    // The write end was closed in the parent, so a child that dies without writing makes this read
    // return 0 and fail.
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (said == 'u')
        GTEST_SKIP() << "no FUSE mount possible here";
    ASSERT_EQ(said, 'm');

    struct stat st {};
    ASSERT_EQ(::stat(dir.path().c_str(), &st), -1);
    ASSERT_EQ(errno, ENOTCONN);

    FuseServer server(dir.path(), frontend_files());
    const int fd = ::open((dir.path() / "adapter0/frontend0/bs_ctrl").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    char buf[16];
    // "0 0 0 \n" is 7 bytes.
    EXPECT_EQ(::read(fd, buf, sizeof buf), 7);
    ::close(fd);
}

}  // namespace
}  // namespace orv7::host
