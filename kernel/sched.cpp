#include "sched.h"

#include "clock.h"

namespace {
thread_local task_struct t_task;
thread_local task_struct* t_current = nullptr;
}  // namespace

struct task_struct* get_current() { return t_current != nullptr ? t_current : &t_task; }

namespace orv7::kernel {
void set_current_task(struct task_struct* task) { t_current = task; }
}  // namespace orv7::kernel

int signal_pending(struct task_struct* task) { return task->sigpending.load() ? 1 : 0; }

namespace orv7::kernel {

// Through the clock, so that a waiter whose predicate looks at the flag is woken.
void raise_signal(struct task_struct* task)
{
    clock().notify([task] { task->sigpending.store(true); });
}

void clear_signal(struct task_struct* task) { task->sigpending.store(false); }

}  // namespace orv7::kernel
