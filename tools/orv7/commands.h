// The tool's commands. Each command's file declares its options beside its code: an add_*_command
// function adds its CLI11 subcommand to the app and binds the subcommand's options to the command's own
// options struct (cli.cpp parses with them and runs nothing), and a run_* function runs it. Each run
// returns the process exit status: 0 success, 1 the operation failed (no lock, a DiSEqC error), 2 bad
// arguments (thrown as UsageError before anything is touched).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/scan/control_file.h"
#include "tools/orv7/sec_options.h"
#include "tools/orv7/session.h"

namespace CLI {
class App;
}

namespace orv7::tool {

struct TuneOptions {
    std::string frequency;
    bool intermediate = false;  // the frequency is the IF on the cable, not the RF
    std::string lnb;  // the LNB type (host/scan/lnb.h) that converts the RF; empty: the dish's (lnb_of_the_dish)
    std::string polarisation;
    std::string symbol_rate;
    std::string delivery_system = "AUTO";
    unsigned satellite = 0;
    SecOptions sec{};  // the switch --sat addresses, or the single-cable user band
    double timeout_s = 5.0;
    double interval_s = 1.0;
    std::optional<int> count;  // status lines; none: 10 in virtual time, no limit in real time
    bool once = false;
    bool json = false;
};

struct LnbOptions {
    std::string voltage;  // "13", "18", "off" or empty (unchanged)
    std::string tone;     // "on", "off" or empty
    bool list = false;    // print the LNB catalogue instead
};

// How diseqc and burst power the cable before they send: the LNB supply at 13 or 18 V, and the
// continuous tone switched on afterwards or not.
struct CableOptions {
    std::string voltage = "13";
    bool tone = false;
};

struct DiseqcOptions {
    std::vector<std::string> bytes;
    bool reply = false;
    CableOptions cable;
};

struct BurstOptions {
    std::string which;  // "A" or "B"
    CableOptions cable;
};

struct ScanOptions {
    std::string satellites = "0";  // a switch input, or "all"
    std::string polarisation = "both";
    std::string band = "both";
    std::string lnb;                 // empty: the dish's (lnb_of_the_dish)
    std::string freq_min, freq_max;  // an RF window; empty: the LNB's bands
    // The default lowest rate is the lowest the scan finds (k_scan_sr_floor_ksps).
    std::string sr_min = "1600", sr_max = "45000";
    SecOptions sec{};      // the switch --sat addresses, or the single-cable user bands
    unsigned devices = 1;  // frontends scanning in parallel
    std::string mount;     // the files `orv7 serve --mount` serves; empty: the adapter's own, in process
    int adapter = 0;       // with mount: DIR/adapterN/frontend0
    bool json = false;
    bool quiet = false;
    bool retune = false;       // tune each find again to measure it, rather than read bs_quality
    std::string channel_file;  // -o: a dvbv5 channel file
    std::string svg_file;
};

struct ServeOptions {
    std::string mount;  // the directory the files appear in
    int devices = 1;    // frontends to attach: adapter0 to adapterN-1
    // The dish equipment set once at start on every frontend; no --pol: none (the LNB stays unpowered).
    std::optional<unsigned> satellite{};
    std::string polarisation{};
    std::string band{};
    std::string lnb{};  // empty: the dish's (lnb_of_the_dish)
    SecOptions sec{};
};

struct RunOptions {
    int devices = 1;                   // frontends: adapter0 to adapterN-1
    std::vector<std::string> program;  // the program and its arguments
};

// The control files of the attached frontend of board `adapter` (bs_ctrl, bs_info, bs_progress),
// usable until the returned objects are gone; the board is released only after that.
using FrontendFiles = std::function<std::vector<std::shared_ptr<host::ControlFile>>(host::Board& board, int adapter)>;

// info.cpp
CLI::App* add_info_command(CLI::App& app);
int run_info(const GlobalOptions& global);
// detect.cpp: 0 when a QZ7000 and its tuner answer, 1 otherwise
CLI::App* add_detect_command(CLI::App& app);
int run_detect(const GlobalOptions& global);
// tune.cpp
CLI::App* add_tune_command(CLI::App& app, TuneOptions& options);
int run_tune(const GlobalOptions& global, const TuneOptions& options);
// equipment.cpp
CLI::App* add_lnb_command(CLI::App& app, LnbOptions& options);
int run_lnb(const GlobalOptions& global, const LnbOptions& options);
CLI::App* add_diseqc_command(CLI::App& app, DiseqcOptions& options);
int run_diseqc(const GlobalOptions& global, const DiseqcOptions& options);
CLI::App* add_burst_command(CLI::App& app, BurstOptions& options);
int run_burst(const GlobalOptions& global, const BurstOptions& options);
// scan.cpp; a signal stops the scans that run and keeps what they found (status 1)
CLI::App* add_scan_command(CLI::App& app, ScanOptions& options);
int run_scan(const GlobalOptions& global, const ScanOptions& options);
// adapter_files.cpp: the adapter's own files, which orv7_proc_init creates in a proc directory
// "adapterN/frontend0" (bs_ctrl, bs_info, bs_progress, by name), usable until the returned objects are
// gone; the board is released only after that.
std::vector<std::shared_ptr<host::ControlFile>> adapter_files(host::Board& board, int adapter);
// serve.cpp: serves until a signal (SIGINT, SIGTERM, SIGHUP) or an unmount; 1 when FUSE cannot mount
// here. `frontend_files` gives each board's files (adapter_files: the adapter's own).
CLI::App* add_serve_command(CLI::App& app, ServeOptions& options);
int run_serve(const GlobalOptions& global, const ServeOptions& options, const FrontendFiles& frontend_files);
// run.cpp: runs the program to its end under the frontends (the real clock) and returns its exit status
// (128 + the signal's number when a signal ended it, 127 when it could not be started); SIGINT, SIGTERM,
// SIGHUP and SIGQUIT sent to orv7 are passed on to it.
CLI::App* add_run_command(CLI::App& app, RunOptions& options);
int run_run(const GlobalOptions& global, const RunOptions& options);

}  // namespace orv7::tool
