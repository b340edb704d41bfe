// The messages between a program's preload library (preload/) and the device server that runs the
// frontends (host/dvbdev/device_server.h), over Unix SOCK_SEQPACKET sockets: one message a request or
// a reply, never split or merged.
//
// Every open() of a device node is a connection of its own: the connection is the open file. Its
// socket is the descriptor the program gets back, so dup, dup2, fcntl(F_DUPFD), fork and exec share it
// as the kernel shares a struct file, and the server sees the release (the connection's end) exactly
// when the last descriptor of it is closed. The calls on an open file are requests sent on that
// connection; their replies come back on the calling thread's own reply channel (a second kind of
// connection, one a thread, named by its token), so that threads and processes sharing one open file
// never read each other's replies. Each open file also has a readiness descriptor (an eventfd that
// the server keeps readable exactly while poll() on the device would report something), passed with
// the open's reply, on which the program's poll, select and epoll wait.
//
// Header only and free of the host's types: the preload library includes it alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv7::dvbdev::wire {

// The first word of every message ("orv7" read as a little-endian word). A message without it on a
// device connection is raw data a program wrote past the preload (stdio's internal writes): a write.
inline constexpr std::uint32_t k_magic = 0x3776726fu;

// The largest payload a message carries; reads and writes larger than this are made of several.
inline constexpr std::size_t k_max_payload = 64 * 1024;

// The environment a program under `orv7 run` finds the server by.
inline constexpr const char* k_socket_env = "ORV7_DVB_SOCKET";

enum class Op : std::uint32_t {
    // A new connection's first message.
    open = 1,  // payload: the node's name ("adapter0/frontend0"); flags: the open flags
    channel,   // the connection becomes the calling thread's reply channel; value of the reply: its token
    info,      // reply payload: the nodes, one a line: "dev adapter0/frontend0" or "file NAME MODE"
    // On an open file's connection; the reply goes to the channel `token`.
    hello,  // a process that inherited the descriptor asks what it is; the readiness descriptor comes along
    ioctl,  // cmd, arg; payload: the argument's _IOC_SIZE bytes, then `count` dtv_property records
    read,   // count: the most bytes wanted
    write,  // payload: the bytes
    poll,   // reply value: the poll mask now
    seek,   // arg: offset, count: whence
    // On a reply channel.
    cancel,  // seq: the request a signal interrupted
};

// Request flags.
inline constexpr std::uint32_t k_props_unreadable = 1u;  // ioctl: the property records could not be read

struct Request {
    std::uint32_t magic = k_magic;
    Op op = Op::open;
    std::uint64_t token = 0;  // the reply channel
    std::uint64_t seq = 0;    // the channel's request number, echoed in the reply
    std::uint32_t flags = 0;  // the open file's status flags at the call (O_NONBLOCK), or the open's flags
    std::uint32_t cmd = 0;    // ioctl number
    std::uint64_t arg = 0;    // ioctl integer argument, or seek offset
    std::uint32_t count = 0;  // ioctl property records, read byte count, seek whence
    std::uint32_t extra = 0;  // request flags (k_props_unreadable)
    std::uint32_t len = 0;    // payload bytes that follow
    std::uint32_t reserved = 0;
};

// Device kinds, as an open or hello reply names them.
enum class Kind : std::uint32_t { none = 0, frontend, demux, dvr, control };

struct Reply {
    std::uint32_t magic = k_magic;
    std::uint32_t kind = 0;  // open, hello: the Kind
    std::uint64_t seq = 0;
    std::int64_t result = 0;  // 0 or more, or a negative errno
    std::uint64_t value = 0;  // open, hello: the open file's number; poll: the mask; channel: the token
    std::uint32_t flags = 0;  // open, hello: the access mode the file was opened with
    std::uint32_t len = 0;    // payload bytes that follow
};

static_assert(sizeof(Request) == 56);
static_assert(sizeof(Reply) == 40);

}  // namespace orv7::dvbdev::wire
