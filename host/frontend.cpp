/*
 * Runs a kernel-style dvb_frontend driver as the DVB core's frontend does: open() starts a kthread
 * that runs the driver's hardware tuning algorithm, and the property, status, SEC and DiSEqC calls
 * run the driver's ops under the frontend's semaphore. The thread and the calls share wakeup_,
 * retune_, tuned_, delay_ms_, status_ and the event queue. These are changed only inside the
 * process clock's notify() and read there or in the clock's wait predicates, so that waiters on
 * the clock see each change. The driver's property cache is guarded by the semaphore. A DTV_TUNE
 * wakes the thread at once, and each change in the status the driver reports becomes an event for
 * get_event.
 */
#include "host/frontend.h"

#include <linux/dvb/version.h>

#include <cerrno>
#include <cstring>

#include "kernel/clock.h"
#include "kernel/errno.h"
#include "kernel/kthread.h"

namespace orv7::host {

namespace {

constexpr std::size_t k_max_events = 8;  // the core keeps eight; older ones are dropped

// Only the QPSK member of the legacy union is filled, from the cache's frequency, inversion,
// symbol rate and inner FEC.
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
    dtv_frontend_properties& c = fe_->dtv_property_cache;
    // The cache starts on the driver's first listed delivery system. Inversion, FEC, rolloff and
    // pilot are set to automatic, modulation to QPSK, and LNB voltage and tone to off.
    c.delivery_system = static_cast<fe_delivery_system>(fe_->ops.delsys[0]);
    c.inversion = INVERSION_AUTO;
    c.fec_inner = FEC_AUTO;
    c.modulation = QPSK;
    c.rolloff = ROLLOFF_AUTO;
    c.pilot = PILOT_AUTO;
    c.voltage = SEC_VOLTAGE_OFF;
    c.sectone = SEC_TONE_OFF;
}

Frontend::~Frontend()
{
    // The tuning thread is stopped before the driver's release, so the thread never calls a
    // released driver; close()'s -ENODEV when no thread runs is ignored.
    close();
    if (fe_->ops.release != nullptr)
        fe_->ops.release(fe_);
}

std::vector<fe_delivery_system> Frontend::delivery_systems() const
{
    std::vector<fe_delivery_system> out;
    // Entries equal to SYS_UNDEFINED are skipped as empty slots of the fixed array.
    for (u8 d : fe_->ops.delsys)
        if (d != SYS_UNDEFINED)
            out.push_back(static_cast<fe_delivery_system>(d));
    return out;
}

// Every call holds the frontend's semaphore, taken interruptibly as the core does.
template <class F>
int Frontend::call(F&& f)
{
    // An interrupted wait gives -ERESTARTSYS without running f, the core's code for a call that
    // may be restarted after the signal.
    if (mutex_lock_interruptible(&sem_) != 0)
        return -ERESTARTSYS;
    const int result = f();
    mutex_unlock(&sem_);
    return result;
}

int Frontend::open()
{
    // A frontend has one tuning thread, so a second open while it runs gets -EBUSY.
    if (thread_ != nullptr)
        return -EBUSY;
    // The state is reset before the thread exists, so its first wait sees the reset values. The
    // first tune then comes after 3000 ms unless a DTV_TUNE wakes the thread sooner.
    kernel::clock().notify([this] {
        wakeup_ = false;
        retune_ = false;
        tuned_ = false;
        delay_ms_ = 3000;
        status_ = static_cast<fe_status>(0);
        events_.clear();
        overflow_ = false;
    });
    thread_ = kthread_create(thread_main, this, "kdvb-ad-%d-fe-0", adapter_index_);
    wake_up_process(thread_);
    return 0;
}

int Frontend::close()
{
    if (thread_ == nullptr)
        return -ENODEV;
    // kthread_stop makes should_stop true, which ends the thread's wait. It returns once the
    // thread has left its loop and put the driver to sleep.
    kthread_stop(thread_);
    thread_ = nullptr;
    return 0;
}

int Frontend::thread_main(void* self) { return static_cast<Frontend*>(self)->run_thread(); }

// The hardware tuning algorithm: the driver's tune() runs whenever a request wakes the thread or the
// delay it asked for has passed; every change of the status it reports is queued as an event.
int Frontend::run_thread()
{
    kernel::Clock& clock = kernel::clock();
    struct task_struct* self = current;  // predicates may run on other threads
    mutex_lock(&sem_);
    if (fe_->ops.init != nullptr)
        fe_->ops.init(fe_);
    mutex_unlock(&sem_);

    for (;;) {
        unsigned delay = 0;
        // The thread waits until the copied delay passes, a request sets wakeup_, or a stop is
        // asked for. A timeout and a wake-up both lead to a tune.
        clock.notify([&] { delay = delay_ms_; });
        const kernel::TimePoint deadline = clock.now() + std::chrono::milliseconds(delay);
        clock.wait_until([&] { return wakeup_ || self->should_stop.load(); }, deadline);
        if (kthread_should_stop())
            break;

        // The semaphore is held across tune() so that no property call or status read runs against
        // the driver at the same time.
        mutex_lock(&sem_);
        bool re_tune = false;
        // wakeup_ and retune_ are consumed together, so a retune reaches tune() once and later
        // timed turns pass false.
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
            // The driver writes the status it sees into s and may change next_delay, which becomes
            // the length of the next wait.
            fe_->ops.tune(fe_, re_tune, 0, &next_delay, &s);
            fe_status previous{};
            clock.notify([&] {
                previous = status_;
                delay_ms_ = next_delay;
            });
            // Only a change is queued. For example, after DTV_TUNE status_ is 0, so a first tune
            // reporting FE_HAS_SIGNAL|FE_HAS_LOCK queues one event, and the same status on the
            // next turn queues none.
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
    // get_frontend overwrites the cache before it is copied, so a lock event carries what the
    // driver received rather than what was asked for.
    if ((status & FE_HAS_LOCK) && fe_->ops.get_frontend != nullptr)
        fe_->ops.get_frontend(fe_, &fe_->dtv_property_cache);
    dvb_frontend_event e{};
    e.status = status;
    e.parameters = legacy_parameters(fe_->dtv_property_cache);
    kernel::clock().notify([&] {
        status_ = status;
        // A full queue drops its oldest event and marks the overflow, which get_event reports
        // before any further event.
        if (events_.size() == k_max_events) {
            events_.pop_front();
            overflow_ = true;
        }
        events_.push_back(e);
    });
}

int Frontend::get_event(dvb_frontend_event* event, std::chrono::milliseconds timeout)
{
    kernel::Clock& clock = kernel::clock();
    struct task_struct* self = current;  // predicates may run on other threads
    int result = -EWOULDBLOCK;
    // The wait ends on a queued event, an overflow or a pending signal. When the timeout passes on
    // the process clock with none of these, the result is -EWOULDBLOCK.
    const bool ready =
        clock.wait_until([&] { return !events_.empty() || overflow_ || signal_pending(self); }, clock.now() + timeout);
    if (!ready)
        return -EWOULDBLOCK;
    // An overflow is reported once and cleared without taking an event, so the next call returns
    // the oldest event kept. A wake-up by a signal alone gives -EINTR.
    clock.notify([&] {
        if (overflow_) {
            overflow_ = false;
            result = -EOVERFLOW;
        } else if (!events_.empty()) {
            *event = events_.front();
            events_.pop_front();
            result = 0;
        } else {
            result = -EINTR;
        }
    });
    return result;
}

dtv_frontend_properties Frontend::cache() const
{
    dtv_frontend_properties c{};
    // The lock is taken uninterruptibly here, unlike call(), so a signal never makes this copy
    // fail. The copy is taken under the semaphore, so it never catches a set_property halfway.
    auto* self = const_cast<Frontend*>(this);
    mutex_lock(&self->sem_);
    c = fe_->dtv_property_cache;
    mutex_unlock(&self->sem_);
    return c;
}

int Frontend::set_property(dtv_property& p)
{
    // set_properties calls this with the semaphore held. The tuning parameters only change the
    // cache until DTV_TUNE.
    dtv_frontend_properties& c = fe_->dtv_property_cache;
    const std::uint32_t v = p.u.data;
    switch (p.cmd) {
    case DTV_CLEAR: {
        const fe_delivery_system keep = c.delivery_system;
        // The delivery system is kept and the automatic defaults are restored. Every other field,
        // voltage and tone included, becomes 0 without any call to the driver.
        std::memset(&c, 0, sizeof c);
        c.delivery_system = keep;
        c.inversion = INVERSION_AUTO;
        c.fec_inner = FEC_AUTO;
        c.rolloff = ROLLOFF_AUTO;
        c.pilot = PILOT_AUTO;
        c.modulation = QPSK;
        return 0;
    }
    case DTV_TUNE: {
        // The request must lie within the frontend's limits, as the core checks before tuning.
        const dvb_frontend_info& i = fe_->ops.info;
        // The check uses the cache as earlier records left it, so DTV_FREQUENCY and
        // DTV_SYMBOL_RATE must precede DTV_TUNE, in this list or an earlier call. A value out of
        // range gives -EINVAL and nothing is tuned.
        if (c.frequency < i.frequency_min || c.frequency > i.frequency_max)
            return -EINVAL;
        if (c.symbol_rate < i.symbol_rate_min || c.symbol_rate > i.symbol_rate_max)
            return -EINVAL;
        // Old events are dropped and a zero-status event is queued, so a reader sees the tune
        // begin. Because status_ is then 0, any nonzero first report from the driver makes an
        // event.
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
            // wakeup_ with a delay of 0 ends the thread's wait at once and runs tune() with
            // re_tune true.
            delay_ms_ = 0;
        });
        return 0;
    }
    case DTV_FREQUENCY:
        c.frequency = v;
        return 0;
    case DTV_SYMBOL_RATE:
        c.symbol_rate = v;
        return 0;
    case DTV_INNER_FEC:
        c.fec_inner = static_cast<fe_code_rate>(v);
        return 0;
    case DTV_INVERSION:
        c.inversion = static_cast<fe_spectral_inversion>(v);
        return 0;
    case DTV_MODULATION:
        c.modulation = static_cast<fe_modulation>(v);
        return 0;
    case DTV_PILOT:
        c.pilot = static_cast<fe_pilot>(v);
        return 0;
    case DTV_ROLLOFF:
        c.rolloff = static_cast<fe_rolloff>(v);
        return 0;
    case DTV_STREAM_ID:
        c.stream_id = v;
        return 0;
    case DTV_DELIVERY_SYSTEM:
        // No delivery system leaves the standard to the driver, which then searches all it knows.
        if (v == SYS_UNDEFINED) {
            c.delivery_system = SYS_UNDEFINED;
            return 0;
        }
        // Any other value must be one the driver lists; -EINVAL leaves the cache's system
        // unchanged.
        for (u8 d : fe_->ops.delsys)
            if (d != SYS_UNDEFINED && d == v) {
                c.delivery_system = static_cast<fe_delivery_system>(v);
                return 0;
            }
        return -EINVAL;
    case DTV_VOLTAGE: {
        // Voltage and tone reach the hardware at once, not at DTV_TUNE. The cache records them
        // only when the driver accepts them.
        if (fe_->ops.set_voltage == nullptr)
            return -EOPNOTSUPP;
        const int r = fe_->ops.set_voltage(fe_, static_cast<fe_sec_voltage>(v));
        if (r == 0)
            c.voltage = static_cast<fe_sec_voltage>(v);
        return r;
    }
    case DTV_TONE: {
        if (fe_->ops.set_tone == nullptr)
            return -EOPNOTSUPP;
        const int r = fe_->ops.set_tone(fe_, static_cast<fe_sec_tone_mode>(v));
        if (r == 0)
            c.sectone = static_cast<fe_sec_tone_mode>(v);
        return r;
    }
    default:
        return -EINVAL;
    }
}

int Frontend::set_properties(std::span<dtv_property> props)
{
    // Records apply in order and each keeps its own result. The first failure ends the call,
    // leaving earlier records applied and later ones untouched.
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
    const dtv_frontend_properties& c = fe_->dtv_property_cache;
    switch (p.cmd) {
    case DTV_FREQUENCY:
        p.u.data = c.frequency;
        break;
    case DTV_SYMBOL_RATE:
        p.u.data = c.symbol_rate;
        break;
    case DTV_INNER_FEC:
        p.u.data = c.fec_inner;
        break;
    case DTV_INVERSION:
        p.u.data = c.inversion;
        break;
    case DTV_MODULATION:
        p.u.data = c.modulation;
        break;
    case DTV_PILOT:
        p.u.data = c.pilot;
        break;
    case DTV_ROLLOFF:
        p.u.data = c.rolloff;
        break;
    case DTV_DELIVERY_SYSTEM:
        p.u.data = c.delivery_system;
        break;
    case DTV_VOLTAGE:
        p.u.data = c.voltage;
        break;
    case DTV_TONE:
        p.u.data = c.sectone;
        break;
    case DTV_STREAM_ID:
        p.u.data = c.stream_id;
        break;
    case DTV_API_VERSION:
        // The major version sits in the high byte and the minor in the low: 5 and 11 give 0x050B.
        p.u.data = (DVB_API_VERSION << 8) | DVB_API_VERSION_MINOR;
        break;
    case DTV_ENUM_DELSYS: {
        std::uint32_t n = 0;
        for (u8 d : fe_->ops.delsys)
            if (d != SYS_UNDEFINED)
                p.u.buffer.data[n++] = d;
        p.u.buffer.len = n;
        break;
    }
    case DTV_STAT_SIGNAL_STRENGTH:
    case DTV_STAT_CNR:
    case DTV_STAT_PRE_ERROR_BIT_COUNT:
    case DTV_STAT_PRE_TOTAL_BIT_COUNT:
    case DTV_STAT_POST_ERROR_BIT_COUNT:
    case DTV_STAT_POST_TOTAL_BIT_COUNT:
    case DTV_STAT_ERROR_BLOCK_COUNT:
    case DTV_STAT_TOTAL_BLOCK_COUNT:
        p.u.st.len = 0;  // not available unless the driver fills it in below
        break;
    default:
        return -EINVAL;
    }
    // The driver may answer any property itself, statistics in particular.
    if (fe_->ops.get_property != nullptr)
        return fe_->ops.get_property(fe_, &p);
    return 0;
}

int Frontend::get_properties(std::span<dtv_property> props)
{
    return call([&] {
        // While tuning, the cache is first refreshed from the driver with the received parameters.
        bool tuned = false;
        // tuned_ holds from the first DTV_TUNE until the next open(), so the cache then shows what
        // the driver reports. A failing get_frontend fails the whole call before any record is
        // filled.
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
    // Each read runs under the semaphore and gives -EOPNOTSUPP when the driver has no such op.
    return call([&] { return fe_->ops.read_status ? fe_->ops.read_status(fe_, status) : -EOPNOTSUPP; });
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

int Frontend::set_voltage(fe_sec_voltage voltage)
{
    return call([&] {
        if (fe_->ops.set_voltage == nullptr)
            return -EOPNOTSUPP;
        const int r = fe_->ops.set_voltage(fe_, voltage);
        if (r == 0)
            fe_->dtv_property_cache.voltage = voltage;
        return r;
    });
}

int Frontend::set_tone(fe_sec_tone_mode tone)
{
    return call([&] {
        if (fe_->ops.set_tone == nullptr)
            return -EOPNOTSUPP;
        const int r = fe_->ops.set_tone(fe_, tone);
        if (r == 0)
            fe_->dtv_property_cache.sectone = tone;
        return r;
    });
}

int Frontend::diseqc_send_burst(fe_sec_mini_cmd burst)
{
    return call([&] { return fe_->ops.diseqc_send_burst ? fe_->ops.diseqc_send_burst(fe_, burst) : -EOPNOTSUPP; });
}

int Frontend::diseqc_send_master_cmd(const dvb_diseqc_master_cmd& cmd)
{
    return call([&] {
        if (fe_->ops.diseqc_send_master_cmd == nullptr)
            return -EOPNOTSUPP;
        // The driver gets a copy, so the caller's command stays const whatever the op does through
        // its pointer.
        dvb_diseqc_master_cmd copy = cmd;
        return fe_->ops.diseqc_send_master_cmd(fe_, &copy);
    });
}

int Frontend::diseqc_recv_slave_reply(dvb_diseqc_slave_reply* reply)
{
    return call(
        [&] { return fe_->ops.diseqc_recv_slave_reply ? fe_->ops.diseqc_recv_slave_reply(fe_, reply) : -EOPNOTSUPP; });
}

}  // namespace orv7::host
