// A frontend over the fake chip library with its control files, in a virtual clock of its own that
// only moves when the test thread waits too.
#pragma once

#include <string>
#include <string_view>

#include "adapter/orv7_drv.h"
#include "kernel/clock.h"
#include "kernel/delay.h"
#include "kernel/proc_fs.h"
#include "tests/adapter/fake_chip/fixture.h"

namespace orv7::test {

// Every byte a read of the file gives, through successive reads of an open file.
inline std::string read_whole(const std::string& path)
{
    kernel::ProcFile f(path);
    std::string text;
    char buf[128];
    for (ssize_t n; (n = f.read(buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

inline ssize_t write_once(const std::string& path, std::string_view text)
{
    kernel::ProcFile f(path);
    return f.write(text.data(), text.size());
}

class ScanFrontend : public FakeChipFrontend {
protected:
    ScanFrontend()
    {
        dir = proc_mkdir("orv7_scan_test", nullptr);
        EXPECT_EQ(orv7_proc_init(fe, dir), 0);
        alive_before = kernel::kthreads_alive();
    }
    ~ScanFrontend() override
    {
        if (fe != nullptr)
            orv7_release(fe);
        fe = nullptr;
        proc_remove(dir);
        EXPECT_EQ(kernel::kthreads_alive(), alive_before);  // every worker joined
    }

    static std::string path(const char* file) { return std::string("orv7_scan_test/") + file; }
    ssize_t ctrl(std::string_view text) { return write_once(path("bs_ctrl"), text); }
    std::string ctrl_line() { return read_whole(path("bs_ctrl")); }
    ssize_t select(std::string_view text) { return write_once(path("bs_info"), text); }
    std::string info_line() { return read_whole(path("bs_info")); }
    std::string progress_line() { return read_whole(path("bs_progress")); }

    bool running() { return test_bit(ORV7_BS_RUNNING, &state->bs_flags) != 0; }
    // Lets virtual time run until the worker has ended on its own.
    void wait_for_scan_end()
    {
        while (running())
            msleep(100);
    }
    double now_ms() { return kernel::now_ms(); }

    // A scan of ten 100 ms steps from 950 MHz that finds `found`.
    void script(std::vector<vx_fe_bs_tp> found, int steps = 10)
    {
        for (int i = 0; i < steps; ++i)
            fake_chip().scan.steps.push_back(
                {950000u + 100000u * i, 0, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i / 2)});
        fake_chip().scan.found = std::move(found);
    }

    kernel::ScopedClock clock_scope{std::make_shared<kernel::VirtualClock>()};
    kernel::Clock::Participant me{clock_scope.get()};
    proc_dir_entry* dir = nullptr;
    int alive_before = 0;
};

}  // namespace orv7::test
