// The device server: a device tree's nodes offered to other processes over a Unix socket, in the
// protocol of host/dvbdev/protocol.h, for programs that run with the preload library (preload/).
//
// Workers wait on every connection (each connection's next message goes to one of them) and answer
// what they take; the pool grows with the calls in progress, so that a call that waits (FE_GET_EVENT,
// a read of the demux, a DiSEqC exchange) never holds up another. An open file is released when its connection has
// ended and no call on it is in progress any more. A signal that interrupts a program's call arrives as a cancel on its
// reply channel and interrupts the worker's wait as a signal interrupts the core's; a reply channel that ends (its
// thread or process is gone) interrupts its calls likewise.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/dvbdev/device_tree.h"

namespace orv7::host {

struct DeviceServerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class DeviceServer {
public:
    // Listens at `socket_path` (a path that does not exist yet). Throws DeviceServerError.
    DeviceServer(DeviceTree& tree, std::string socket_path);
    // Ends every connection and call, releases every open file, and removes the socket.
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    const std::string& socket_path() const { return path_; }
    // Open files not yet released (for tests).
    int open_files() const { return open_files_.load(); }

private:
    struct Connection;
    struct Channel;
    struct Message;
    struct Releases;

    void accept_all();
    void readable(const std::shared_ptr<Connection>& c);
    void hang_up(const std::shared_ptr<Connection>& c);
    void first_message(const std::shared_ptr<Connection>& c, Message m);
    void channel_message(const std::shared_ptr<Channel>& ch, const Message& m);
    void serve(const std::shared_ptr<Connection>& c, const Message& m);
    void worker_main();
    void watch(int fd, bool on);
    void rearm(int fd);
    void settle_releases();

    DeviceTree& tree_;
    std::string path_;
    int listen_fd_ = -1;
    int epoll_fd_ = -1;
    int wake_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> open_files_{0};
    std::unique_ptr<Releases> releases_;

    std::mutex lock_;  // the tables below
    std::map<int, std::shared_ptr<Connection>> connections_;
    std::map<std::uint64_t, std::shared_ptr<Channel>> channels_;
    std::uint64_t next_file_ = 1;

    std::mutex pool_lock_;  // the workers
    std::vector<std::thread> workers_;
    int idle_ = 0;  // workers waiting for a message
    bool pool_stop_ = false;
};

}  // namespace orv7::host
