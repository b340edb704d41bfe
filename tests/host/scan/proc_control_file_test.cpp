#include "host/scan/proc_control_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "kernel/proc_fs.h"

namespace orv7::host {
namespace {

// A file whose text is its data's string; a write replaces it.
ssize_t text_read(struct file* f, char __user* buf, size_t count, loff_t* ppos)
{
    const auto* text = static_cast<std::string*>(PDE_DATA(file_inode(f)));
    return simple_read_from_buffer(buf, count, ppos, text->data(), text->size());
}

ssize_t text_write(struct file* f, const char __user* buf, size_t count, loff_t* ppos)
{
    auto* text = static_cast<std::string*>(PDE_DATA(file_inode(f)));
    text->assign(buf, count);
    *ppos += static_cast<loff_t>(count);
    return static_cast<ssize_t>(count);
}

const struct file_operations k_text_fops = {.owner = nullptr, .read = text_read, .write = text_write};

// The entries of a directory of the process file system, reached as control files: each call at the
// position given, the entry's mode, and -EIO once the entry is gone, as the kernel answers.
TEST(ProcControlFile, ReachesTheEntriesHandlersAtTheGivenPosition)
{
    std::string ctrl = "0 0 0 \n", progress = "idle\n";
    proc_dir_entry* dir = proc_mkdir("proc_control_file_test", nullptr);
    proc_mkdir("sub", dir);
    proc_create_data("bs_progress", 0444, dir, &k_text_fops, &progress);
    proc_create_data("bs_ctrl", 0644, dir, &k_text_fops, &ctrl);

    const auto files = proc_control_files("proc_control_file_test");
    ASSERT_EQ(files.size(), 2u);  // the files by name, not the directory
    ControlFile& f = *files[0];
    EXPECT_EQ(f.name(), "bs_ctrl");
    EXPECT_EQ(f.mode(), 0644u);
    EXPECT_EQ(files[1]->name(), "bs_progress");
    EXPECT_EQ(files[1]->mode(), 0444u);

    char buf[16] = {};
    off_t pos = 2;
    EXPECT_EQ(f.read(buf, 3, &pos), 3);
    EXPECT_EQ(std::string(buf, 3), "0 0");
    EXPECT_EQ(pos, 5);
    pos = 0;
    EXPECT_EQ(f.write("1 950 2150 1 45\n", 16, &pos), 16);
    EXPECT_EQ(pos, 16);
    EXPECT_EQ(ctrl, "1 950 2150 1 45\n");

    proc_remove(dir);
    pos = 0;
    EXPECT_EQ(f.read(buf, sizeof buf, &pos), -EIO);
    EXPECT_THROW(ProcControlFile("proc_control_file_test/bs_ctrl"), std::runtime_error);
}

}  // namespace
}  // namespace orv7::host
