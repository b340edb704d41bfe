// A fault injector: passes transfers on to another adapter, except those a rule picks, which it fails
// with a negative errno (nothing reaches the bus) or NACKs with a short count (the messages before the
// refused one are carried out). Rules pick a transfer by number (counting from 0 through this
// injector), a register of a device (the first message writes that register number to that address),
// or a seeded fraction of all transfers. The chip can also vanish, as a chip taken off the board: from
// some transfer on, every transfer is refused at its first message.
#pragma once

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "kernel/i2c.h"

namespace orv7::host {

class FaultInjector : public kernel::I2cBus {
public:
    struct Fault {
        enum class Kind { fail, nack } kind = Kind::fail;
        int error = -EIO;  // for fail: the negative errno returned
        int nack_at = -1;  // for nack: the message refused (-1: the last); the result is its index
        static Fault fail(int error = -EIO) { return {Kind::fail, error, -1}; }
        static Fault nack(int at_message = -1) { return {Kind::nack, 0, at_message}; }
    };

    explicit FaultInjector(struct i2c_adapter* inner, const char* name = "orv7-faults");

    // Transfer number n (0 = the first this injector sees).
    void on_transfer(std::uint64_t n, Fault fault);
    // Every transfer whose first message writes reg to addr (register writes and reads), `times` times
    // (-1: always).
    void on_register(std::uint16_t addr, std::uint8_t reg, Fault fault, int times = -1);
    // Each transfer with probability `fraction`, drawn from a generator seeded with `seed`.
    void at_random(double fraction, std::uint64_t seed, Fault fault);
    // The same, each fault picked from `faults` by a second draw of the generator.
    void at_random(double fraction, std::uint64_t seed, std::vector<Fault> faults);
    // From transfer n on (vanish_from) or from the next one (vanish), no address is acknowledged: every
    // transfer is NACKed at its first message and nothing reaches the bus, whatever the other rules say.
    void vanish_from(std::uint64_t n);
    void vanish();
    // Ends every rule and the vanishing: from the next transfer on, everything is passed on.
    void clear();

    std::uint64_t transfers() const;  // seen so far
    std::uint64_t injected() const;   // faults injected so far

    int xfer(struct i2c_msg* msgs, int num) override;

private:
    struct RegisterRule {
        std::uint16_t addr;
        std::uint8_t reg;
        Fault fault;
        int times;
    };
    struct TransferRule {
        std::uint64_t n;
        Fault fault;
    };

    std::optional<Fault> pick(const struct i2c_msg* msgs, int num);
    std::uint64_t next_random();

    struct i2c_adapter* inner_;
    mutable std::mutex mutex_;
    std::vector<TransferRule> by_transfer_;
    std::vector<RegisterRule> by_register_;
    double fraction_ = 0;
    std::vector<Fault> random_faults_;
    std::uint64_t random_state_ = 0;
    std::optional<std::uint64_t> vanish_from_;
    std::uint64_t count_ = 0;
    std::uint64_t injected_ = 0;
};

}  // namespace orv7::host
