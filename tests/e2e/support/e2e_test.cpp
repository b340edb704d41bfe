/*
 * Implements the end-to-end fixture's factories, its teardown check and three free helpers. Every
 * chip made through rig, board or chip is passed to keep, which stores it under the mutex, and
 * TearDown expects each stored chip's misuse log to be empty. tune_and_wait drives a frontend the
 * way a DVB application does and measures the time to lock on the installed kernel clock. The
 * proc-file helpers each do a single read or write.
 */
#include "tests/e2e/support/e2e_test.h"

#include <chrono>

#include "kernel/clock.h"
#include "kernel/proc_fs.h"

namespace orv7::test {

void E2eTest::TearDown()
{
    // The lock is held for the whole check, so a chip kept late from another thread cannot change
    // the vector while it is walked.
    std::lock_guard lk(mutex_);
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "chip " << i << " of " << chips_.size());
        EXPECT_TRUE(chips_[i]->log().empty()) << chips_[i]->log().to_string();
    }
}

void E2eTest::keep(std::shared_ptr<sim::Qz7000> chip)
{
    std::lock_guard lk(mutex_);
    chips_.push_back(std::move(chip));
}

Rig E2eTest::rig(std::shared_ptr<const sim::Sky> sky, sim::Qz7000Config config, Rig::Clock clock)
{
    // The lambda captures this, so the rig's constructor registers its chip with this fixture
    // before the rig is returned.
    return Rig([this](std::shared_ptr<sim::Qz7000> c) { keep(std::move(c)); }, std::move(sky), config, clock);
}

host::SimBoard E2eTest::board(std::shared_ptr<const sim::Sky> sky, host::SimBoardOptions options)
{
    return host::SimBoard(chip(std::move(sky), options.chip), options);
}

std::shared_ptr<sim::Qz7000> E2eTest::chip(std::shared_ptr<const sim::Sky> sky, sim::Qz7000Config config)
{
    auto c = std::make_shared<sim::Qz7000>(std::move(sky), config);
    keep(c);
    return c;
}

std::int64_t tune_and_wait(host::Frontend& f, std::uint32_t if_khz, std::uint32_t symbol_rate, fe_delivery_system d)
{
    using namespace std::chrono_literals;
    kernel::Clock& clock = kernel::clock();
    std::vector<dtv_property> props = {host::property(DTV_CLEAR), host::property(DTV_DELIVERY_SYSTEM, d),
                                       host::property(DTV_FREQUENCY, if_khz),
                                       host::property(DTV_SYMBOL_RATE, symbol_rate), host::property(DTV_TUNE)};
    if (f.set_properties(props) != 0)
        return -1;
    const auto start = clock.now();
    dvb_frontend_event e{};
    // Each wait has its own 3000 ms limit, so events without FE_HAS_LOCK restart the wait, and the
    // total can run past 3 s.
    while (f.get_event(&e, 3000ms) == 0)
        if (e.status & FE_HAS_LOCK)
            return (clock.now() - start) / 1ms;
    return -1;
}

std::string read_proc_file(const std::string& path)
{
    kernel::ProcFile f(path);
    char buf[128];
    const ssize_t n = f.read(buf, sizeof buf);
    // A count of zero or less gives an empty string.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

ssize_t write_proc_file(const std::string& path, const std::string& text)
{
    kernel::ProcFile f(path);
    return f.write(text.data(), text.size());
}

}  // namespace orv7::test
