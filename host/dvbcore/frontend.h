// A DVB frontend as the Linux DVB core runs it, in-process: the calls of the frontend device (open,
// close, properties, status, legacy quality reads, satellite equipment, events) over a driver's
// struct dvb_frontend, and the frontend thread that runs the hardware tuning algorithm.
//
// Calls are serialised per frontend, and with the thread's tuning iterations, as the core's
// per-frontend semaphore does. Open, close, unregister and the calls may come from any thread at any
// time. Every wait takes part in the process clock.
#pragma once

#include <linux/dvb/frontend.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kernel/dvb_frontend.h"
#include "kernel/mutex.h"

struct task_struct;

namespace orv7::host {

// One property of a FE_SET_PROPERTY / FE_GET_PROPERTY call.
inline dtv_property property(std::uint32_t cmd, std::uint32_t value = 0)
{
    dtv_property p{};
    p.cmd = cmd;
    p.u.data = value;
    return p;
}

class Frontend {
public:
    // Takes over a frontend a driver's attach returned; `index` names its thread.
    explicit Frontend(struct dvb_frontend* fe, int adapter_index = 0);
    // Closes the frontend if it is open, then detaches it (the driver's release).
    ~Frontend();
    Frontend(const Frontend&) = delete;
    Frontend& operator=(const Frontend&) = delete;

    const dvb_frontend_info& info() const { return fe_->ops.info; }
    // FE_GET_INFO as the core answers it: the driver's identity and limits, the legacy type of the
    // cached delivery system, and automatic inversion unless the tune mode is one-shot.
    dvb_frontend_info get_info();
    std::vector<fe_delivery_system> delivery_systems() const;
    struct dvb_frontend* raw() { return fe_; }

    // Open starts the frontend thread, which initialises the device; close stops it, and the thread
    // puts the device to sleep as it ends. 0, or -EBUSY when already open / -ENODEV when not (or
    // when unregistered).
    int open();
    int close();
    bool is_open() const { return thread_.load() != nullptr; }

    // The host driver takes the device away, as the core's unregistering does: the frontend thread
    // is stopped, a get-event waiting now wakes, and every later open and call fails with -ENODEV.
    // The driver itself is released by the destructor, once no caller is inside a call any more.
    void unregister();

    // FE_SET_PROPERTY / FE_GET_PROPERTY: the DTV_* commands. DTV_TUNE starts tuning with the cached
    // request; DTV_CLEAR resets the cache. Returns 0 or a negative errno; each property's result is
    // in its `result` field. The properties are taken in order up to the first that fails (those
    // before it stay set); a call of none or of more than DTV_IOCTL_MAX_MSGS is refused (-EINVAL)
    // whole. A command the cache does not know is -EINVAL.
    int set_properties(std::span<dtv_property> props);
    int get_properties(std::span<dtv_property> props);

    // The legacy calls.
    int read_status(fe_status* status);
    int read_snr(std::uint16_t* snr);
    int read_signal_strength(std::uint16_t* strength);
    int read_ber(std::uint32_t* ber);
    int read_ucblocks(std::uint32_t* blocks);
    // The equipment calls take the ioctl's integer (a fe_sec_voltage, fe_sec_tone_mode or
    // fe_sec_mini_cmd); any other value is refused with -EINVAL.
    int set_voltage(unsigned long voltage);
    int set_tone(unsigned long tone);
    int diseqc_send_burst(unsigned long burst);
    int diseqc_send_master_cmd(const dvb_diseqc_master_cmd& cmd);
    int diseqc_recv_slave_reply(dvb_diseqc_slave_reply* reply);
    int enable_high_lnb_voltage(unsigned long enable);
    // FE_SET_FRONTEND_TUNE_MODE: the flags (FE_TUNE_MODE_ONESHOT) go to the driver's tune() from now on.
    int set_tune_mode(unsigned long flags);

    // The legacy FE_SET_FRONTEND: a delivery system of the legacy API is chosen for the request when the
    // cached one is none (DVB-S for a DVB-S2 frontend), the parameters enter the cache, and the frontend
    // tunes as DTV_TUNE does. FE_GET_FRONTEND: the received channel's parameters from the driver.
    int set_frontend(const dvb_frontend_parameters& params);
    int get_frontend(dvb_frontend_parameters* params);

    // FE_GET_EVENT with a poll timeout: the oldest queued status change, or -EWOULDBLOCK when none
    // came in time. -EOVERFLOW (once) when events were lost: seven are kept, as the core keeps them.
    // -ERESTARTSYS when a signal to the calling thread ended the wait (the queue keeps its events);
    // -ENODEV when the frontend was closed while it waited with nothing queued, or is unregistered.
    int get_event(dvb_frontend_event* event, std::chrono::milliseconds timeout);

    // The request being tuned and the received channel's parameters, as the core caches them.
    dtv_frontend_properties cache() const;

    // Whether a FE_GET_EVENT would find an event now: what poll() reports on the frontend's device.
    bool events_pending() const;
    // Called, outside every lock, after each change of the event queue (an event queued or taken, the
    // queue emptied by a tune or an open), from whichever thread made it; it reads events_pending()
    // for the state. Set before the frontend is opened.
    void set_event_listener(std::function<void()> listener) { listener_ = std::move(listener); }

private:
    int start_thread();
    static int thread_main(void* self);
    int run_thread();
    void add_event_locked(fe_status status);
    int set_property(dtv_property& p);
    int get_property(dtv_property& p);
    int voltage_locked(unsigned long value);
    int tone_locked(unsigned long value);
    int tune_locked();
    void events_changed() const;
    template <class F>
    int call(F&& f);

    struct dvb_frontend* fe_;
    int adapter_index_;
    struct mutex sem_;        // serialises calls and tuning iterations, as the core's frontend semaphore
    struct mutex open_lock_;  // serialises open, close and unregister, which own the thread
    std::atomic<struct task_struct*> thread_{nullptr};
    std::atomic<bool> exit_{false};  // unregistered; changed inside the clock's notify (waiters see it)

    // Guarded by the clock's lock (the thread waits on them).
    bool starting_ = false;  // open waits until the new thread holds the semaphore for the init
    bool wakeup_ = false;
    bool retune_ = false;
    bool tuned_ = false;
    unsigned delay_ms_ = 3000;
    fe_status status_ = static_cast<fe_status>(0);
    std::deque<dvb_frontend_event> events_;
    bool overflow_ = false;
    unsigned closes_ = 0;  // closes so far: a get-event that began before one wakes
    std::atomic<unsigned long> tune_mode_{0};
    std::function<void()> listener_;
};

}  // namespace orv7::host
