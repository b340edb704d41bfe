// A recording fake bus for register-level tests of the chip library. It installs itself in a handle's
// callbacks and keeps an ordered log of every access as (op, device, register, value) rows; reads
// answer from a register file that remembers writes, unless a script says otherwise; chosen accesses
// fail. Delays through the handle's delay_ms are logged too.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <utility>
#include <vector>

#include "chip/vx_fe_qz7000.h"

namespace orv7::test {

enum class Op : char { write = 'w', read = 'r', block = 'b', sleep = 's' };
enum class Dev : char { dmd = 'D', tuner = 'T', none = '-' };

struct Access {
    Op op;
    Dev dev;
    std::uint8_t reg;
    std::uint32_t value;  // byte written or read, block length, or sleep milliseconds
    friend bool operator==(const Access&, const Access&) = default;
};
std::ostream& operator<<(std::ostream& os, const Access& a);

// Row constructors for expected-sequence tables.
inline Access dw(std::uint8_t reg, std::uint8_t v) { return {Op::write, Dev::dmd, reg, v}; }
inline Access dr(std::uint8_t reg, std::uint8_t v) { return {Op::read, Dev::dmd, reg, v}; }
inline Access tw(std::uint8_t reg, std::uint8_t v) { return {Op::write, Dev::tuner, reg, v}; }
inline Access tr(std::uint8_t reg, std::uint8_t v) { return {Op::read, Dev::tuner, reg, v}; }
inline Access fw(std::uint8_t reg, std::uint32_t len) { return {Op::block, Dev::dmd, reg, len}; }
inline Access sleep_ms(std::uint32_t ms) { return {Op::sleep, Dev::none, 0, ms}; }

class FakeBus {
public:
    // Installs the fake in the handle's callbacks; the handle must outlive the fake.
    explicit FakeBus(vx_fe_qz7k_handle& handle);
    ~FakeBus();
    FakeBus(const FakeBus&) = delete;
    FakeBus& operator=(const FakeBus&) = delete;

    // Reads of (dev, reg) answer value from now on (writes no longer show).
    void set(Dev dev, std::uint8_t reg, std::uint8_t value);
    // Reads of (dev, reg) answer these values in turn; the last one repeats.
    void script(Dev dev, std::uint8_t reg, std::vector<std::uint8_t> values);
    // Sets the register file without a script: reads answer value until the next write.
    void preset(Dev dev, std::uint8_t reg, std::uint8_t value);
    // The next `times` accesses of this kind fail with `status` (times < 0: all of them).
    void fail(Op op, Dev dev, std::uint8_t reg, int times = -1, int status = -8);
    // Runs `action` once, right after the nth access of this kind from now: a chip event or another
    // party's request at a chosen point of a sequence. Sleeps match (Op::sleep, Dev::none, 0).
    void after(Op op, Dev dev, std::uint8_t reg, int nth, std::function<void()> action);
    // Every access fails from now on (a dead bus).
    void fail_all(int status = -8) { fail_all_ = status; }

    // What a read of (dev, reg) would answer now, without logging it.
    std::uint8_t value(Dev dev, std::uint8_t reg) const;

    const std::vector<Access>& log() const { return log_; }
    std::vector<Access> writes() const;  // only the write rows
    std::vector<Access> of(Dev dev) const;
    const std::vector<std::vector<std::uint8_t>>& blocks() const { return blocks_; }
    void clear() { log_.clear(), blocks_.clear(); }

private:
    using Key = std::pair<Dev, std::uint8_t>;
    struct Failure {
        Op op;
        Dev dev;
        std::uint8_t reg;
        int times;
        int status;
    };

    static int dmd_set(vx_fe_qz7k_handle* h, std::uint8_t reg, std::uint8_t value);
    static int dmd_get(vx_fe_qz7k_handle* h, std::uint8_t reg, std::uint8_t* value);
    static int tn_set(vx_fe_qz7k_handle* h, std::uint8_t reg, std::uint8_t value);
    static int tn_get(vx_fe_qz7k_handle* h, std::uint8_t reg, std::uint8_t* value);
    static int write_block(vx_fe_qz7k_handle* h, std::uint8_t reg, const std::uint8_t* data, std::uint32_t len);
    static void sleep(std::uint32_t ms);
    static FakeBus& of_handle(vx_fe_qz7k_handle* h);

    int do_write(Dev dev, std::uint8_t reg, std::uint8_t value);
    int do_read(Dev dev, std::uint8_t reg, std::uint8_t* value);
    int failure(Op op, Dev dev, std::uint8_t reg);
    void logged(const Access& a);

    vx_fe_qz7k_handle& handle_;
    std::map<Key, std::uint8_t> regs_;
    std::map<Key, std::deque<std::uint8_t>> scripts_;
    std::vector<Failure> failures_;
    struct Trigger {
        Op op;
        Dev dev;
        std::uint8_t reg;
        int remaining;
        std::function<void()> action;
    };
    std::vector<Trigger> triggers_;
    int fail_all_ = 0;
    std::vector<Access> log_;
    std::vector<std::vector<std::uint8_t>> blocks_;
};

}  // namespace orv7::test
