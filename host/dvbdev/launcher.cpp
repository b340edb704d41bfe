/*
 * Starts a program so that the device tree's nodes reach it through the preload library. It first
 * checks whether the program can take a preload library at all, then blocks the forwarded signals.
 * It makes a private temporary directory holding the server's socket and a shadow tree of empty
 * files for the listing, and forks. The child puts the socket path and the preload list into its
 * environment, unblocks the signals and execs. The parent stays in a sigwaitinfo loop, passing on
 * signals sent to it alone and reaping the child on SIGCHLD.
 */
#include "host/dvbdev/launcher.h"

#include <elf.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "host/dvbdev/device_server.h"
#include "host/dvbdev/protocol.h"

namespace orv7::host {

namespace {

// Only these are passed on to the child. SIGCHLD is added beside them in the set alone, so that
// the wait loop also wakes when the child ends.
constexpr int k_forwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t launcher_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : k_forwarded)
        sigaddset(&set, s);
    sigaddset(&set, SIGCHLD);
    return set;
}

// The program's file as execvp finds it.
std::string find_program(const std::string& name)
{
    // A name with a slash is taken as it stands, with no PATH search, as execvp does.
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t at = 0;
    // The loop runs one entry past the last colon: "a::b" gives "a", "" and "b", and a trailing
    // colon gives a final empty entry. Each empty entry means the current directory. An empty
    // result means no entry held an executable file of that name.
    while (at <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        std::string dir = dirs.substr(at, end - at);
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return {};
}

class TempDir {
public:
    TempDir()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orv7-run-XXXXXX";
        // A Unix socket path is short: fall back to /tmp when TMPDIR is deep.
        if (pattern.size() > 80)
            pattern = "/tmp/orv7-run-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        // mkdtemp rewrites the X's in place, so it needs a writable, NUL-terminated copy.
        if (::mkdtemp(buf.data()) == nullptr)
            throw DeviceServerError("cannot make a temporary directory at '" + pattern + "': " + std::strerror(errno));
        path_ = buf.data();
    }
    ~TempDir()
    {
        std::error_code ignored;
        // Errors are dropped because a destructor must not throw; the socket and the shadow tree
        // go with the directory.
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The directories the preload library lists for /dev/dvb and /proc/orv7: a plain file for each node
// (the library shows the devices' entries as character devices).
void make_shadow_tree(const std::string& root, const std::string& listing)
{
    std::istringstream in(listing);
    std::string kind, name;
    // Each record is a kind and a name. A "file" record also carries a mode word, which is read
    // and dropped so that the next pass starts at a kind. For example, "dev adapter0/frontend0"
    // makes ROOT/dev/dvb/adapter0/frontend0.
    while (in >> kind >> name) {
        std::filesystem::path file = std::filesystem::path(root) / (kind == "dev" ? "dev/dvb" : "proc/orv7") / name;
        if (kind == "file") {
            std::string mode;
            in >> mode;
        }
        std::filesystem::create_directories(file.parent_path());
        // Opening the stream creates the empty file; nothing is written to it.
        std::ofstream(file).flush();
    }
}

}  // namespace

void block_launcher_signals()
{
    const sigset_t set = launcher_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::optional<std::string> find_preload_library(const std::string& exe_dir)
{
    const std::filesystem::path dir(exe_dir);
    for (const std::filesystem::path& candidate :
         {dir / "liborv7_dvb_preload.so", dir / "../tools/liborv7_dvb_preload.so",
          dir / "../lib/orv7/liborv7_dvb_preload.so", dir / "../lib/liborv7_dvb_preload.so"}) {
        std::error_code e;
        // The first regular file found, in this order, wins; an error on a candidate counts as
        // absent.
        if (std::filesystem::is_regular_file(candidate, e))
            return std::filesystem::weakly_canonical(candidate, e).string();
    }
    return std::nullopt;
}

std::optional<std::string> preload_obstacle(const std::string& program)
{
    const std::string file = find_program(program);
    if (file.empty())
        return std::nullopt;  // execvp will say
    // The set-id bits are checked before the ELF header is read, so a setuid static program gets
    // the setuid message.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && (st.st_mode & (S_ISUID | S_ISGID)) != 0)
        return "'" + file +
               "' is setuid or setgid: the dynamic linker ignores LD_PRELOAD for it, so it will not see the "
               "frontends (run a copy without the bit, or run orv7 as that user)";
    std::ifstream in(file, std::ios::binary);
    Elf64_Ehdr eh{};
    if (!in.read(reinterpret_cast<char*>(&eh), sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64)
        return std::nullopt;  // a script, or another class: its interpreter is what runs
    // A dynamically linked executable names its dynamic linker in a PT_INTERP header, so finding
    // one means preloading can work. A short read while walking the headers gives no warning.
    for (int i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph{};
        in.seekg(static_cast<std::streamoff>(eh.e_phoff + static_cast<Elf64_Off>(i) * eh.e_phentsize));
        if (!in.read(reinterpret_cast<char*>(&ph), sizeof ph))
            return std::nullopt;
        if (ph.p_type == PT_INTERP)
            return std::nullopt;
    }
    return "'" + file + "' is statically linked: no library can be preloaded into it, so it will not see the frontends";
}

int launch(DeviceTree& tree, const LaunchOptions& options)
{
    if (options.argv.empty())
        return 127;
    // The warning is advisory only: the program is started either way.
    if (const auto obstacle = preload_obstacle(options.argv[0]); obstacle && options.warn)
        options.warn(*obstacle);

    // The signals are blocked before the fork so that the child inherits the block and no
    // forwarded signal takes its default action before the wait loop runs.
    block_launcher_signals();
    // dir is declared before server, so the server is destroyed first and the directory holding
    // its socket is removed after it.
    TempDir dir;
    const std::string socket = dir.path() + "/dvb.sock";
    try {
        make_shadow_tree(dir.path() + "/tree", tree.listing());
    } catch (const std::filesystem::filesystem_error& e) {
        throw DeviceServerError(std::string("cannot make the device tree's directories: ") + e.what());
    }
    DeviceServer server(tree, socket);

    std::string preload = options.preload_library;
    // The library goes first so that it takes precedence, and an inherited list is kept after it.
    if (const char* existing = std::getenv("LD_PRELOAD"); existing != nullptr && *existing != '\0')
        preload += std::string(":") + existing;

    std::vector<char*> argv;
    for (const std::string& a : options.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw DeviceServerError(std::string("cannot start the program: ") + std::strerror(errno));
    if (pid == 0) {
        ::setenv(dvbdev::wire::k_socket_env, socket.c_str(), 1);
        ::setenv("LD_PRELOAD", preload.c_str(), 1);
        const sigset_t set = launcher_signals();
        // A blocked mask survives exec, so without this the program would never receive SIGINT and
        // the others.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        ::execvp(argv[0], argv.data());
        // errno is saved before fprintf can change it. ENOENT exits with 127 and any other failure
        // with 126, and _exit skips the copied parent's atexit handlers and stdio flushing.
        const int e = errno;
        std::fprintf(stderr, "orv7: cannot run '%s': %s\n", argv[0], std::strerror(e));
        ::_exit(e == ENOENT ? 127 : 126);
    }

    const sigset_t set = launcher_signals();
    for (;;) {
        siginfo_t info{};
        const int s = ::sigwaitinfo(&set, &info);
        // sigwaitinfo returns -1 when it is interrupted, and the wait is simply repeated.
        if (s < 0)
            continue;
        if (s != SIGCHLD) {
            // A terminal's signal reaches the whole foreground group, the program too: only a signal
            // sent to this process alone is passed on.
            if (info.si_code == SI_USER || info.si_code == SI_QUEUE)
                ::kill(pid, s);
            continue;
        }
        int status = 0;
        // waitpid has neither WUNTRACED nor WCONTINUED here, so it returns pid only once the child
        // has ended; any other SIGCHLD goes back to waiting.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r != pid)
            continue;
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        // For example, a child killed by SIGTERM (15) gives 143.
        if (WIFSIGNALED(status))
            return 128 + WTERMSIG(status);
    }
}

}  // namespace orv7::host
