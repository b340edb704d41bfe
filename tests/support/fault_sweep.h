// A frontend on a failing bus: the whole driver (chip library, register callbacks, adapter, host
// frontend, control files) on the simulated chip with a fault injector under the driver. The sweep runs
// every operation a DVB application and a scanning program make (attach, open, tune and lock, status
// and statistics polls, DiSEqC, a blind scan started and stopped through bs_ctrl, close, release), each
// on its own and all in a loop, with a share of the transfers failing or with the chip vanishing
// mid-operation; then the faults stop and the same frontend must tune and scan again.
//
// Every call is timed on the virtual clock and held to a bound that follows from the driver's own
// waits; a call that never returns is caught by a watchdog on the same clock, which names it and aborts
// the program instead of hanging it. The checks a sweep makes are collected as violations: an error
// reported as success where nothing could have succeeded (a lock, a DiSEqC reply, a transponder in the
// results table that the sky does not have), a call over its bound, a frontend that does not recover.
// The statuses the driver ignores on purpose (initialisation, sleep and wake-up run to their end on a
// failing bus and return 0; a DiSEqC message without a reply is not read back) are counted, not
// judged. Shared by the end-to-end test (small) and the scenario runner in bench/ (large).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kernel/clock.h"

namespace orv7::test {

// How the bus fails while the faults are on: a share of the transfers at random (a mix of errors and
// NACKs), or the chip vanishing at a random transfer (every transfer NACKed at its address from then on).
enum class BusFailure { one_percent, ten_percent, always, vanish };
const char* name_of(BusFailure failure);
inline constexpr BusFailure k_bus_failures[] = {BusFailure::one_percent, BusFailure::ten_percent, BusFailure::always,
                                                BusFailure::vanish};

// The calls of the sweep. An operation may make several calls (a tune sets the properties and waits
// for the lock event); each call is counted on its own.
enum class Operation { attach, open, tune, status, statistics, equipment, diseqc, scan, close, release };
const char* name_of(Operation op);
inline constexpr Operation k_operations[] = {
    Operation::attach,    Operation::open,   Operation::tune, Operation::status, Operation::statistics,
    Operation::equipment, Operation::diseqc, Operation::scan, Operation::close,  Operation::release};

struct CallFigures {
    std::uint64_t calls = 0;
    std::uint64_t succeeded = 0;
    // Failed calls by what they returned: an errno's name ("EIO", "EREMOTEIO"), or the kind of failure
    // ("no lock", "stopped").
    std::map<std::string, std::uint64_t> failed;
    kernel::Duration longest{0};
};

struct SweepFigures {
    BusFailure failure = BusFailure::one_percent;
    std::uint64_t operations = 0;  // operations run while the faults were on
    std::uint64_t transfers = 0;   // bus transfers the injector saw while the faults were on
    std::uint64_t faults = 0;      // of them, failed or NACKed
    std::map<Operation, CallFigures> calls;
    std::map<std::string, std::uint64_t> failed;  // all calls together, as CallFigures::failed
    std::uint64_t calls_made = 0;
    std::uint64_t calls_succeeded = 0;
    kernel::Duration longest{0};  // the longest call
    Operation longest_operation = Operation::attach;
    std::uint64_t table_entries = 0;  // results-table entries read back and checked while the faults were on
    // Of them, entries of a transponder of the sky with a frequency or rate off by more than a clean
    // scan's precision, or a code rate or modulation that is not the sky's: a read-back of the verified
    // lock met a failing transfer (the library does not look at the status of its register reads).
    std::uint64_t table_entries_misread = 0;
    // Recovery, checked after each operation's run on its own and after the loop: once the faults
    // stopped, the same frontend, closed and opened again, tuned every transponder of the sky and a blind
    // scan found them all. A frontend whose attach met a fault may have lost part of its microcode (the
    // initialisation does not look at the download's status): it is attached again first, and counted.
    bool recovered = false;  // every time
    int recoveries = 0;
    int recovered_times = 0;
    int reattached = 0;
    std::vector<std::string> violations;  // every check that failed, in words
};

struct SweepOptions {
    int iterations = 1;  // of each operation on its own, and of the loop of all of them
    std::uint64_t seed = 1;
};

// Runs the sweep for one kind of bus failure in a virtual clock of its own.
SweepFigures run_fault_sweep(BusFailure failure, const SweepOptions& options);

// The figures as a table, for the scenario runner and the README.
std::string format_figures(const SweepFigures& figures);

}  // namespace orv7::test
