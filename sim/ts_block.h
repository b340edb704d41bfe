// The transport-stream output: what the demodulator hands its TS interface. While the chip is locked and
// its outputs are driven (reg 0x29 bit 0) it delivers the locked carrier's transport stream from the
// moment of the lock on, at the carrier's margin over its quasi-error-free point; a lost lock stops it.
// The packets themselves are made outside the chip (sim/ts/, the multiplex of the transponder), which
// reads this block's report: the TS settings (serial or parallel, the clock) change how the bytes
// leave the chip, not which bytes.
#pragma once

#include "sim/block.h"

namespace orv7::sim {

class TsBlock final : public Block {
public:
    void lock_changed(const Lock& lock, kernel::TimePoint) override
    {
        if (lock.carrier && (!lock_.carrier || lock.from != lock_.from || lock.carrier->label != lock_.carrier->label))
            ++locks_;
        lock_ = lock;
    }
    void report(Qz7000State& s, kernel::TimePoint now) const override
    {
        if (lock_.carrier && now >= lock_.from && s.outputs_driven && !s.asleep)
            s.ts = TsDelivery{*lock_.carrier, lock_.from, lock_.margin_db, locks_};
    }

private:
    Lock lock_;
    std::uint64_t locks_ = 0;
};

}  // namespace orv7::sim
