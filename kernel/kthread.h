// Kernel threads: created stopped, started by wake_up_process, asked to end by kthread_stop, which
// waits for the thread function to return and gives back its result. A thread that has already
// ended on its own may still be stopped (its result is returned); every thread is joined.
// Kernel threads take part in the process clock for their whole life. wake_up_process and kthread_stop
// may run in different threads at the same time; two kthread_stop calls for one task may not (the
// first frees it), as in the kernel.
#pragma once

#include "sched.h"

// NUMA node argument of kthread_create_on_node: any node.
inline constexpr int NUMA_NO_NODE = -1;

// A created thread, or an error pointer (ERR_PTR(-ENOMEM)) when the thread cannot be made.
struct task_struct* kthread_create_on_node(int (*threadfn)(void* data), void* data, int node, const char namefmt[], ...)
    __attribute__((format(printf, 4, 5)));
#define kthread_create(threadfn, data, namefmt, ...)                                                                   \
    kthread_create_on_node(threadfn, data, NUMA_NO_NODE, namefmt __VA_OPT__(, ) __VA_ARGS__)

// Starts a created thread; 1 if it was started by this call, 0 if it already ran.
int wake_up_process(struct task_struct* task);

// In a kernel thread: kthread_stop has been called for it.
bool kthread_should_stop(void);

// Asks the thread to end, waits for it, frees its task and returns the thread function's result
// (-EINTR if the thread was never started).
int kthread_stop(struct task_struct* task);

namespace orv7::kernel {

// The next `count` thread creations fail with -ENOMEM, as under memory pressure (count 0 cancels).
void fail_next_kthread_creations(int count = 1);

// Kernel threads created and not yet stopped: running, ended on their own, or never woken.
int kthreads_alive();

}  // namespace orv7::kernel
