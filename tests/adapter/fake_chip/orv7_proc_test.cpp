// The control files: their text formats, limits and errors as a process sees them, their creation,
// and their removal when the frontend is released.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kernel/kthread.h"
#include "kernel/sched.h"
#include "tests/adapter/fake_chip/scan_fixture.h"

namespace {

using namespace orv7::test;

using ControlFiles = ScanFrontend;

TEST_F(ControlFiles, StartBusyAndTheLines)
{
    EXPECT_EQ(ctrl_line(), "0 0 0 \n");
    script({}, 10);
    EXPECT_EQ(ctrl("1 950 2150 1 45"), 15);
    EXPECT_EQ(ctrl("1 950 2150 1 45"), -EBUSY);
    EXPECT_EQ(ctrl_line(), "1 0 0 \n");
    wait_for_scan_end();
    EXPECT_EQ(ctrl_line(), "0 0 0 \n");
    EXPECT_EQ(select("0"), -EINVAL);  // nothing found: every index is rejected
}

// Every row of the failure table, on a fresh open file each (position 0) unless said otherwise.
TEST_F(ControlFiles, RejectedWrites)
{
    struct Case {
        const char* text;
        ssize_t result;
    };
    for (const Case& c : {
             Case{"1 949 2150 1 45", -EINVAL},
             Case{"1 950 2151 1 45", -EINVAL},
             Case{"1 950 2150 0 45", -EINVAL},
             Case{"1 950 2150 1 46", -EINVAL},
             Case{"1 2 3", -EINVAL},
             Case{"1 950 2150 1 x", -EINVAL},
             Case{"1 -950 2150 1 45", -EINVAL},
             // Numbers beyond 32 bits would wrap into others: a ceiling of 1 MSym/s, a range from 950 MHz.
             Case{"1 950 2150 1 4294967297", -EINVAL},
             Case{"1 4294968246 2150 1 45", -EINVAL},
             Case{"1 950 2150 18446744073709551617 45", -EINVAL},
             Case{"4294967296 950 2150 1 45", -EINVAL},
             Case{"", 0},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ctrl(c.text), c.result);
        EXPECT_FALSE(running());
    }
    EXPECT_TRUE(fake_chip().take_calls().empty());

    // A command is at most 99 bytes: a longer write is refused whole, whatever its first 99 bytes say.
    const std::string padded = "1 950 2150 1" + std::string(90, ' ') + "45";
    EXPECT_EQ(ctrl(padded), -EINVAL);
    const std::string long_text = "0 0 0 0 0" + std::string(150, ' ');
    EXPECT_EQ(ctrl(long_text), -EINVAL);
    EXPECT_FALSE(running());
    // A user buffer the process cannot reach.
    orv7::kernel::ProcFile g(path("bs_ctrl"));
    EXPECT_EQ(g.write(nullptr, 15), -EFAULT);
}

// A program writes as the shells, coreutils and Python do: after a short write the rest again, until all
// is written or an error comes. An answer of 0 to a non-empty write would keep it there for ever; here
// it gives up after a few tries, and the test names the write.
std::optional<ssize_t> write_all(orv7::kernel::ProcFile& f, std::string_view text)
{
    std::size_t done = 0;
    for (int tries = 0; done < text.size(); ++tries) {
        if (tries == 5)
            return std::nullopt;
        const ssize_t n = f.write(text.data() + done, text.size() - done);
        if (n < 0)
            return n;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Every write to bs_ctrl and bs_info is taken whole or refused, on one open file write after write (a
// shell's `exec 3>bs_ctrl; echo 0 0 0 0 0 >&3; echo 1 950 2150 1 45 >&3`): each is a command of its own
// at whatever position the last one left.
TEST_F(ControlFiles, EveryWriteIsTakenWholeOrRefused)
{
    std::vector<vx_fe_bs_tp> found;
    for (std::uint32_t i = 0; i < 12; ++i)
        found.push_back({1000000 + 20000 * i, 27500, VX_FE_MODE_DVBS, 0});
    script(found, 1);
    fake_chip().lock_state = VX_FE_LOCKED;
    const std::string line_99 = "0 0 0 0 0" + std::string(89, ' ') + "\n";
    const std::string line_100 = line_99 + " ";
    struct Case {
        const char* file;
        std::vector<std::string> writes;
        std::vector<std::optional<ssize_t>> results;
    };
    const Case cases[] = {
        {"bs_ctrl", {"0 0 0 0 0\n", "1 950 2150 1 45\n"}, {10, 16}},
        {"bs_ctrl", {"1 950 2150 1 45\n", "1 950 2150 1 45\n"}, {16, -EBUSY}},
        {"bs_ctrl", {line_99, line_99}, {99, 99}},
        {"bs_ctrl", {line_100, std::string(4096, ' ')}, {-EINVAL, -EINVAL}},
        {"bs_ctrl", {"1 950 2150 1 x\n", "0 0 0 0 0\n"}, {-EINVAL, 10}},
        {"bs_info", {"3\n", std::string(100, '1')}, {2, -EINVAL}},
        {"bs_info", {"3\n", "11\n", "5\n"}, {2, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << ", first write \"" << c.writes[0].substr(0, 20) << "\"");
        orv7::kernel::ProcFile f(path(c.file));
        for (std::size_t i = 0; i < c.writes.size(); ++i)
            EXPECT_EQ(write_all(f, c.writes[i]), c.results[i]) << "write " << i;
        wait_for_scan_end();
    }
    // The last command of each file counts: the scan at 950 to 2150 ran (and found the twelve), index 5.
    EXPECT_EQ(ctrl_line(), "0 12 0 \n");
    EXPECT_EQ(info_line().substr(0, 10), "5 1100000 ");
}

// A position that a write cannot move past, as the kernel refuses it for any file, is refused here
// too, and the position stays.
TEST_F(ControlFiles, WritesAtPositionsNoFileHas)
{
    for (const char* file : {"bs_ctrl", "bs_info"}) {
        struct file* f = nullptr;
        ASSERT_EQ(orv7::kernel::proc_open(path(file), &f), 0);
        for (const loff_t at :
             {loff_t{-1}, std::numeric_limits<loff_t>::min(), std::numeric_limits<loff_t>::max() - 1}) {
            SCOPED_TRACE(testing::Message() << file << " at " << at);
            loff_t pos = at;
            EXPECT_EQ(orv7::kernel::proc_write(f, "0 0 0 0 0", 9, &pos), -EINVAL);
            EXPECT_EQ(pos, at);
        }
        orv7::kernel::proc_close(f);
    }
}

// The order of the range is not checked: reversed, the sweep is empty.
TEST_F(ControlFiles, ReversedRangeIsAccepted)
{
    EXPECT_EQ(ctrl("1 2150 950 1 45"), 15);
    wait_for_scan_end();
    EXPECT_EQ(ctrl_line(), "0 0 0 \n");
}

TEST_F(ControlFiles, StartWithASignalPending)
{
    orv7::kernel::raise_signal(current);
    EXPECT_EQ(ctrl("1 950 2150 1 45"), -EINTR);
    orv7::kernel::clear_signal(current);
    EXPECT_FALSE(running());
}

struct Writer {
    std::string path;
    std::atomic<task_struct*> task{nullptr};
};

int write_start(void* data)
{
    auto* w = static_cast<Writer*>(data);
    w->task = current;
    return static_cast<int>(write_once(w->path, "1 950 2150 1 45"));
}

// A start that waits for the device lock gives up when a signal arrives.
TEST_F(ControlFiles, StartInterruptedWhileWaitingForTheLock)
{
    mutex_lock(&state->lock);
    Writer w{path("bs_ctrl")};
    task_struct* t = kthread_create(write_start, &w, "writer");
    wake_up_process(t);
    msleep(10);
    orv7::kernel::raise_signal(w.task.load());
    EXPECT_EQ(kthread_stop(t), -512);
    mutex_unlock(&state->lock);
    EXPECT_FALSE(running());
}

TEST_F(ControlFiles, ResultIndexBounds)
{
    std::vector<vx_fe_bs_tp> found;
    for (std::uint32_t i = 0; i < 12; ++i)
        found.push_back({1000000 + 20000 * i, 27500, VX_FE_MODE_DVBS, 0});
    script(found, 1);
    fake_chip().lock_state = VX_FE_LOCKED;
    ASSERT_GT(ctrl("1 950 2150 1 45"), 0);
    wait_for_scan_end();
    EXPECT_EQ(ctrl_line(), "0 12 0 \n");
    for (const char* bad : {"12", "-1", "x", "", "4294967296", "4294967307", "18446744073709551616"})
        EXPECT_EQ(select(bad), bad[0] == '\0' ? 0 : -EINVAL) << bad;
    EXPECT_EQ(select("11\n"), 3);
    EXPECT_EQ(info_line(), "11 1220000 27500000 5 0 1 9 0 3 \n");

    // Reads continue at the reader's position, then end of file; bs_ctrl gives its line to the first.
    orv7::kernel::ProcFile info(path("bs_info"));
    char part[8];
    EXPECT_EQ(info.read(part, 5), 5);
    EXPECT_EQ(std::string(part, 5), "11 12");
    orv7::kernel::ProcFile ctrl_file(path("bs_ctrl"));
    EXPECT_EQ(ctrl_file.read(part, 3), 3);
    EXPECT_EQ(ctrl_file.read(part, 3), 0);
}

// bs_quality: a line per result in bs_info's order with what the re-check measured, C/N in 0.001 dB
// and strength on the DVB core's scale (the library's 80 %: 52428), "-" for what it could not measure;
// empty while a scan runs. Read in parts, it continues where the reader stopped.
TEST_F(ControlFiles, QualityOfEachResult)
{
    EXPECT_EQ(read_whole(path("bs_quality")), "");
    std::vector<vx_fe_bs_tp> found;
    for (std::uint32_t i = 0; i < 3; ++i)
        found.push_back({1000000 + 20000 * i, 27500, VX_FE_MODE_DVBS2, 0});
    script(found, 1);
    fake_chip().lock_state = VX_FE_LOCKED;
    fake_chip().snr = 9125;
    fake_chip().strength = 80;
    ASSERT_GT(ctrl("1 950 2150 1 45"), 0);
    EXPECT_EQ(read_whole(path("bs_quality")), "");
    wait_for_scan_end();
    EXPECT_EQ(read_whole(path("bs_quality")), "0 9125 52428\n1 9125 52428\n2 9125 52428\n");
    orv7::kernel::ProcFile part(path("bs_quality"));
    char buf[16];
    ASSERT_EQ(part.read(buf, 7), 7);
    ASSERT_EQ(part.read(buf, 7), 7);
    EXPECT_EQ(std::string(buf, 7), "52428\n1");

    fake_chip().snr_result = -1;
    ASSERT_GT(ctrl("1 950 2150 1 45"), 0);
    wait_for_scan_end();
    fake_chip().strength_result = -1;
    EXPECT_EQ(read_whole(path("bs_quality")), "0 - 52428\n1 - 52428\n2 - 52428\n");
    ASSERT_GT(ctrl("1 950 2150 1 45"), 0);
    wait_for_scan_end();
    EXPECT_EQ(read_whole(path("bs_quality")), "0 - -\n1 - -\n2 - -\n");
}

TEST_F(ControlFiles, CreatedOnceEach)
{
    const auto files = orv7::kernel::proc_list("orv7_scan_test");
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].name, "bs_ctrl");
    EXPECT_EQ(files[0].mode, S_IFREG | 0644);
    EXPECT_EQ(files[1].name, "bs_info");
    EXPECT_EQ(files[1].mode, S_IFREG | 0644);
    EXPECT_EQ(files[2].name, "bs_progress");
    EXPECT_EQ(files[2].mode, S_IFREG | 0444);
    EXPECT_EQ(files[3].name, "bs_quality");
    EXPECT_EQ(files[3].mode, S_IFREG | 0444);
    EXPECT_EQ(write_once(path("bs_progress"), "1"), -EIO);
    EXPECT_EQ(write_once(path("bs_quality"), "1"), -EIO);
}

// When bs_info cannot be created, bs_ctrl stays.
TEST(ProcInit, FailsWhenAFileCannotBeCreated)
{
    RecordingI2c bus;
    struct dvb_frontend* fe = orv7_attach(bus.adapter());
    proc_dir_entry* dir = proc_mkdir("orv7_proc_init_test", nullptr);
    proc_create_data("bs_info", 0644, dir, nullptr, nullptr);
    EXPECT_EQ(orv7_proc_init(fe, dir), -ENOMEM);
    EXPECT_TRUE(orv7::kernel::proc_stat("orv7_proc_init_test/bs_ctrl").has_value());
    orv7_release(fe);
    EXPECT_FALSE(orv7::kernel::proc_stat("orv7_proc_init_test/bs_ctrl").has_value());
    proc_remove(dir);
}

// Only bs_ctrl and bs_info decide the result: without bs_progress or bs_quality a scan can still be
// made and read.
TEST(ProcInit, TheReadOnlyFilesAreNotNeeded)
{
    for (const char* taken : {"bs_progress", "bs_quality"}) {
        SCOPED_TRACE(taken);
        RecordingI2c bus;
        struct dvb_frontend* fe = orv7_attach(bus.adapter());
        proc_dir_entry* dir = proc_mkdir("orv7_proc_init_optional", nullptr);
        proc_create_data(taken, 0444, dir, nullptr, nullptr);
        EXPECT_EQ(orv7_proc_init(fe, dir), 0);
        EXPECT_TRUE(orv7::kernel::proc_stat("orv7_proc_init_optional/bs_ctrl").has_value());
        EXPECT_TRUE(orv7::kernel::proc_stat("orv7_proc_init_optional/bs_info").has_value());
        orv7_release(fe);
        proc_remove(dir);
    }
}

// A second call moves the files: release then leaves nothing behind that would reach the freed record.
TEST(ProcInit, CalledTwiceKeepsOneSet)
{
    RecordingI2c bus;
    struct dvb_frontend* fe = orv7_attach(bus.adapter());
    proc_dir_entry* first = proc_mkdir("orv7_proc_init_first", nullptr);
    proc_dir_entry* second = proc_mkdir("orv7_proc_init_second", nullptr);
    ASSERT_EQ(orv7_proc_init(fe, first), 0);
    ASSERT_EQ(orv7_proc_init(fe, second), 0);
    EXPECT_TRUE(orv7::kernel::proc_list("orv7_proc_init_first").empty());
    EXPECT_EQ(orv7::kernel::proc_list("orv7_proc_init_second").size(), 4u);
    orv7_release(fe);
    EXPECT_TRUE(orv7::kernel::proc_list("orv7_proc_init_second").empty());
    proc_remove(first);
    proc_remove(second);
}

int hold_lock_100ms(void* data)
{
    auto* s = static_cast<orv7_state*>(data);
    mutex_lock(&s->lock);
    msleep(100);
    mutex_unlock(&s->lock);
    return 0;
}

// Release removes the files: an open file reaches no handler afterwards, and a start request in
// flight is waited for and its scan stopped before the record is freed.
TEST_F(ControlFiles, ReleaseWithFilesOpenAndAStartInFlight)
{
    script({}, 100);
    orv7::kernel::ProcFile open_file(path("bs_ctrl"));
    task_struct* holder = kthread_create(hold_lock_100ms, state, "holder");
    wake_up_process(holder);
    msleep(10);
    Writer w{path("bs_ctrl")};
    task_struct* writer = kthread_create(write_start, &w, "writer");
    wake_up_process(writer);
    msleep(10);  // the start request waits for the lock
    orv7_release(fe);
    fe = nullptr;
    EXPECT_EQ(kthread_stop(writer), 15);
    kthread_stop(holder);
    const std::vector<std::string> calls = fake_chip().take_calls();
    // The scan the request started was stopped at its first step, and the chip it woke put back to sleep.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "blindscan aborted at 950000"), calls.end());
    EXPECT_EQ(calls.back(), "sleep");
    char buf[16];
    EXPECT_EQ(open_file.read(buf, sizeof buf), -EIO);
    EXPECT_EQ(orv7::kernel::ProcFile(path("bs_ctrl")).error(), -ENOENT);
}

}  // namespace
