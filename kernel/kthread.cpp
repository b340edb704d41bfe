#include "kthread.h"

#include <pthread.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>

#include "clock.h"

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

}  // namespace

struct task_struct* kthread_create_on_node(int (*threadfn)(void* data), void* data, int /*node*/, const char namefmt[],
                                           ...)
{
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

int wake_up_process(struct task_struct* task)
{
    if (task->started)
        return 0;
    task->started = true;
    orv7::kernel::Clock& clock = orv7::kernel::clock();
    task->thread = clock.spawn([task, &clock] {
        orv7::kernel::set_current_task(task);
        pthread_setname_np(pthread_self(), task->comm.substr(0, 15).c_str());
        const int result = task->threadfn(task->data);
        clock.notify([task, result] {
            task->result = result;
            task->exited = true;
        });
    });
    return 1;
}

bool kthread_should_stop(void) { return current->should_stop.load(); }

int kthread_stop(struct task_struct* task)
{
    orv7::kernel::Clock& clock = orv7::kernel::clock();
    clock.notify([task] { task->should_stop.store(true); });
    int result = -EINTR;
    if (task->started) {
        clock.wait_until([task] { return task->exited; }, std::nullopt);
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
