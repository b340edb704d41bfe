// Process-file-system entries: creation, lookup by path, handlers with their data and position, and
// removal that waits for handlers in flight and keeps them off afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "kernel/clock.h"
#include "kernel/delay.h"
#include "kernel/kthread.h"
#include "kernel/proc_fs.h"

using namespace std::chrono_literals;
using orv7::kernel::ProcFile;

namespace {

// A file whose text is its data's string; a write replaces it and takes `write_ms` of virtual time.
struct Text {
    std::string text;
    unsigned write_ms = 0;
    std::atomic<int> writes{0};
};

ssize_t text_read(struct file* f, char __user* buf, size_t count, loff_t* ppos)
{
    const auto* t = static_cast<Text*>(PDE_DATA(file_inode(f)));
    return simple_read_from_buffer(buf, count, ppos, t->text.data(), t->text.size());
}

ssize_t text_write(struct file* f, const char __user* buf, size_t count, loff_t* ppos)
{
    auto* t = static_cast<Text*>(PDE_DATA(file_inode(f)));
    if (t->write_ms != 0)
        msleep(t->write_ms);
    t->text.assign(buf, count);
    *ppos += static_cast<loff_t>(count);
    ++t->writes;
    return static_cast<ssize_t>(count);
}

const struct file_operations k_text_fops = {.owner = nullptr, .read = text_read, .write = text_write};
const struct file_operations k_read_only_fops = {.owner = nullptr, .read = text_read, .write = nullptr};

std::string read_all(ProcFile& f)
{
    std::string out;
    char buf[4];
    for (ssize_t n; (n = f.read(buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST(ProcFs, EntriesByPath)
{
    Text a{"alpha\n"}, b{"beta\n"};
    proc_dir_entry* dir = proc_mkdir("proc_fs_test", nullptr);
    proc_dir_entry* sub = proc_mkdir("sub", dir);
    proc_dir_entry* file_a = proc_create_data("a", 0644, sub, &k_text_fops, &a);
    ASSERT_NE(file_a, nullptr);
    ASSERT_NE(proc_create_data("b", 0444, sub, &k_read_only_fops, &b), nullptr);
    EXPECT_EQ(proc_create_data("a", 0644, sub, &k_text_fops, &b), nullptr);  // the name is taken

    const auto info = orv7::kernel::proc_stat("proc_fs_test/sub/a");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->mode, S_IFREG | 0644);
    EXPECT_EQ(orv7::kernel::proc_stat("/proc_fs_test/sub")->mode, S_IFDIR | 0555);
    EXPECT_FALSE(orv7::kernel::proc_stat("proc_fs_test/sub/c").has_value());
    EXPECT_FALSE(orv7::kernel::proc_stat("proc_fs_test/sub/a/x").has_value());
    const auto listed = orv7::kernel::proc_list("proc_fs_test/sub");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "a");
    EXPECT_EQ(listed[1].name, "b");

    ProcFile fa("proc_fs_test/sub/a");
    ASSERT_EQ(fa.error(), 0);
    EXPECT_EQ(read_all(fa), "alpha\n");  // successive reads continue, then end of file
    ProcFile fb("proc_fs_test/sub/b");
    EXPECT_EQ(fb.write("x", 1), -EIO);  // no write handler
    EXPECT_EQ(ProcFile("proc_fs_test/sub/c").error(), -ENOENT);
    EXPECT_EQ(ProcFile("proc_fs_test/sub").error(), -EISDIR);

    proc_remove(dir);
    EXPECT_FALSE(orv7::kernel::proc_stat("proc_fs_test").has_value());
    EXPECT_EQ(fa.read(nullptr, 0), -EIO);                         // a file still open reaches no handler any more
    proc_dir_entry* again = proc_mkdir("proc_fs_test", nullptr);  // the name is free again
    EXPECT_NE(again, nullptr);
    proc_remove(again);
    proc_remove(nullptr);  // nothing to remove: no effect
}

// A handler as the blind-scan control files have: it takes a text written at the start of the file
// (moving the position, as simple_write_to_buffer does) and then refuses anything but "ok".
ssize_t picky_write(struct file*, const char __user* buf, size_t count, loff_t* ppos)
{
    if (*ppos != 0)
        return 0;
    char text[8] = {};
    const ssize_t n = simple_write_to_buffer(text, sizeof text - 1, ppos, buf, count);
    if (n <= 0)
        return n;
    return std::string(text) == "ok" ? n : -EINVAL;
}

// As write(2): the position moves only with a write that succeeds, so a refused write can be retried on
// the same open file.
TEST(ProcFs, ARefusedWriteLeavesThePosition)
{
    const struct file_operations picky = {.owner = nullptr, .read = nullptr, .write = picky_write};
    proc_dir_entry* e = proc_create_data("proc_fs_test_picky", 0644, nullptr, &picky, nullptr);
    ProcFile f("proc_fs_test_picky");
    EXPECT_EQ(f.write("no", 2), -EINVAL);
    EXPECT_EQ(f.write("ok", 2), 2);
    EXPECT_EQ(f.write("ok", 2), 0);  // not at the start any more: nothing taken
    proc_remove(e);
}

int write_slowly(void* data)
{
    ProcFile f("proc_fs_test_busy/slow");
    static_cast<Text*>(data)->writes += f.write("new", 3) == 3 ? 10 : 0;
    return 0;
}

// Removal waits for a handler that is running, and then none runs again: the data may be freed.
TEST(ProcFs, RemovalWaitsForHandlersInFlight)
{
    orv7::kernel::ScopedClock scope(std::make_shared<orv7::kernel::VirtualClock>());
    orv7::kernel::Clock::Participant me(scope.get());
    Text t{"old", 500};
    proc_dir_entry* dir = proc_mkdir("proc_fs_test_busy", nullptr);
    proc_create_data("slow", 0644, dir, &k_text_fops, &t);
    task_struct* writer = kthread_create(write_slowly, &t, "writer");
    wake_up_process(writer);
    msleep(100);  // the write is in its handler now
    proc_remove(dir);
    EXPECT_EQ(scope.get().now(), 500ms);  // until the handler returned
    EXPECT_EQ(t.text, "new");
    kthread_stop(writer);
    EXPECT_EQ(t.writes.load(), 11);
    EXPECT_EQ(ProcFile("proc_fs_test_busy/slow").error(), -ENOENT);
}

}  // namespace
