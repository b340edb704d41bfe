#include "host/dvbcore/frontend.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "host/dvbcore/dvb_names.h"
#include "host/dvbcore/property_cache.h"
#include "kernel/clock.h"
#include "kernel/err.h"
#include "kernel/errno.h"
#include "kernel/kthread.h"

namespace orv7::host {

namespace {

// The core's ring has eight slots and keeps one empty: seven events; a new one drops the oldest.
constexpr std::size_t k_max_events = 7;

constexpr std::array k_voltages = {SEC_VOLTAGE_13, SEC_VOLTAGE_18, SEC_VOLTAGE_OFF};
constexpr std::array k_tones = {SEC_TONE_ON, SEC_TONE_OFF};
constexpr std::array k_bursts = {SEC_MINI_A, SEC_MINI_B};

// A DVB application's integer that is none of the enumeration's values is refused before it becomes one.
template <class E, std::size_t N>
bool one_of(const std::array<E, N>& values, unsigned long value)
{
    return std::any_of(values.begin(), values.end(), [&](E e) { return static_cast<unsigned long>(e) == value; });
}

// The voltage or tone through the driver; what it takes stays in the cache.
template <class E, std::size_t N>
int apply_sec(struct dvb_frontend* fe, unsigned long value, const std::array<E, N>& values,
              int (*op)(struct dvb_frontend*, E), E dtv_frontend_properties::*field)
{
    if (!one_of(values, value))
        return -EINVAL;
    if (op == nullptr)
        return -EOPNOTSUPP;
    const E e = static_cast<E>(value);
    const int r = op(fe, e);
    if (r == 0)
        fe->dtv_property_cache.*field = e;
    return r;
}

// As the core: a call with no property, or with more than one call may carry, is refused before any
// property is looked at.
bool property_count_ok(std::span<dtv_property> props) { return !props.empty() && props.size() <= DTV_IOCTL_MAX_MSGS; }

dvb_frontend_parameters legacy_parameters(const dtv_frontend_properties& c)
{
    dvb_frontend_parameters p{};
    p.frequency = c.frequency;
    p.inversion = c.inversion;
    p.u.qpsk.symbol_rate = c.symbol_rate;
    p.u.qpsk.fec_inner = c.fec_inner;
    return p;
}

}  // namespace

Frontend::Frontend(struct dvb_frontend* fe, int adapter_index) : fe_(fe), adapter_index_(adapter_index)
{
    mutex_init(&sem_);
    mutex_init(&open_lock_);
    fe_->dtv_property_cache.delivery_system = static_cast<fe_delivery_system>(fe_->ops.delsys[0]);
    clear_cache(fe_->dtv_property_cache);
}

Frontend::~Frontend()
{
    close();
    if (fe_->ops.release != nullptr)
        fe_->ops.release(fe_);
}

std::vector<fe_delivery_system> Frontend::delivery_systems() const
{
    std::vector<fe_delivery_system> out;
    for (u8 d : fe_->ops.delsys)
        if (d != SYS_UNDEFINED)
            out.push_back(static_cast<fe_delivery_system>(d));
    return out;
}

// Every call holds the frontend's semaphore, taken interruptibly as the core does; once the device is
// unregistered no call reaches the driver any more.
template <class F>
int Frontend::call(F&& f)
{
    if (mutex_lock_interruptible(&sem_) != 0)
        return -ERESTARTSYS;
    const int result = exit_.load() ? -ENODEV : f();
    mutex_unlock(&sem_);
    return result;
}

int Frontend::open()
{
    mutex_lock(&open_lock_);
    int result = 0;
    if (exit_.load())
        result = -ENODEV;
    else if (thread_.load() != nullptr)
        result = -EBUSY;
    else
        result = start_thread();
    mutex_unlock(&open_lock_);
    return result;
}

int Frontend::start_thread()
{
    kernel::clock().notify([this] {
        wakeup_ = false;
        retune_ = false;
        tuned_ = false;
        delay_ms_ = 3000;
        status_ = static_cast<fe_status>(0);
        events_.clear();
        overflow_ = false;
        starting_ = true;
    });
    events_changed();
    struct task_struct* thread = kthread_create(thread_main, this, "kdvb-ad-%d-fe-0", adapter_index_);
    if (IS_ERR(thread)) {
        kernel::clock().notify([this] { starting_ = false; });
        return static_cast<int>(PTR_ERR(thread));
    }
    thread_.store(thread);
    wake_up_process(thread);
    // As the core's frontend start hands its semaphore to the new thread, no call overtakes the
    // device's initialisation: the thread holds the semaphore before open returns. Without this the
    // first call after open races the init for the bus, and a run's bus traffic differs between runs.
    kernel::clock().wait_until([this] { return !starting_; }, std::nullopt);
    return 0;
}

int Frontend::close()
{
    mutex_lock(&open_lock_);
    struct task_struct* thread = thread_.exchange(nullptr);
    if (thread != nullptr) {
        kthread_stop(thread);
        kernel::clock().notify([this] { ++closes_; });
    }
    mutex_unlock(&open_lock_);
    return thread != nullptr ? 0 : -ENODEV;
}

// The flag is raised under both locks, so that no open starts a thread after it and no call that has
// not yet reached the driver reaches it later; the waiting get-events see it through the clock.
void Frontend::unregister()
{
    mutex_lock(&open_lock_);
    mutex_lock(&sem_);
    kernel::clock().notify([this] { exit_.store(true); });
    mutex_unlock(&sem_);
    mutex_unlock(&open_lock_);
    close();
}

int Frontend::thread_main(void* self) { return static_cast<Frontend*>(self)->run_thread(); }

// The hardware tuning algorithm: the driver's tune() runs whenever a request wakes the thread or the
// delay it asked for has passed; every change of the status it reports is queued as an event.
int Frontend::run_thread()
{
    kernel::Clock& clock = kernel::clock();
    struct task_struct* self = current;  // predicates may run on other threads
    mutex_lock(&sem_);
    clock.notify([this] { starting_ = false; });
    if (fe_->ops.init != nullptr)
        fe_->ops.init(fe_);
    mutex_unlock(&sem_);

    for (;;) {
        unsigned delay = 0;
        clock.notify([&] { delay = delay_ms_; });
        const kernel::TimePoint deadline = clock.now() + std::chrono::milliseconds(delay);
        clock.wait_until([&] { return wakeup_ || self->should_stop.load(); }, deadline);
        if (kthread_should_stop())
            break;

        mutex_lock(&sem_);
        bool re_tune = false;
        clock.notify([&] {
            wakeup_ = false;
            re_tune = retune_;
            retune_ = false;
        });
        const bool hardware_algo =
            fe_->ops.get_frontend_algo != nullptr && fe_->ops.get_frontend_algo(fe_) == DVBFE_ALGO_HW;
        if (hardware_algo && fe_->ops.tune != nullptr) {
            unsigned next_delay = delay;
            fe_status s = static_cast<fe_status>(0);
            fe_->ops.tune(fe_, re_tune, static_cast<unsigned>(tune_mode_.load()), &next_delay, &s);
            fe_status previous{};
            clock.notify([&] {
                previous = status_;
                delay_ms_ = next_delay;
            });
            if (s != previous)
                add_event_locked(s);
        }
        mutex_unlock(&sem_);
    }

    mutex_lock(&sem_);
    if (fe_->ops.sleep != nullptr)
        fe_->ops.sleep(fe_);
    mutex_unlock(&sem_);
    return 0;
}

// Called with the semaphore held. A locked status carries the received channel's parameters, read
// from the driver first.
void Frontend::add_event_locked(fe_status status)
{
    if ((status & FE_HAS_LOCK) && fe_->ops.get_frontend != nullptr)
        fe_->ops.get_frontend(fe_, &fe_->dtv_property_cache);
    dvb_frontend_event e{};
    e.status = status;
    e.parameters = legacy_parameters(fe_->dtv_property_cache);
    kernel::clock().notify([&] {
        status_ = status;
        if (events_.size() == k_max_events) {
            events_.pop_front();
            overflow_ = true;
        }
        events_.push_back(e);
    });
    events_changed();
}

void Frontend::events_changed() const
{
    if (listener_)
        listener_();
}

bool Frontend::events_pending() const
{
    bool pending = false;
    kernel::clock().notify([&] { pending = !events_.empty(); });
    return pending;
}

int Frontend::get_event(dvb_frontend_event* event, std::chrono::milliseconds timeout)
{
    kernel::Clock& clock = kernel::clock();
    struct task_struct* self = current;  // predicates may run on other threads
    int result = -EWOULDBLOCK;
    unsigned closes_before = 0;
    clock.notify([&] { closes_before = closes_; });
    const bool ready = clock.wait_until(
        [&] {
            return !events_.empty() || overflow_ || signal_pending(self) || exit_.load() || closes_ != closes_before;
        },
        clock.now() + timeout);
    if (!ready)
        return -EWOULDBLOCK;
    clock.notify([&] {
        if (exit_.load()) {
            result = -ENODEV;
        } else if (overflow_) {
            overflow_ = false;
            result = -EOVERFLOW;
        } else if (!events_.empty()) {
            *event = events_.front();
            events_.pop_front();
            result = 0;
        } else if (signal_pending(self)) {
            result = -ERESTARTSYS;  // a signal ended the wait, as wait_event_interruptible reports it
        } else {
            result = -ENODEV;  // closed under the waiter: no thread will queue anything now
        }
    });
    if (result == 0)
        events_changed();
    return result;
}

dtv_frontend_properties Frontend::cache() const
{
    dtv_frontend_properties c{};
    auto* self = const_cast<Frontend*>(this);
    mutex_lock(&self->sem_);
    c = fe_->dtv_property_cache;
    mutex_unlock(&self->sem_);
    return c;
}

int Frontend::set_property(dtv_property& p)
{
    dtv_frontend_properties& c = fe_->dtv_property_cache;
    switch (p.cmd) {
    case DTV_CLEAR:
        clear_cache(c);
        return 0;
    case DTV_TUNE:
        return tune_locked();
    case DTV_VOLTAGE:
        return voltage_locked(p.u.data);
    case DTV_TONE:
        return tone_locked(p.u.data);
    default:
        return store_property(c, fe_->ops, p).value_or(-EINVAL);
    }
}

// Called with the semaphore held: the cached request is tuned.
int Frontend::tune_locked()
{
    // The request must lie within the frontend's limits, as the core checks before tuning.
    const dtv_frontend_properties& c = fe_->dtv_property_cache;
    const dvb_frontend_info& i = fe_->ops.info;
    if (c.frequency < i.frequency_min || c.frequency > i.frequency_max)
        return -EINVAL;
    if (c.symbol_rate < i.symbol_rate_min || c.symbol_rate > i.symbol_rate_max)
        return -EINVAL;
    kernel::clock().notify([this] {
        events_.clear();
        overflow_ = false;
    });
    add_event_locked(static_cast<fe_status>(0));
    kernel::clock().notify([this] {
        status_ = static_cast<fe_status>(0);
        retune_ = true;
        tuned_ = true;
        wakeup_ = true;
        delay_ms_ = 0;
    });
    return 0;
}

int Frontend::set_properties(std::span<dtv_property> props)
{
    if (!property_count_ok(props))
        return -EINVAL;
    return call([&] {
        for (dtv_property& p : props) {
            p.result = set_property(p);
            if (p.result < 0)
                return p.result;
        }
        return 0;
    });
}

int Frontend::get_property(dtv_property& p)
{
    if (const int r = load_property(fe_->dtv_property_cache, fe_->ops, p); r < 0)
        return r;
    // The driver may answer any property itself, statistics in particular.
    if (fe_->ops.get_property != nullptr)
        return fe_->ops.get_property(fe_, &p);
    return 0;
}

int Frontend::get_properties(std::span<dtv_property> props)
{
    if (!property_count_ok(props))
        return -EINVAL;
    return call([&] {
        // While tuning, the cache is first refreshed from the driver with the received parameters.
        bool tuned = false;
        kernel::clock().notify([&] { tuned = tuned_; });
        if (tuned && fe_->ops.get_frontend != nullptr) {
            const int r = fe_->ops.get_frontend(fe_, &fe_->dtv_property_cache);
            if (r < 0)
                return r;
        }
        for (dtv_property& p : props) {
            p.result = get_property(p);
            if (p.result < 0)
                return p.result;
        }
        return 0;
    });
}

int Frontend::read_status(fe_status* status)
{
    return call([&] { return fe_->ops.read_status ? fe_->ops.read_status(fe_, status) : -EOPNOTSUPP; });
}

int Frontend::read_ucblocks(std::uint32_t* blocks)
{
    return call([&] { return fe_->ops.read_ucblocks ? fe_->ops.read_ucblocks(fe_, blocks) : -EOPNOTSUPP; });
}

int Frontend::read_snr(std::uint16_t* snr)
{
    return call([&] { return fe_->ops.read_snr ? fe_->ops.read_snr(fe_, snr) : -EOPNOTSUPP; });
}

int Frontend::read_signal_strength(std::uint16_t* strength)
{
    return call(
        [&] { return fe_->ops.read_signal_strength ? fe_->ops.read_signal_strength(fe_, strength) : -EOPNOTSUPP; });
}

int Frontend::read_ber(std::uint32_t* ber)
{
    return call([&] { return fe_->ops.read_ber ? fe_->ops.read_ber(fe_, ber) : -EOPNOTSUPP; });
}

int Frontend::voltage_locked(unsigned long value)
{
    return apply_sec(fe_, value, k_voltages, fe_->ops.set_voltage, &dtv_frontend_properties::voltage);
}

int Frontend::tone_locked(unsigned long value)
{
    return apply_sec(fe_, value, k_tones, fe_->ops.set_tone, &dtv_frontend_properties::sectone);
}

int Frontend::set_voltage(unsigned long voltage)
{
    return call([&] { return voltage_locked(voltage); });
}

int Frontend::set_tone(unsigned long tone)
{
    return call([&] { return tone_locked(tone); });
}

int Frontend::diseqc_send_burst(unsigned long burst)
{
    return call([&] {
        if (!one_of(k_bursts, burst))
            return -EINVAL;
        if (fe_->ops.diseqc_send_burst == nullptr)
            return -EOPNOTSUPP;
        return fe_->ops.diseqc_send_burst(fe_, static_cast<fe_sec_mini_cmd>(burst));
    });
}

int Frontend::diseqc_send_master_cmd(const dvb_diseqc_master_cmd& cmd)
{
    return call([&] {
        if (fe_->ops.diseqc_send_master_cmd == nullptr)
            return -EOPNOTSUPP;
        // The core refuses a message longer than the record holds before the driver sees it.
        if (cmd.msg_len > sizeof cmd.msg)
            return -EINVAL;
        dvb_diseqc_master_cmd copy = cmd;
        return fe_->ops.diseqc_send_master_cmd(fe_, &copy);
    });
}

int Frontend::diseqc_recv_slave_reply(dvb_diseqc_slave_reply* reply)
{
    return call(
        [&] { return fe_->ops.diseqc_recv_slave_reply ? fe_->ops.diseqc_recv_slave_reply(fe_, reply) : -EOPNOTSUPP; });
}

int Frontend::enable_high_lnb_voltage(unsigned long enable)
{
    return call([&] {
        return fe_->ops.enable_high_lnb_voltage ? fe_->ops.enable_high_lnb_voltage(fe_, static_cast<long>(enable))
                                                : -EOPNOTSUPP;
    });
}

int Frontend::set_tune_mode(unsigned long flags)
{
    return call([&] {
        tune_mode_.store(flags);
        return 0;
    });
}

dvb_frontend_info Frontend::get_info()
{
    dvb_frontend_info out{};
    call([&] {
        const dvb_frontend_info& i = fe_->ops.info;
        std::memcpy(out.name, i.name, sizeof out.name);
        out.name[sizeof out.name - 1] = '\0';
        out.frequency_min = i.frequency_min;
        out.frequency_max = i.frequency_max;
        out.frequency_stepsize = i.frequency_stepsize;
        out.frequency_tolerance = i.frequency_tolerance;
        out.symbol_rate_min = i.symbol_rate_min;
        out.symbol_rate_max = i.symbol_rate_max;
        out.symbol_rate_tolerance = i.symbol_rate_tolerance;
        out.caps = i.caps;
        // Every satellite delivery system is the legacy API's QPSK type.
        out.type = FE_QPSK;
        if (!(tune_mode_.load() & FE_TUNE_MODE_ONESHOT))
            out.caps = static_cast<fe_caps>(out.caps | FE_CAN_INVERSION_AUTO);
        return 0;
    });
    return out;
}

int Frontend::set_frontend(const dvb_frontend_parameters& params)
{
    return call([&] {
        dtv_frontend_properties& c = fe_->dtv_property_cache;
        // The legacy API knows DVB-S, not DVB-S2: a request through it is a DVB-S request when the
        // frontend offers DVB-S, as the core's emulation of the legacy delivery systems chooses.
        if (c.delivery_system == SYS_UNDEFINED)
            c.delivery_system = static_cast<fe_delivery_system>(fe_->ops.delsys[0]);
        if (c.delivery_system != SYS_DVBS) {
            const auto systems = delivery_systems();
            if (std::find(systems.begin(), systems.end(), SYS_DVBS) == systems.end())
                return -EINVAL;
            c.delivery_system = SYS_DVBS;
        }
        if (!dvb_enum_holds(params.inversion, k_dvb_last_inversion) ||
            !dvb_enum_holds(params.u.qpsk.fec_inner, k_dvb_last_code_rate))
            return -EINVAL;
        c.frequency = params.frequency;
        c.inversion = params.inversion;
        c.symbol_rate = params.u.qpsk.symbol_rate;
        c.fec_inner = params.u.qpsk.fec_inner;
        return tune_locked();
    });
}

int Frontend::get_frontend(dvb_frontend_parameters* params)
{
    return call([&] {
        dtv_frontend_properties c = fe_->dtv_property_cache;
        if (fe_->ops.get_frontend != nullptr)
            if (const int r = fe_->ops.get_frontend(fe_, &c); r < 0)
                return r;
        *params = legacy_parameters(c);
        return 0;
    });
}

}  // namespace orv7::host
