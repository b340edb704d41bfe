#include "tools/orv7/signals.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include <sys/eventfd.h>
#include <unistd.h>

namespace orv7::tool {

namespace {

constexpr int k_stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> g_requested{false};
std::atomic<int> g_fd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Guards the scopes' count and the dispositions saved by the first.
std::mutex g_scopes_mutex;
int g_scopes = 0;
struct sigaction g_previous[std::size(k_stop_signals)]{};

extern "C" void on_stop_signal(int sig)
{
    const int saved = errno;
    if (g_requested.exchange(true)) {
        // The handler blocks this signal while it runs: the raised one is taken, with its default
        // action, as soon as the handler returns.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    } else {
        const std::uint64_t one = 1;
        if (::write(g_fd.load(), &one, sizeof one) < 0) {
            // Only a count near 2^64 fails, and then the descriptor is readable already.
        }
    }
    errno = saved;
}

int stop_fd()
{
    static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

}  // namespace

StopOnSignals::StopOnSignals()
{
    std::lock_guard lk(g_scopes_mutex);
    if (g_scopes++ > 0)
        return;
    const int fd = stop_fd();
    if (fd < 0) {
        --g_scopes;
        throw std::runtime_error("cannot create an event descriptor for the stop on signals");
    }
    // A request of an earlier command, ended meanwhile, is not this one's.
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) > 0) {
    }
    g_fd.store(fd);
    g_requested.store(false);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(k_stop_signals); ++i) {
        ::sigaction(k_stop_signals[i], nullptr, &g_previous[i]);
        // `nohup orv7 serve` outlives its terminal: a SIGHUP ignored from the start stays ignored. SIGINT
        // and SIGTERM stop the command even where a shell started it ignoring them (in the background).
        if (k_stop_signals[i] != SIGHUP || g_previous[i].sa_handler != SIG_IGN)
            ::sigaction(k_stop_signals[i], &action, nullptr);
    }
}

StopOnSignals::~StopOnSignals()
{
    std::lock_guard lk(g_scopes_mutex);
    if (--g_scopes > 0)
        return;
    for (std::size_t i = 0; i < std::size(k_stop_signals); ++i)
        ::sigaction(k_stop_signals[i], &g_previous[i], nullptr);
}

const std::atomic<bool>& StopOnSignals::requested() const { return g_requested; }

int StopOnSignals::fd() const { return g_fd.load(); }

}  // namespace orv7::tool
