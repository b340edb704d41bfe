// A small launcher for the device tests before the tool's command exists: the default simulated dish on
// the real clock with N frontends as /dev/dvb/adapterN, and PROGRAM run under them.
//   orv7_dvb_run [--devices N] -- PROGRAM ARGS...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/dvbdev/device_tree.h"
#include "host/dvbdev/launcher.h"
#include "tools/orv7/commands.h"
#include "tools/orv7/session.h"

int main(int argc, char** argv)
{
    orv7::host::block_launcher_signals();
    int devices = 1;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--devices") == 0 && i + 1 < argc)
            devices = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
    }
    std::vector<std::string> program(argv + i, argv + argc);
    orv7::tool::GlobalOptions global;
    global.real_time = true;
    orv7::tool::Session session(global, nullptr, {.count = devices, .open = false});
    std::vector<std::vector<std::shared_ptr<orv7::host::ControlFile>>> files;
    orv7::host::DeviceTree tree;
    for (int a = 0; a < session.board_count(); ++a)
        tree.add_adapter(a, session.board(a).frontend(), orv7::tool::adapter_files(session.board(a), a));
    orv7::host::LaunchOptions options;
    const auto preload =
        orv7::host::find_preload_library(std::filesystem::canonical("/proc/self/exe").parent_path().string());
    if (!preload) {
        std::fprintf(stderr, "orv7: the preload library liborv7_dvb_preload.so is not beside this program\n");
        return 1;
    }
    options.preload_library = *preload;
    options.argv = program;
    options.warn = [](const std::string& w) { std::fprintf(stderr, "orv7: %s\n", w.c_str()); };
    return orv7::host::launch(tree, options);
}
