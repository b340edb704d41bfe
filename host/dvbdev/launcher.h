// Runs a program with a device tree's nodes visible to it (and to its children) as Linux DVB devices:
// a device server on a socket in a private temporary directory, the preload library in LD_PRELOAD, the
// socket's path in ORV7_DVB_SOCKET. The caller's frontends stay in the caller's process and run there.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/dvbdev/device_tree.h"

namespace orv7::host {

struct LaunchOptions {
    std::string preload_library;    // the path of liborv7_dvb_preload.so
    std::vector<std::string> argv;  // the program (looked up in PATH) and its arguments
    // Told what cannot work (a program that is statically linked or setuid cannot be preloaded), once,
    // before the program starts.
    std::function<void(const std::string&)> warn;
};

// The signals a launcher forwards to its program, and waits for. Blocks them in the calling thread:
// call it first, before any other thread exists, so that every thread of the process inherits the
// block and the launcher alone takes them.
void block_launcher_signals();

// Runs the program to its end and returns its exit status (128 + the signal's number when a signal
// ended it, 127 when it could not be started). SIGINT, SIGTERM, SIGHUP and SIGQUIT sent to this process
// by another are passed on to the program (a terminal's Ctrl-C reaches the program itself). Throws
// DeviceServerError when the server cannot be set up.
int launch(DeviceTree& tree, const LaunchOptions& options);

// The preload library that belongs with the executable in `exe_dir`: beside it (the build tree, or a
// bin directory holding both), or in ../lib/orv7/ or ../lib/ (installed); none when it is in neither.
std::optional<std::string> find_preload_library(const std::string& exe_dir);

// Why a program file cannot take a preload library (statically linked, setuid or setgid), or nothing.
std::optional<std::string> preload_obstacle(const std::string& program);

}  // namespace orv7::host
