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
    return acquired ? 0 : -EINTR;
}

}  // namespace

void mutex_lock(struct mutex* lock) { lock_common(lock, false); }

int mutex_lock_interruptible(struct mutex* lock) { return lock_common(lock, true); }

void mutex_unlock(struct mutex* lock)
{
    orv7::kernel::clock().notify([lock] {
        if (lock->locked == 0 || lock->owner != current) {
            std::fprintf(stderr, "mutex_unlock: %s is not held by this thread\n", lock->name);
            std::abort();
        }
        lock->locked = 0;
        lock->owner = nullptr;
    });
}

int mutex_is_locked(struct mutex* lock)
{
    int locked = 0;
    orv7::kernel::clock().notify([&] { locked = lock->locked; });
    return locked;
}
