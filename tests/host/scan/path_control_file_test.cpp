#include "host/scan/path_control_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace orv7::host {
namespace {

TEST(PathControlFile, ReadsAndWritesAtThePositionGivenAndMovesIt)
{
    test::TempDir dir;
    std::ofstream(dir.path() / "bs_ctrl") << "0 0 0 \n";
    PathControlFile f(dir.path() / "bs_ctrl");
    EXPECT_EQ(f.name(), "bs_ctrl");
    off_t pos = 2;
    EXPECT_EQ(f.write("7", 1, &pos), 1);
    EXPECT_EQ(pos, 3);
    char buf[16] = {};
    pos = 0;
    EXPECT_EQ(f.read(buf, sizeof buf, &pos), 7);
    EXPECT_EQ(std::string(buf, 7), "0 7 0 \n");
    EXPECT_EQ(pos, 7);
    EXPECT_EQ(f.read(buf, sizeof buf, &pos), 0);  // end of file
}

TEST(PathControlFile, AFailingCallGivesMinusItsErrnoAndLeavesThePosition)
{
    PathControlFile full("/dev/full");
    off_t pos = 0;
    EXPECT_EQ(full.write("1\n", 2, &pos), -ENOSPC);
    EXPECT_EQ(pos, 0);
    EXPECT_THROW(PathControlFile("/nonexistent/bs_ctrl"), std::system_error);
}

TEST(MountedFrontendFiles, ListsTheAdaptersFilesAndRefusesADirectoryWithoutBsCtrl)
{
    test::TempDir dir;
    EXPECT_THROW(mounted_frontend_files(dir.path(), 0), std::runtime_error);
    std::filesystem::create_directories(mounted_frontend_directory(dir.path(), 2));
    EXPECT_EQ(mounted_frontend_directory(dir.path(), 2), dir.path() / "adapter2" / "frontend0");
    for (const char* name : {"bs_ctrl", "bs_info"})
        std::ofstream(dir.path() / "adapter2" / "frontend0" / name) << "0 \n";
    std::vector<std::string> names;
    for (const auto& f : mounted_frontend_files(dir.path(), 2))
        names.push_back(f->name());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bs_ctrl", "bs_info"}));
    EXPECT_THROW(mounted_frontend_files(dir.path(), 0), std::runtime_error);
}

}  // namespace
}  // namespace orv7::host
