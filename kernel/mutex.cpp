#include "mutex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "clock.h"
#include "sched.h"

void __mutex_init(struct mutex* lock, const char* name)
{
    lock->locked = 0;
    lock->owner = nullptr;
    lock->name = name;
    lock->released_on = nullptr;
    lock->released_ns = 0;
}

namespace {

// Takes the lock when it is free, as part of the clock's predicate evaluation, so that the test and
// the taking are one step under the clock's lock; an unlock hands the lock to one waiter this way.
int lock_common(struct mutex* lock, bool interruptible)
{
    struct task_struct* self = current;
    bool acquired = false;
    orv7::kernel::clock().wait_until(
        [&] {
            if (acquired)
                return true;
            if (lock->locked == 0) {
                lock->locked = 1;
                lock->owner = self;
                acquired = true;
                return true;
            }
            return interruptible && signal_pending(self) != 0;
        },
        std::nullopt);
    if (!acquired)
        return -EINTR;
    // A holder that ran ahead of the others on its own time released the lock at its own time: the
    // new holder's work begins no earlier.
    orv7::kernel::Clock& clock = orv7::kernel::clock();
    if (lock->released_on == &clock)
        clock.catch_up(std::chrono::nanoseconds(lock->released_ns));
    return 0;
}

}  // namespace

void mutex_lock(struct mutex* lock) { lock_common(lock, false); }

int mutex_lock_interruptible(struct mutex* lock) { return lock_common(lock, true); }

void mutex_unlock(struct mutex* lock)
{
    orv7::kernel::Clock& clock = orv7::kernel::clock();
    const long long now_ns = clock.now().count();
    clock.hand_over([lock, &clock, now_ns] {
        if (lock->locked == 0 || lock->owner != current) {
            std::fprintf(stderr, "mutex_unlock: %s is not held by this thread\n", lock->name);
            std::abort();
        }
        lock->locked = 0;
        lock->owner = nullptr;
        lock->released_on = &clock;
        lock->released_ns = now_ns;
    });
}

int mutex_is_locked(struct mutex* lock)
{
    int locked = 0;
    orv7::kernel::clock().notify([&] { locked = lock->locked; });
    return locked;
}
