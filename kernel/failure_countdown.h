// A test hook that makes the next few operations of one kind fail (allocations, thread creations), as
// resource pressure would; safe to arm and consume from any thread.
#pragma once

#include <atomic>

namespace orv7::kernel {

class FailureCountdown {
public:
    void arm(int count) { pending_.store(count); }
    // Consumes one pending failure, if any.
    bool take()
    {
        int n = pending_.load();
        while (n > 0)
            if (pending_.compare_exchange_weak(n, n - 1))
                return true;
        return false;
    }

private:
    std::atomic<int> pending_{0};
};

}  // namespace orv7::kernel
