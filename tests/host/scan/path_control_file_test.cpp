/*
 * Tests control files reached by a file-system path, and the lookup of a served mount's frontend
 * files. PathControlFile reads and writes at a position the caller holds. It advances that
 * position only on success and returns minus the errno on failure, and its constructor throws when
 * the path cannot be opened. mounted_frontend_directory builds adapterN/frontend0 under a root.
 * mounted_frontend_files opens bs_ctrl, bs_info and bs_progress there only when the root is a
 * fuse.orv7 mount, and throws runtime_error otherwise.
 */
#include "host/scan/path_control_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "host/fuse/fuse_server.h"
#include "tests/support/fake_control_file.h"
#include "tests/support/temp_dir.h"

namespace orv7::host {
namespace {

TEST(PathControlFile, ReadsAndWritesAtThePositionGivenAndMovesIt)
{
    test::TempDir dir;
    // The file holds 7 bytes, so the one-byte write at offset 2 replaces the middle digit in place
    // instead of appending.
    std::ofstream(dir.path() / "bs_ctrl") << "0 0 0 \n";
    PathControlFile f(dir.path() / "bs_ctrl");
    EXPECT_EQ(f.name(), "bs_ctrl");
    off_t pos = 2;
    EXPECT_EQ(f.write("7", 1, &pos), 1);
    EXPECT_EQ(pos, 3);
    char buf[16] = {};
    pos = 0;
    // A 16-byte buffer against the 7-byte file returns only the bytes present and leaves pos at
    // the end.
    EXPECT_EQ(f.read(buf, sizeof buf, &pos), 7);
    EXPECT_EQ(std::string(buf, 7), "0 7 0 \n");
    EXPECT_EQ(pos, 7);
    EXPECT_EQ(f.read(buf, sizeof buf, &pos), 0);  // end of file
}

TEST(PathControlFile, AFailingCallGivesMinusItsErrnoAndLeavesThePosition)
{
    // /dev/full opens but fails every write with ENOSPC, which gives a failing call without any
    // special fixture.
    PathControlFile full("/dev/full");
    off_t pos = 0;
    EXPECT_EQ(full.write("1\n", 2, &pos), -ENOSPC);
    EXPECT_EQ(pos, 0);
    // The constructor opens the file at once, so a path under a missing directory throws here and
    // not on first use.
    EXPECT_THROW(PathControlFile("/nonexistent/bs_ctrl"), std::system_error);
}

// Only a mount of `orv7 serve` is scanned through. A directory of links laid out like one had a stop
// line written into whatever file a link named; it is refused before anything is opened.
TEST(MountedFrontendFiles, ADirectoryThatIsNoServedMountIsRefused)
{
    // dir gets a layout that looks like a mount, and elsewhere holds the file that the links name,
    // so any write through them would show there.
    test::TempDir dir, elsewhere;
    // The path comes from the root and adapter number alone; adapter2 need not exist.
    EXPECT_EQ(mounted_frontend_directory(dir.path(), 2), dir.path() / "adapter2" / "frontend0");
    const std::filesystem::path victim = elsewhere.path() / "notes.txt";
    std::ofstream(victim) << "mine\n";
    std::filesystem::create_directories(mounted_frontend_directory(dir.path(), 0));
    // Each control-file name is a symlink to the victim, so opening it by path would reach
    // notes.txt.
    for (const char* name : {"bs_ctrl", "bs_info", "bs_progress"})
        std::filesystem::create_symlink(victim, mounted_frontend_directory(dir.path(), 0) / name);
    for (const std::filesystem::path& d : {dir.path(), elsewhere.path(), std::filesystem::path("/nonexistent")}) {
        SCOPED_TRACE(d);
        try {
            mounted_frontend_files(d, 0);
            ADD_FAILURE() << "taken as a mount";
        } catch (const std::runtime_error& e) {
            // The message names the required file-system type, so the check is by mount type and
            // not by layout.
            EXPECT_NE(std::string(e.what()).find("is no mount of the control files (a file system of type fuse.orv7)"),
                      std::string::npos)
                << e.what();
        }
    }
    // The victim still holding its text shows the refusal came before anything was opened or
    // written.
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine\n");
}

// On a served mount: bs_ctrl and bs_info for reading and writing, bs_progress for reading, and nothing
// else; an adapter that is not served is named.
TEST(MountedFrontendFiles, OpensTheControlFilesOfAServedMount)
{
    test::TempDir dir;
    // optional lets the server be built inside the try and still outlive it for the rest of the
    // test.
    std::optional<FuseServer> server;
    try {
        server.emplace(dir.path(),
                       std::vector<ServedFile>{
                           {"adapter0/frontend0", std::make_shared<test::FakeControlFile>("bs_ctrl", 0644)},
                           {"adapter0/frontend0", std::make_shared<test::FakeControlFile>("bs_info", 0644)},
                           {"adapter0/frontend0", std::make_shared<test::FakeControlFile>("bs_progress", 0444)},
                           {"adapter0/frontend0", std::make_shared<test::FakeControlFile>("other", 0644)},
                           {"adapter1/frontend0", std::make_shared<test::FakeControlFile>("bs_info", 0644)}});
    } catch (const FuseError& e) {
        // An environment without FUSE skips the test; any other mount failure is rethrown.
        if (e.unavailable())
            GTEST_SKIP() << "no FUSE mount possible here: " << e.what();
        throw;
    }
    // Pairing each name with its mode lets one comparison check both which files came back and
    // their permissions.
    std::vector<std::pair<std::string, unsigned>> files;
    for (const auto& f : mounted_frontend_files(dir.path(), 0))
        files.emplace_back(f->name(), f->mode());
    // The file named other is served but not returned.
    EXPECT_EQ(files, (std::vector<std::pair<std::string, unsigned>>{
                         {"bs_ctrl", 0644}, {"bs_info", 0644}, {"bs_progress", 0444}}));
    // Adapter 1 serves only bs_info and adapter 2 serves nothing; both throw, so an incomplete set
    // is refused as well as a missing adapter.
    for (int adapter : {1, 2}) {
        SCOPED_TRACE(adapter);
        EXPECT_THROW(mounted_frontend_files(dir.path(), adapter), std::runtime_error);
    }
}

}  // namespace
}  // namespace orv7::host
