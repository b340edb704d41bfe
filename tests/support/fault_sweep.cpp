#include "tests/support/fault_sweep.h"

#include <linux/dvb/frontend.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "adapter/orv7_drv.h"
#include "host/bus/fault_injector.h"
#include "host/bus/sim_bus.h"
#include "host/dvbcore/frontend.h"
#include "host/scan/proc_control_file.h"
#include "host/scan/scan_client.h"
#include "kernel/delay.h"
#include "kernel/errno.h"
#include "kernel/proc_fs.h"
#include "sim/qz7000.h"
#include "sim/scene.h"
#include "tests/support/linux_enums.h"

namespace orv7::test {

using namespace std::chrono_literals;
using kernel::Duration;
using kernel::TimePoint;
using Fault = host::FaultInjector::Fault;

namespace {

// One satellite behind a committed switch that answers; at 13 V without the tone its vertical low band
// is on the cable: three transponders at IF 1420, 1494 and 1553 MHz, inside the scanned range.
constexpr const char* k_scene = R"({"seed": 5, "noise_dbm_hz": -150, "switch": ["A"],
  "satellites": [{"name": "A", "transponders": [
    {"FREQUENCY": 11170000, "POLARIZATION": "VERTICAL", "DELIVERY_SYSTEM": "DVBS2", "SYMBOL_RATE": 27500000,
     "MODULATION": "QPSK", "INNER_FEC": "3/4", "CN_DB": 11, "LEVEL_DBM": -45},
    {"FREQUENCY": 11244000, "POLARIZATION": "VERTICAL", "DELIVERY_SYSTEM": "DVBS", "SYMBOL_RATE": 27500000,
     "INNER_FEC": "3/4", "CN_DB": 10, "LEVEL_DBM": -45},
    {"FREQUENCY": 11303000, "POLARIZATION": "VERTICAL", "DELIVERY_SYSTEM": "DVBS2", "SYMBOL_RATE": 22000000,
     "MODULATION": "PSK/8", "INNER_FEC": "2/3", "CN_DB": 12, "LEVEL_DBM": -45}]}]})";
constexpr host::ScanRange k_scan_range{1380, 1600, 1, 45};

// A table entry names a transponder when its frequency is within 50 kHz and its rate within 1 % (the
// clean scan finds them within 1e-3 of their rate plus 2 kHz, under 50 kHz up to 45 MSym/s, and 1 %).
// While the bus fails, the library takes the read-backs of a verified lock (carrier offset, measured
// rate, code rate) without looking at their status, so an entry of a transponder that is there may
// carry a misread value: it is counted as misread when it still lies within the lock supervisor's 6 MHz
// offset window and 10 % of the transponder's rate, and as made up (a violation) when no transponder of
// its standard is that close.
struct Tolerance {
    double khz;
    double rate;
};
constexpr Tolerance k_precise{50.0, 0.01};
constexpr Tolerance k_misread{6000.0, 0.10};

// The longest a call may take, from the driver's own waits. A control-file read never waits.
// - the frontend's semaphore is held by one tuning step at most (a connect: tens of milliseconds);
// - attach: the initialisation's delays and 274 microcode writes on the 400 kHz bus (about 0.2 s);
// - a stop (bs_ctrl, close, release) waits for the worker: the library's scan returns at its next check
//   point, the worker's re-check at its next transponder: a connect and up to 30 polls of 100 ms, each
//   poll's lock test waiting up to 101 ms more in the co-channel check while the chip reads nothing
//   useful (a dead bus), so about 6.1 s;
// - a DiSEqC call: the message's air time and the reply's waits (17 polls of 10 ms, then its settling);
// - a tune: our own wait of 3 s for the lock event.
Duration bound_of(Operation op)
{
    switch (op) {
    case Operation::attach:
        return 2s;
    case Operation::open:
        return 500ms;
    case Operation::tune:
        return 3500ms;
    case Operation::status:
    case Operation::statistics:
    case Operation::equipment:
        return 500ms;
    case Operation::diseqc:
        return 1s;
    case Operation::scan:
    case Operation::close:
    case Operation::release:
        return 7s;
    }
    return 1s;
}
// A scan left to run to its end: the library's two passes over the range and a re-check per transponder.
constexpr Duration k_scan_run_bound = 120s;
// A pause before each call, odd so that it rarely meets a wake-up of the driver's threads.
constexpr Duration k_settle = std::chrono::microseconds(1013);
// What no call may take: the watchdog calls it a hang.
constexpr Duration k_hang = 600s;

std::string errno_name(int error)
{
    const int e = -error;
    if (e == EREMOTEIO_MIPS)
        return "EREMOTEIO";
    if (e == ERESTARTSYS)
        return "ERESTARTSYS";
    if (const char* name = strerrorname_np(e))
        return name;
    return "error " + std::to_string(error);
}

std::string failure_of(int result) { return result < 0 ? errno_name(result) : std::string(); }

// A watchdog on the virtual clock: it waits with the deadline of the call under way, so virtual time
// reaches that deadline even when every other thread is stuck, and then names the call and aborts.
class Watchdog {
public:
    explicit Watchdog(kernel::Clock& clock)
        : clock_(clock), thread_(clock.spawn([this] {
              watch();
              clock_.notify([this] { ended_ = true; });
          }))
    {
    }
    // The end is awaited through the clock: the watchdog runs only in its turn, which a join would
    // never give it.
    ~Watchdog()
    {
        clock_.notify([this] { stop_ = true; });
        clock_.wait_until([this] { return ended_; }, std::nullopt);
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void begin(std::string what, Duration limit)
    {
        const TimePoint deadline = clock_.now() + limit;  // not under the clock's lock
        clock_.notify([&] {
            what_ = std::move(what);
            deadline_ = deadline;
            ++generation_;
        });
    }
    void end()
    {
        clock_.notify([&] {
            deadline_.reset();
            ++generation_;
        });
    }

private:
    void watch()
    {
        for (;;) {
            std::optional<TimePoint> deadline;
            std::uint64_t generation = 0;
            bool stop = false;
            clock_.notify([&] {
                deadline = deadline_;
                generation = generation_;
                stop = stop_;
            });
            if (stop)
                return;
            if (clock_.wait_until([&] { return stop_ || generation_ != generation; }, deadline))
                continue;
            std::string what;
            clock_.notify([&] { what = what_; });
            std::fprintf(stderr, "fault sweep: '%s' did not return within %lld s of virtual time: it hangs\n",
                         what.c_str(), static_cast<long long>(k_hang / 1s));
            std::fflush(stderr);
            std::abort();
        }
    }

    kernel::Clock& clock_;
    // Changed only inside the clock's notify.
    std::string what_;
    std::optional<TimePoint> deadline_;
    std::uint64_t generation_ = 0;
    bool stop_ = false;
    bool ended_ = false;
    std::thread thread_;
};

std::shared_ptr<sim::Sky> fault_sweep_sky()
{
    return std::make_shared<sim::Sky>(sim::parse_scene(k_scene, "fault sweep scene"));
}

// What the cable carries at 13 V without the tone.
std::vector<sim::Carrier> carriers_of(const sim::Sky& sky)
{
    sim::CableState cable;
    cable.polarisation = sim::Polarisation::vertical;
    cable.band = sim::Band::low;
    return sky.signal(cable).carriers;
}

class Sweep {
public:
    Sweep(BusFailure failure, const SweepOptions& options)
        : options_(options), scope_(std::make_shared<kernel::VirtualClock>()), me_(scope_.get()),
          sky_(fault_sweep_sky()), carriers_(carriers_of(*sky_)), chip_(std::make_shared<sim::Qz7000>(sky_)),
          bus_(chip_), faults_(bus_.adapter()), watchdog_(scope_.get()),
          random_(options.seed * 0x9e3779b97f4a7c15ULL + static_cast<std::uint64_t>(failure))
    {
        figures_.failure = failure;
        static std::atomic<int> sweeps{0};  // a proc directory of its own for each sweep
        directory_ = "orv7_fault_sweep_" + std::to_string(++sweeps);
        dir_ = proc_mkdir(directory_.c_str(), nullptr);
    }
    ~Sweep()
    {
        fe_.reset();
        proc_remove(dir_);
    }

    SweepFigures run()
    {
        for (Operation op : k_operations) {
            for (int i = 0; i < options_.iterations; ++i) {
                prepare_alone(op);
                faults_on(500);
                run_operation(op);
                faults_off();
            }
            recover(std::string("after ") + name_of(op) + " on its own");
        }
        // The loop starts and ends with a frontend attached: attach comes last.
        prepare_alone(Operation::open);
        faults_on(5000);
        for (int i = 0; i < options_.iterations; ++i) {
            for (Operation op : k_loop)
                run_operation(op);
            if (figures_.failure == BusFailure::vanish) {  // the chip comes back, and goes again
                faults_off();
                faults_on(5000);
            }
        }
        faults_off();
        recover("after the loop");
        return figures_;
    }

private:
    static constexpr Operation k_loop[] = {
        Operation::open,   Operation::equipment, Operation::tune,  Operation::status,  Operation::statistics,
        Operation::diseqc, Operation::scan,      Operation::close, Operation::release, Operation::attach};

    // ---- the faults ----

    // `span`: the chip vanishes at a transfer drawn from the next `span`.
    void faults_on(std::uint64_t span)
    {
        transfers_at_on_ = faults_.transfers();
        injected_at_on_ = faults_.injected();
        const std::uint64_t seed = random_();
        switch (figures_.failure) {
        case BusFailure::one_percent:
            faults_.at_random(0.01, seed, mix());
            break;
        case BusFailure::ten_percent:
            faults_.at_random(0.10, seed, mix());
            break;
        case BusFailure::always:
            faults_.at_random(1.0, seed, mix());
            vanished_at_ = transfers_at_on_;
            break;
        case BusFailure::vanish:
            vanished_at_ = transfers_at_on_ + seed % span;
            faults_.vanish_from(*vanished_at_);
            break;
        }
        on_ = true;
    }
    static std::vector<Fault> mix()
    {
        // An adapter's error for a bus time-out or lost arbitration, a NACK of the address or of a data byte.
        return {Fault::fail(-EIO), Fault::fail(-ETIMEDOUT), Fault::fail(-EAGAIN), Fault::nack(0), Fault::nack(-1)};
    }
    void faults_off()
    {
        faults_.clear();
        figures_.transfers += faults_.transfers() - transfers_at_on_;
        figures_.faults += faults_.injected() - injected_at_on_;
        vanished_at_.reset();
        on_ = false;
    }
    // Every transfer since `transfer` failed: nothing can have been read from the chip.
    bool dead_since(std::uint64_t transfer) const { return on_ && vanished_at_ && *vanished_at_ <= transfer; }

    // ---- calls ----

    // Runs one call, times it and counts its outcome (an empty string: success).
    void call(Operation op, const char* what, const std::function<std::string()>& f, Duration bound = {})
    {
        if (bound == Duration{})
            bound = bound_of(op);
        kernel::Clock& clock = scope_.get();
        // Virtual time moves on only once the frontend's thread and the scan's worker wait too: whatever
        // the last call set going has taken its turn, so no call races them and a seed gives one run.
        clock.sleep_for(k_settle);
        const std::string name = std::string(name_of(op)) + ": " + what;
        watchdog_.begin(name, k_hang);
        const TimePoint start = clock.now();
        const std::string failure = f();
        const Duration took = clock.now() - start;
        watchdog_.end();
        if (!on_)
            return;
        CallFigures& c = figures_.calls[op];
        ++c.calls;
        ++figures_.calls_made;
        if (failure.empty()) {
            ++c.succeeded;
            ++figures_.calls_succeeded;
        } else {
            ++c.failed[failure];
            ++figures_.failed[failure];
        }
        c.longest = std::max(c.longest, took);
        if (took > figures_.longest) {
            figures_.longest = took;
            figures_.longest_operation = op;
        }
        if (took > bound)
            violation(name + " took " + std::to_string(took / 1ms) + " ms of virtual time (bound " +
                      std::to_string(bound / 1ms) + " ms)");
    }
    void violation(std::string what)
    {
        if (figures_.violations.size() < 50)
            figures_.violations.push_back(std::string(name_of(figures_.failure)) + ": " + std::move(what));
    }

    // ---- operations ----

    // Brings the frontend, with the faults off, into the state the operation starts from.
    void prepare_alone(Operation op)
    {
        const bool want_attached = op != Operation::attach;
        const bool want_open = op != Operation::attach && op != Operation::open && op != Operation::release;
        if (!want_attached || (fe_ && attach_faulted_))
            release();
        if (want_attached && !fe_)
            attach();
        if (want_open && !fe_->is_open()) {
            fe_->open();
            equipment();
        } else if (!want_open && fe_ && fe_->is_open())
            fe_->close();
    }

    void run_operation(Operation op)
    {
        if (on_)
            ++figures_.operations;
        switch (op) {
        case Operation::attach:
            if (fe_)
                release();
            attach();
            break;
        case Operation::open:
            if (fe_)
                call(op, "FE open", [&] { return failure_of(fe_->open()); });
            break;
        case Operation::tune:
            tune(carriers_[random_() % carriers_.size()]);
            break;
        case Operation::status:
            status();
            break;
        case Operation::statistics:
            statistics();
            break;
        case Operation::equipment:
            equipment();
            break;
        case Operation::diseqc:
            diseqc();
            break;
        case Operation::scan:
            scan();
            break;
        case Operation::close:
            if (fe_)
                call(op, "FE close", [&] { return failure_of(fe_->close()); });
            break;
        case Operation::release:
            release();
            break;
        }
    }

    bool usable() const { return fe_ && fe_->is_open(); }

    void attach()
    {
        const std::uint64_t injected = faults_.injected();
        call(Operation::attach, "orv7_attach", [&] {
            struct dvb_frontend* fe = orv7_attach(faults_.adapter());
            if (fe == nullptr)
                return std::string("no frontend");
            fe_ = std::make_unique<host::Frontend>(fe);
            return std::string();
        });
        attach_faulted_ = faults_.injected() != injected;
        if (fe_)
            call(Operation::attach, "orv7_proc_init", [&] { return failure_of(orv7_proc_init(fe_->raw(), dir_)); });
    }

    void release()
    {
        if (fe_)
            call(Operation::release, "FE release (close, orv7_release)", [&] {
                fe_.reset();
                return std::string();
            });
    }

    // Properties and DTV_TUNE as an application sets them, then up to 3 s for a lock event.
    bool tune(const sim::Carrier& c)
    {
        if (!usable())
            return false;
        const std::uint64_t transfer = faults_.transfers();
        std::vector<dtv_property> props = {
            host::property(DTV_CLEAR), host::property(DTV_DELIVERY_SYSTEM, linux_system(c.system)),
            host::property(DTV_FREQUENCY, static_cast<std::uint32_t>(std::lround(c.frequency_khz))),
            host::property(DTV_SYMBOL_RATE, static_cast<std::uint32_t>(std::lround(c.symbol_rate_ksps * 1000))),
            host::property(DTV_TUNE)};
        call(Operation::tune, "FE_SET_PROPERTY", [&] { return failure_of(fe_->set_properties(props)); });
        bool locked = false;
        call(Operation::tune, "FE_GET_EVENT until lock", [&] {
            kernel::Clock& clock = scope_.get();
            const TimePoint deadline = clock.now() + 3s;
            dvb_frontend_event e{};
            while (!locked && clock.now() < deadline) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
                const int r = fe_->get_event(&e, std::max(left, 1ms));
                if (r == -EWOULDBLOCK)
                    break;
                locked = r == 0 && (e.status & FE_HAS_LOCK);
            }
            return locked ? std::string() : std::string("no lock");
        });
        if (locked && dead_since(transfer))
            violation("a lock was reported while the chip did not answer at all");
        return locked;
    }

    void status()
    {
        if (!usable())
            return;
        const std::uint64_t transfer = faults_.transfers();
        fe_status s{};
        call(Operation::status, "FE_READ_STATUS", [&] { return failure_of(fe_->read_status(&s)); });
        if ((s & FE_HAS_LOCK) && dead_since(transfer))
            violation("FE_READ_STATUS reported a lock while the chip did not answer at all");
        std::uint16_t v16 = 0;
        std::uint32_t v32 = 0;
        call(Operation::status, "FE_READ_SNR", [&] { return failure_of(fe_->read_snr(&v16)); });
        call(Operation::status, "FE_READ_SIGNAL_STRENGTH", [&] { return failure_of(fe_->read_signal_strength(&v16)); });
        call(Operation::status, "FE_READ_BER", [&] { return failure_of(fe_->read_ber(&v32)); });
    }

    void statistics()
    {
        if (!usable())
            return;
        std::vector<dtv_property> props = {host::property(DTV_STAT_CNR), host::property(DTV_STAT_SIGNAL_STRENGTH),
                                           host::property(DTV_STAT_POST_ERROR_BIT_COUNT),
                                           host::property(DTV_STAT_POST_TOTAL_BIT_COUNT)};
        call(Operation::statistics, "FE_GET_PROPERTY DTV_STAT_*",
             [&] { return failure_of(fe_->get_properties(props)); });
    }

    // 13 V without the tone: the vertical low band on the cable.
    void equipment()
    {
        if (!usable())
            return;
        call(Operation::equipment, "FE_SET_VOLTAGE 13 V", [&] { return failure_of(fe_->set_voltage(SEC_VOLTAGE_13)); });
        call(Operation::equipment, "FE_SET_TONE off", [&] { return failure_of(fe_->set_tone(SEC_TONE_OFF)); });
    }

    // "Read N0" (E2 10 14) to the switch, then its reply as the DVB core collects it. A reply handed back
    // as received carries a slave's framing byte (E4 to E7); one made of failed reads would not. A reply
    // is asked for only after a command that was sent, as an application does: after a command that
    // failed, the block still counts the bytes of the reply before it, whose registers the failed
    // command's bytes have overwritten.
    void diseqc()
    {
        if (!usable())
            return;
        dvb_diseqc_master_cmd cmd{{0xe2, 0x10, 0x14}, 3};
        int sent = 0;
        call(Operation::diseqc, "FE_DISEQC_SEND_MASTER_CMD",
             [&] { return failure_of(sent = fe_->diseqc_send_master_cmd(cmd)); });
        if (sent != 0)
            return;
        const std::uint64_t transfer = faults_.transfers();
        dvb_diseqc_slave_reply reply{};
        reply.msg_len = 4;
        reply.timeout = 150;
        int result = 0;
        call(Operation::diseqc, "FE_DISEQC_RECV_SLAVE_REPLY", [&] {
            result = fe_->diseqc_recv_slave_reply(&reply);
            return failure_of(result);
        });
        if (result != 0)
            return;
        if (dead_since(transfer))
            violation("a DiSEqC reply was handed back while the chip did not answer at all");
        else if (reply.msg_len == 0 || reply.msg_len > 4 || (reply.msg[0] & 0xfc) != 0xe4)
            violation("a DiSEqC reply without a slave's framing byte was handed back as received (length " +
                      std::to_string(reply.msg_len) + ", first byte " + std::to_string(reply.msg[0]) + ")");
    }

    // A scan started through bs_ctrl, watched through bs_ctrl and bs_progress, then stopped after a
    // random while or left to its end; every entry of the table is then read back and checked.
    void scan()
    {
        if (!fe_)
            return;
        const auto files = host::proc_control_files(directory_);
        if (files.size() < 2)
            return;
        host::ScanClient client({files[0].get(), files[1].get(), files.size() > 2 ? files[2].get() : nullptr});
        int started = 0;
        call(Operation::scan, "bs_ctrl start", [&] { return failure_of(started = client.start(k_scan_range)); });
        host::ScanState state;
        const bool to_the_end = random_() % 2 == 0;
        if (to_the_end) {
            call(
                Operation::scan, "running until the worker ends",
                [&] {
                    do {
                        msleep(500);
                        if (const int r = client.read_state(&state); r < 0)
                            return failure_of(r);
                        client.read_progress();
                    } while (state.running);
                    return std::string();
                },
                k_scan_run_bound);
        } else {
            msleep(static_cast<unsigned>(random_() % 4000));
            call(Operation::scan, "bs_progress", [&] {
                return client.read_progress().empty() && files.size() > 2 ? std::string("empty") : std::string();
            });
        }
        call(Operation::scan, "bs_ctrl stop", [&] { return failure_of(client.stop()); });
        call(Operation::scan, "bs_ctrl read", [&] { return failure_of(client.read_state(&state)); });
        if (state.running)
            violation("bs_ctrl reads running after a stop returned");
        for (int i = 0; i < state.result_count; ++i) {
            host::ScanEntry entry;
            int r = 0;
            call(Operation::scan, "bs_info entry", [&] { return failure_of(r = client.read_entry(i, &entry)); });
            if (r == 0)
                check_entry(i, entry);
        }
    }

    // The sky's transponder an entry names, if any.
    const sim::Carrier* transponder_of(const host::ScanEntry& e, Tolerance t = k_precise) const
    {
        for (const sim::Carrier& c : carriers_)
            if (std::abs(e.frequency_khz - c.frequency_khz) < t.khz &&
                std::abs(e.symbol_rate - c.symbol_rate_ksps * 1000) <= t.rate * c.symbol_rate_ksps * 1000 &&
                e.delivery_system == linux_system(c.system))
                return &c;
        return nullptr;
    }

    void check_entry(int index, const host::ScanEntry& e)
    {
        if (on_)
            ++figures_.table_entries;
        const sim::Carrier* c = transponder_of(e, on_ ? k_misread : k_precise);
        if (c == nullptr)
            violation("bs_info entry " + std::to_string(index) + " (" + std::to_string(e.frequency_khz) + " kHz, " +
                      std::to_string(e.symbol_rate) + " Sym/s, system " + std::to_string(e.delivery_system) +
                      ") is no transponder of the cable");
        else if (on_ && (transponder_of(e) != c || e.fec != linux_fec(c->code_rate) ||
                         e.modulation != linux_modulation(c->modulation)))
            ++figures_.table_entries_misread;
    }

    // ---- recovery ----

    // The faults are off: the frontend, attached again only when its attach met faults, is closed and
    // opened as an application would, tunes every transponder and finds them all with a blind scan.
    void recover(const std::string& when)
    {
        bool ok = true;
        if (!fe_ || attach_faulted_) {
            figures_.reattached += fe_ != nullptr ? 1 : 0;
            release();
            attach();
        }
        if (fe_->is_open())
            fe_->close();
        fe_->open();
        equipment();
        for (const sim::Carrier& c : carriers_)
            if (!tune(c)) {
                ok = false;
                violation("no recovery " + when + ": " + c.label + " does not lock");
            }
        const auto files = host::proc_control_files(directory_);
        host::ScanClient client({files[0].get(), files[1].get(), files.size() > 2 ? files[2].get() : nullptr});
        watchdog_.begin("recovery scan " + when, k_hang);
        const host::ScanOutcome out = client.run(k_scan_range);
        watchdog_.end();
        if (out.error != 0 || out.entries.size() != carriers_.size()) {
            ok = false;
            violation("no recovery " + when + ": the scan found " + std::to_string(out.entries.size()) + " of " +
                      std::to_string(carriers_.size()) + " transponders (" + out.what + ")");
        }
        for (std::size_t i = 0; i < out.entries.size(); ++i)
            if (transponder_of(out.entries[i]) == nullptr) {
                ok = false;
                violation("no recovery " + when + ": scan entry " + std::to_string(i) + " is no transponder");
            }
        ++figures_.recoveries;
        figures_.recovered_times += ok ? 1 : 0;
        figures_.recovered = figures_.recovered_times == figures_.recoveries;
    }

    SweepOptions options_;
    kernel::ScopedClock scope_;
    kernel::Clock::Participant me_;
    std::shared_ptr<sim::Sky> sky_;
    std::vector<sim::Carrier> carriers_;
    std::shared_ptr<sim::Qz7000> chip_;
    host::SimBus bus_;
    host::FaultInjector faults_;
    Watchdog watchdog_;
    std::mt19937_64 random_;
    std::string directory_;
    proc_dir_entry* dir_ = nullptr;
    std::unique_ptr<host::Frontend> fe_;
    bool attach_faulted_ = false;
    bool on_ = false;
    std::optional<std::uint64_t> vanished_at_;
    std::uint64_t transfers_at_on_ = 0;
    std::uint64_t injected_at_on_ = 0;
    SweepFigures figures_;
};

}  // namespace

const char* name_of(BusFailure failure)
{
    switch (failure) {
    case BusFailure::one_percent:
        return "1 %";
    case BusFailure::ten_percent:
        return "10 %";
    case BusFailure::always:
        return "100 %";
    case BusFailure::vanish:
        return "vanish";
    }
    return "?";
}

const char* name_of(Operation op)
{
    switch (op) {
    case Operation::attach:
        return "attach";
    case Operation::open:
        return "open";
    case Operation::tune:
        return "tune";
    case Operation::status:
        return "status";
    case Operation::statistics:
        return "statistics";
    case Operation::equipment:
        return "equipment";
    case Operation::diseqc:
        return "diseqc";
    case Operation::scan:
        return "scan";
    case Operation::close:
        return "close";
    case Operation::release:
        return "release";
    }
    return "?";
}

SweepFigures run_fault_sweep(BusFailure failure, const SweepOptions& options)
{
    Sweep sweep(failure, options);
    return sweep.run();
}

std::string format_figures(const SweepFigures& f)
{
    auto failures = [](const std::map<std::string, std::uint64_t>& m) {
        std::string s;
        for (const auto& [what, n] : m)
            s += (s.empty() ? "" : ", ") + what + " " + std::to_string(n);
        return s.empty() ? std::string("-") : s;
    };
    std::ostringstream out;
    out << "bus failing: " << name_of(f.failure) << "\n";
    out << "  operations " << f.operations << ", transfers " << f.transfers << ", faults injected " << f.faults
        << ", calls " << f.calls_made << " (" << f.calls_succeeded << " succeeded)\n";
    out << "  longest call " << f.longest / 1ms << " ms of virtual time (" << name_of(f.longest_operation)
        << "), table entries checked " << f.table_entries << " (" << f.table_entries_misread
        << " misread)\n  recovered " << f.recovered_times << " times of " << f.recoveries << ", " << f.reattached
        << " of them after a faulty attach (attached again first)\n";
    char line[160];
    std::snprintf(line, sizeof line, "  %-11s %8s %9s %8s  %s\n", "operation", "calls", "succeeded", "max ms",
                  "failed calls by result");
    out << line;
    for (const auto& [op, c] : f.calls) {
        std::snprintf(line, sizeof line, "  %-11s %8llu %9llu %8lld  ", name_of(op),
                      static_cast<unsigned long long>(c.calls), static_cast<unsigned long long>(c.succeeded),
                      static_cast<long long>(c.longest / 1ms));
        out << line << failures(c.failed) << "\n";
    }
    out << "  all failed calls: " << failures(f.failed) << "\n";
    for (const std::string& v : f.violations)
        out << "  VIOLATION " << v << "\n";
    return out.str();
}

}  // namespace orv7::test
