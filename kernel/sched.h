// Tasks as the kernel offers them to a driver: `current`, the pending-signal test, and the task
// record of a kernel thread. Every thread that touches these gets a task record of its own.
#pragma once

#include <atomic>
#include <string>
#include <thread>

struct task_struct {
    std::string comm;  // thread name
    std::atomic<bool> sigpending{false};
    std::atomic<bool> should_stop{false};  // kthreads: kthread_stop asked this thread to end
    // kthreads only (kernel/kthread.cpp). The starter and the stopper may be different threads: all
    // but the first two are guarded by the clock's lock.
    int (*threadfn)(void* data) = nullptr;
    void* data = nullptr;
    std::thread thread;
    bool started = false;       // wake_up_process has claimed the start
    bool thread_ready = false;  // `thread` holds the running thread and may be joined
    bool exited = false;
    int result = 0;
};

// The calling thread's task.
struct task_struct* get_current();
#define current get_current()

// True while a signal is pending for the task; interruptible waits then give up with -EINTR.
int signal_pending(struct task_struct* task);

namespace orv7::kernel {

// Raises a signal for a task (as a user pressing Ctrl-C at a blocked program): its interruptible
// waits end at once. The flag stays raised until clear_signal.
void raise_signal(struct task_struct* task);
void clear_signal(struct task_struct* task);

// Makes `task` the calling thread's current task (kernel threads run as their own task record).
void set_current_task(struct task_struct* task);

}  // namespace orv7::kernel
