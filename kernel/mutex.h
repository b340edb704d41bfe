// The kernel mutex: a sleeping lock whose waits take part in the process clock, with an
// interruptible variant that gives up when a signal is pending for the waiting thread.
// The record is plain data, so it may live in kzalloc'd memory; its fields are guarded by the
// clock's lock.
#pragma once

struct task_struct;

struct mutex {
    int locked;
    struct task_struct* owner;
    const char* name;  // the lock-class name, as the kernel derives it from the initialiser
    // When it was last released, on which clock: its next holder's work begins no earlier.
    const void* released_on;
    long long released_ns;
};

void __mutex_init(struct mutex* lock, const char* name);
#define mutex_init(lock) __mutex_init((lock), #lock)

void mutex_lock(struct mutex* lock);
// 0 once held; -EINTR if a signal became pending for the caller while it waited.
int mutex_lock_interruptible(struct mutex* lock);
void mutex_unlock(struct mutex* lock);
int mutex_is_locked(struct mutex* lock);
