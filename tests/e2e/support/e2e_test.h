// The fixture of every end-to-end test: it makes the test's rigs, boards and chips, and when the test
// ends it checks that none of those chips logged a misuse (a register the chip does not have, a write at
// the wrong time, a tuner access without the gate, ...). The chips outlive their rigs and boards until
// then, so a chip made in a loop or on another thread is checked as well.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/bus/sim_board.h"
#include "sim/qz7000.h"
#include "tests/e2e/support/rig.h"
#include "tests/support/linux_enums.h"

namespace orv7::test {

class E2eTest : public ::testing::Test {
public:
    // A rig with a simulated chip under the sky (none: an empty cable).
    Rig rig(std::shared_ptr<const sim::Sky> sky = nullptr, sim::Qz7000Config config = {},
            Rig::Clock clock = Rig::Clock::own);
    // A board as a board driver sets one up, with a simulated chip under the sky and options.chip.
    host::SimBoard board(std::shared_ptr<const sim::Sky> sky, host::SimBoardOptions options = {});
    // A chip on its own.
    std::shared_ptr<sim::Qz7000> chip(std::shared_ptr<const sim::Sky> sky, sim::Qz7000Config config = {});

protected:
    void TearDown() override;

private:
    void keep(std::shared_ptr<sim::Qz7000> chip);

    std::mutex mutex_;  // rigs and boards are made on several threads
    std::vector<std::shared_ptr<sim::Qz7000>> chips_;
};

template <class Param>
class E2eTestWithParam : public E2eTest, public ::testing::WithParamInterface<Param> {
};

// Tunes a frontend as a DVB application does (properties, DTV_TUNE) and waits for the lock event; the
// virtual time it took in milliseconds, or -1 when no lock came within 3 s of the last event.
std::int64_t tune_and_wait(host::Frontend& f, std::uint32_t if_khz, std::uint32_t symbol_rate, fe_delivery_system d);

// One read (up to 127 bytes) or one write of a file of the process file system, as `cat` and `echo` do
// with a control file; a read that fails gives "".
std::string read_proc_file(const std::string& path);
ssize_t write_proc_file(const std::string& path, const std::string& text);

}  // namespace orv7::test
