// The tool's commands. Each returns the process exit status: 0 success, 1 the operation failed (no
// lock, a DiSEqC error), 2 bad arguments (thrown as UsageError before anything is touched).
#pragma once

#include <string>
#include <vector>

#include "tools/orv7/session.h"

namespace orv7::tool {

struct TuneOptions {
    std::string frequency;
    bool intermediate = false;  // the frequency is the IF on the cable, not the RF
    std::string polarisation;
    std::string symbol_rate;
    std::string delivery_system = "AUTO";
    unsigned satellite = 0;
    double timeout_s = 5.0;
    double interval_s = 1.0;
    int count = -1;  // status lines; -1: 10 in virtual time, no limit in real time
    bool once = false;
    bool json = false;
};

struct LnbOptions {
    std::string voltage;  // "13", "18", "off" or empty (unchanged)
    std::string tone;     // "on", "off" or empty
};

int run_info(const GlobalOptions& global);
int run_tune(const GlobalOptions& global, const TuneOptions& options);
int run_lnb(const GlobalOptions& global, const LnbOptions& options);
int run_diseqc(const GlobalOptions& global, const std::vector<std::string>& bytes, bool reply);
int run_burst(const GlobalOptions& global, const std::string& which);

}  // namespace orv7::tool
