// The threads that run a FUSE server's file reads and writes, so that one handler that waits (a stop
// request waits for its scan to end) holds up no other caller. Each request goes to its ControlFile
// with the caller's count and position, and the answer goes back as the kernel's read(2) and write(2)
// give it: the count, or the errno of a negative result.
//
// A signal that interrupts the caller's system call is raised as a pending signal for the thread running
// its request (kernel/sched.h), so interruptible waits end as they would in the kernel. The threads do
// not take part in virtual time: they wait only inside the ControlFile calls, which join the clock for
// each wait.
#pragma once

#ifndef FUSE_USE_VERSION
#define FUSE_USE_VERSION 312
#endif
#include <fuse_lowlevel.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/scan/control_file.h"
#include "kernel/clock.h"

struct task_struct;

namespace orv7::host {

// What a caller's system call reports for a handler's negative result -error. The kernel's restart
// codes become EINTR, as the kernel turns them into EINTR when a signal ends the call; any other number
// outside the user range (which FUSE would refuse, leaving the caller waiting) becomes EIO.
int user_errno(long error);

class FuseHandlers {
public:
    FuseHandlers(kernel::Clock& clock, int threads);
    ~FuseHandlers();  // close()
    FuseHandlers(const FuseHandlers&) = delete;
    FuseHandlers& operator=(const FuseHandlers&) = delete;

    void read(fuse_req_t req, ControlFile& file, std::size_t count, off_t pos);
    // `buf` is copied: the server reuses its receive buffer at once.
    void write(fuse_req_t req, ControlFile& file, const char* buf, std::size_t count, off_t pos);

    // Lets the running handlers finish, a pending signal ending their interruptible waits; requests not
    // yet started are answered EINTR. Waits in the clock, so that a caller taking part in virtual time
    // does not stop it while a handler waits for a scan to end. No ControlFile is called afterwards.
    void close();

private:
    struct Job {
        fuse_req_t req;
        ControlFile* file;
        bool write;
        std::string data;  // a write's bytes
        std::size_t count;
        off_t pos;
    };

    void submit(Job job);
    void serve();
    static void run(Job& job);

    kernel::Clock& clock_;
    std::vector<std::thread> threads_;
    int threads_done_ = 0;  // guarded by the clock's lock

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Job> queue_;
    bool closing_ = false;
    std::vector<task_struct*> tasks_;  // of the threads still taking requests
};

}  // namespace orv7::host
