/*
 * Runs a pool of threads that answer FUSE reads and writes. read and write queue a Job under m_.
 * Each serve thread takes one job, clears its own pending signal, and registers the interrupt
 * callback so that an interrupted caller raises a signal on that thread. It then answers through
 * run. close sets closing_, signals every registered thread, waits in the clock until every thread
 * has counted itself done, joins them all, and answers the leftover jobs EINTR.
 */
#include "host/fuse/fuse_handlers.h"

#include <cerrno>

#include <pthread.h>

#include "kernel/errno.h"
#include "kernel/sched.h"

namespace orv7::host {

namespace {

// The kernel's restart codes besides ERESTARTSYS.
constexpr long k_erestartnointr = 513;
constexpr long k_erestartnohand = 514;
constexpr long k_erestart_restartblock = 516;

void interrupted(fuse_req_t, void* task) { kernel::raise_signal(static_cast<task_struct*>(task)); }

}  // namespace

int user_errno(long error)
{
    if (error == ERESTARTSYS || error == k_erestartnointr || error == k_erestartnohand ||
        error == k_erestart_restartblock)
        return EINTR;
    // Example: 13 passes through unchanged; zero, a negative value, or ERESTARTSYS or above
    // becomes EIO.
    return error > 0 && error < ERESTARTSYS ? static_cast<int>(error) : EIO;
}

FuseHandlers::FuseHandlers(kernel::Clock& clock, int threads) : clock_(clock)
{
    try {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { serve(); });
    } catch (...) {
        close();
        throw;
    }
}

FuseHandlers::~FuseHandlers() { close(); }

void FuseHandlers::read(fuse_req_t req, ControlFile& file, std::size_t count, off_t pos)
{
    // A read carries no data; run sizes its own buffer from count.
    submit(Job{req, &file, false, {}, count, pos});
}

void FuseHandlers::write(fuse_req_t req, ControlFile& file, const char* buf, std::size_t count, off_t pos)
{
    submit(Job{req, &file, true, std::string(buf, count), count, pos});
}

void FuseHandlers::submit(Job job)
{
    {
        std::lock_guard lk(m_);
        queue_.push_back(std::move(job));
    }
    cv_.notify_one();
}

// The kernel keeps the file position itself (it moves it by the count answered): the handler's own
// move of `pos` is not passed on. An answer of more bytes than asked is a handler's fault: EIO.
void FuseHandlers::run(Job& job)
{
    off_t pos = job.pos;
    if (job.write) {
        const ssize_t n = job.file->write(job.data.data(), job.count, &pos);
        if (n < 0)
            fuse_reply_err(job.req, user_errno(-n));
        else if (static_cast<std::size_t>(n) > job.count)
            fuse_reply_err(job.req, EIO);
        else
            fuse_reply_write(job.req, static_cast<std::size_t>(n));
        return;
    }
    // The buffer is exactly count bytes, and an answer claiming more than count is refused below
    // as EIO.
    std::vector<char> buf(job.count);
    const ssize_t n = job.file->read(buf.data(), job.count, &pos);
    if (n < 0)
        fuse_reply_err(job.req, user_errno(-n));
    else if (static_cast<std::size_t>(n) > job.count)
        fuse_reply_err(job.req, EIO);
    else
        fuse_reply_buf(job.req, buf.data(), static_cast<std::size_t>(n));
}

void FuseHandlers::serve()
{
    pthread_setname_np(pthread_self(), "orv7-serve-io");
    struct task_struct* self = current;
    {
        std::lock_guard lk(m_);
        tasks_.push_back(self);
    }
    for (;;) {
        Job job;
        {
            std::unique_lock lk(m_);
            // closing_ is checked before the queue, so jobs still waiting at close are not run but
            // left for close to answer.
            cv_.wait(lk, [&] { return closing_ || !queue_.empty(); });
            if (closing_) {
                std::erase(tasks_, self);
                break;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
            // Under the queue's lock, so that the signal close() raises is never cleared.
            kernel::clear_signal(self);
        }
        // From here on, an interrupt of this request raises a signal on this thread, ending the
        // handler's interruptible waits.
        fuse_req_interrupt_func(job.req, interrupted, self);
        run(job);
    }
    // The increment happens under the clock's lock, which is what close's wait_until watches.
    clock_.notify([this] { ++threads_done_; });
}

void FuseHandlers::close()
{
    // threads_ is empty after an earlier close, so a second call, such as the destructor's, does
    // nothing.
    if (threads_.empty())
        return;
    {
        std::lock_guard lk(m_);
        closing_ = true;
        for (task_struct* task : tasks_)
            kernel::raise_signal(task);
    }
    cv_.notify_all();
    const int count = static_cast<int>(threads_.size());
    clock_.wait_until([&] { return threads_done_ >= count; }, std::nullopt);
    for (std::thread& t : threads_)
        t.join();
    threads_.clear();
    // Every thread has been joined, so queue_ now holds only jobs that no thread took.
    for (Job& job : queue_)
        fuse_reply_err(job.req, EINTR);
    queue_.clear();
}

}  // namespace orv7::host
