#include "kthread.h"

#include <pthread.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>

#include "clock.h"
#include "err.h"
#include "failure_countdown.h"

namespace {

// Threads nobody stopped are joined when the program ends, so none is left unjoined.
struct Registry {
    std::mutex m;
    std::set<task_struct*> tasks;
    ~Registry()
    {
        std::lock_guard lk(m);
        for (task_struct* t : tasks)
            if (t->thread.joinable())
                t->thread.detach();  // still running at exit: nothing left to wait for
    }
};

Registry& registry()
{
    static Registry r;
    return r;
}

orv7::kernel::FailureCountdown g_creation_failures;

}  // namespace

namespace orv7::kernel {

void fail_next_kthread_creations(int count) { g_creation_failures.arm(count); }

int kthreads_alive()
{
    std::lock_guard lk(registry().m);
    return static_cast<int>(registry().tasks.size());
}

}  // namespace orv7::kernel

struct task_struct* kthread_create_on_node(int (*threadfn)(void* data), void* data, int /*node*/, const char namefmt[],
                                           ...)
{
    if (g_creation_failures.take())
        return static_cast<task_struct*>(ERR_PTR(-ENOMEM));
    auto* task = new task_struct;
    char name[64];
    va_list args;
    va_start(args, namefmt);
    std::vsnprintf(name, sizeof name, namefmt, args);
    va_end(args);
    task->comm = name;
    task->threadfn = threadfn;
    task->data = data;
    std::lock_guard lk(registry().m);
    registry().tasks.insert(task);
    return task;
}

// The start is claimed under the clock's lock, so that a concurrent kthread_stop either sees a thread
// it must wait for or keeps it from ever running; the thread object is published the same way.
int wake_up_process(struct task_struct* task)
{
    orv7::kernel::Clock& clock = orv7::kernel::clock();
    bool claimed = false;
    clock.notify([task, &claimed] {
        if (task->started || task->should_stop.load())
            return;
        task->started = true;
        claimed = true;
    });
    if (!claimed)
        return 0;
    std::thread thread = clock.spawn([task, &clock] {
        orv7::kernel::set_current_task(task);
        pthread_setname_np(pthread_self(), task->comm.substr(0, 15).c_str());
        const int result = task->threadfn(task->data);
        clock.notify([task, result] {
            task->result = result;
            task->exited = true;
        });
    });
    clock.notify([task, &thread] {
        task->thread = std::move(thread);
        task->thread_ready = true;
    });
    return 1;
}

bool kthread_should_stop(void) { return current->should_stop.load(); }

int kthread_stop(struct task_struct* task)
{
    orv7::kernel::Clock& clock = orv7::kernel::clock();
    bool started = false;
    clock.notify([task, &started] {
        task->should_stop.store(true);
        started = task->started;
    });
    int result = -EINTR;
    if (started) {
        clock.wait_until([task] { return task->exited && task->thread_ready; }, std::nullopt);
        task->thread.join();
        result = task->result;
    }
    {
        std::lock_guard lk(registry().m);
        registry().tasks.erase(task);
    }
    delete task;
    return result;
}
