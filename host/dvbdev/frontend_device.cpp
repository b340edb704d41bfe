/*
 * Serves a frontend node's opens and ioctls over a host Frontend. FrontendDevice holds the one
 * writer slot under lock_, and a Readiness kept equal to the frontend's events_pending() by the
 * frontend's event listener and by each writer's release. Every File polls on that readiness fd.
 * File::ioctl checks access and then passes each command to the Frontend, copying records in and
 * out with get_arg and put_arg, which refuse a buffer of the wrong size with -EINVAL. Destroying a
 * writer's File frees the slot and closes the frontend.
 */
#include "host/dvbdev/frontend_device.h"

#include <linux/dvb/frontend.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>

#include "host/dvbcore/dvb_names.h"
#include "host/dvbdev/ioctl_args.h"
#include "kernel/errno.h"

namespace orv7::host {

namespace {

// A blocking FE_GET_EVENT waits without a timeout: the wait is taken up again until something comes.
constexpr std::chrono::milliseconds k_event_wait{std::chrono::hours(24)};

}  // namespace

class FrontendDevice::File final : public OpenFile {
public:
    // Derived from the flags exactly as open() does, so only the File that took the writer slot
    // gives it back.
    File(FrontendDevice& device, int flags) : device_(device), writer_((flags & O_ACCMODE) != O_RDONLY) {}

    ~File() override
    {
        if (!writer_)
            return;
        {
            // The slot is freed under the lock, and the lock is dropped before close(), since
            // lock_ is never held across a frontend call.
            std::lock_guard lk(device_.lock_);
            device_.writer_ = false;
        }
        device_.frontend_.close();  // -ENODEV when it never started or is unregistered: nothing to stop
        // Brings the readiness in line with the event queue as it stands once the thread is
        // stopped.
        device_.sync_readiness();
    }

    long ioctl(IoctlCall& call) override;
    ssize_t read(char*, std::size_t, bool) override { return -EINVAL; }
    ssize_t write(const char*, std::size_t, bool) override { return -EINVAL; }
    // Reads the frontend's queue directly rather than the readiness, so the mask is current even
    // between listener calls.
    unsigned poll_mask() override { return device_.frontend_.events_pending() ? (POLLIN | POLLRDNORM | POLLPRI) : 0u; }
    int readiness_fd() const override { return device_.readiness_.fd(); }

private:
    long properties(IoctlCall& call, bool set);
    long quality(unsigned cmd, IoctlCall& call);
    long get_event(IoctlCall& call);

    FrontendDevice& device_;
    const bool writer_;
};

FrontendDevice::FrontendDevice(Frontend& frontend) : frontend_(frontend)
{
    // The destructor clears this listener so the frontend cannot call into a device that is gone.
    frontend_.set_event_listener([this] { sync_readiness(); });
}

FrontendDevice::~FrontendDevice() { frontend_.set_event_listener(nullptr); }

void FrontendDevice::sync_readiness()
{
    std::lock_guard lk(lock_);
    readiness_.set(frontend_.events_pending());
}

int FrontendDevice::open(int flags, std::shared_ptr<OpenFile>* file)
{
    const bool writer = (flags & O_ACCMODE) != O_RDONLY;
    // The slot is claimed under the lock but the frontend is opened outside it; a second writer
    // gets -EBUSY as soon as the first holds the slot.
    if (writer) {
        std::lock_guard lk(lock_);
        if (writer_)
            return -EBUSY;
        writer_ = true;
    }
    if (writer) {
        // The writer's open starts the frontend thread; its start empties the event queue.
        const int r = frontend_.open();
        // A -EBUSY from the frontend's own open still counts as opened and keeps the slot; any
        // other error gives the slot back. Read-only opens never touch the frontend.
        if (r < 0 && r != -EBUSY) {
            std::lock_guard lk(lock_);
            writer_ = false;
            return r;
        }
    }
    *file = std::make_shared<File>(*this, flags);
    return 0;
}

long FrontendDevice::File::ioctl(IoctlCall& call)
{
    const unsigned cmd = call.cmd;
    // As the core: a read-only user may only read, and not take the tuning program's event queue or
    // DiSEqC reply.
    if (!writer_ && (_IOC_DIR(cmd) != _IOC_READ || cmd == FE_GET_EVENT || cmd == FE_DISEQC_RECV_SLAVE_REPLY))
        return -EPERM;
    Frontend& fe = device_.frontend_;
    switch (cmd) {
    case FE_GET_INFO: {
        const dvb_frontend_info info = fe.get_info();
        return put_arg(call, info);
    }
    case FE_READ_STATUS: {
        fe_status s{};
        if (const int r = fe.read_status(&s); r < 0)
            return r;
        // fe_status is widened to a 32-bit word, which must match the buffer's size or put_arg
        // gives -EINVAL.
        return put_arg(call, static_cast<std::uint32_t>(s));
    }
    case FE_READ_BER:
    case FE_READ_SIGNAL_STRENGTH:
    case FE_READ_SNR:
    case FE_READ_UNCORRECTED_BLOCKS:
        return quality(cmd, call);
    case FE_SET_PROPERTY:
        return properties(call, true);
    case FE_GET_PROPERTY:
        return properties(call, false);
    case FE_SET_VOLTAGE:
        // These commands take their value in call.arg itself, with no buffer to copy.
        return fe.set_voltage(call.arg);
    case FE_SET_TONE:
        return fe.set_tone(call.arg);
    case FE_DISEQC_SEND_BURST:
        return fe.diseqc_send_burst(call.arg);
    case FE_ENABLE_HIGH_LNB_VOLTAGE:
        return fe.enable_high_lnb_voltage(call.arg);
    case FE_SET_FRONTEND_TUNE_MODE:
        return fe.set_tune_mode(call.arg);
    case FE_DISEQC_RESET_OVERLOAD:
    case FE_DISHNETWORK_SEND_LEGACY_CMD:
        return -EOPNOTSUPP;  // a QZ7000 board has neither an overload reset nor the legacy dish command
    case FE_DISEQC_SEND_MASTER_CMD: {
        dvb_diseqc_master_cmd m{};
        if (!get_arg(call, &m))
            return -EINVAL;
        return fe.diseqc_send_master_cmd(m);
    }
    case FE_DISEQC_RECV_SLAVE_REPLY: {
        dvb_diseqc_slave_reply reply{};
        if (!get_arg(call, &reply))
            return -EINVAL;
        if (const int r = fe.diseqc_recv_slave_reply(&reply); r < 0)
            return r;
        return put_arg(call, reply);
    }
    case FE_SET_FRONTEND: {
        // Read as plain words: an application's number outside an enumeration is refused before it
        // becomes one.
        LegacyParameters raw{};
        if (!get_arg(call, &raw))
            return -EINVAL;
        if (!dvb_enum_holds(raw.inversion, k_dvb_last_inversion) ||
            !dvb_enum_holds(raw.fec_inner, k_dvb_last_code_rate))
            return -EINVAL;
        dvb_frontend_parameters p{};
        p.frequency = raw.frequency;
        p.inversion = static_cast<fe_spectral_inversion>(raw.inversion);
        // Only the QPSK member of the union is filled; the rest of the program's bytes are dropped
        // and p's other fields stay zero.
        p.u.qpsk.symbol_rate = raw.symbol_rate;
        p.u.qpsk.fec_inner = static_cast<fe_code_rate>(raw.fec_inner);
        return fe.set_frontend(p);
    }
    case FE_GET_FRONTEND: {
        dvb_frontend_parameters p{};
        if (const int r = fe.get_frontend(&p); r < 0)
            return r;
        return put_arg(call, p);
    }
    case FE_GET_EVENT:
        return get_event(call);
    default:
        return -ENOTTY;
    }
}

long FrontendDevice::File::quality(unsigned cmd, IoctlCall& call)
{
    Frontend& fe = device_.frontend_;
    const dvb_frontend_ops& ops = fe.raw()->ops;
    // The switch sends only the four quality reads here, so anything that is not BER, strength or
    // SNR is the uncorrected-block count.
    const bool offered = cmd == FE_READ_BER               ? ops.read_ber != nullptr
                         : cmd == FE_READ_SIGNAL_STRENGTH ? ops.read_signal_strength != nullptr
                         : cmd == FE_READ_SNR             ? ops.read_snr != nullptr
                                                          : ops.read_ucblocks != nullptr;
    if (!offered)
        return -EOPNOTSUPP;
    // The core answers these only while its thread runs the device.
    if (!fe.is_open())
        return -EAGAIN;
    // Strength and SNR are 16-bit and BER and the block count are 32-bit, so the program's buffer
    // must be that size or put_arg refuses it.
    if (cmd == FE_READ_SIGNAL_STRENGTH || cmd == FE_READ_SNR) {
        std::uint16_t v = 0;
        const int r = cmd == FE_READ_SNR ? fe.read_snr(&v) : fe.read_signal_strength(&v);
        return r < 0 ? r : put_arg(call, v);
    }
    std::uint32_t v = 0;
    const int r = cmd == FE_READ_BER ? fe.read_ber(&v) : fe.read_ucblocks(&v);
    return r < 0 ? r : put_arg(call, v);
}

long FrontendDevice::File::properties(IoctlCall& call, bool set)
{
    PropertiesArg arg{};
    if (!get_arg(call, &arg))
        return -EINVAL;
    // The checks run in order: num 0 or above DTV_IOCTL_MAX_MSGS gives -EINVAL, then unreadable
    // properties give -EFAULT, then a count mismatch gives -EINVAL (num 3 with two properties).
    if (arg.num == 0 || arg.num > DTV_IOCTL_MAX_MSGS)
        return -EINVAL;
    if (!call.props_readable)
        return -EFAULT;
    if (call.props.size() != arg.num)
        return -EINVAL;
    Frontend& fe = device_.frontend_;
    return set ? fe.set_properties(call.props) : fe.get_properties(call.props);
}

long FrontendDevice::File::get_event(IoctlCall& call)
{
    Frontend& fe = device_.frontend_;
    dvb_frontend_event e{};
    int r = 0;
    // A nonblocking call tries once with a zero timeout and returns whatever error that gives. A
    // blocking one repeats only on -EWOULDBLOCK; any other error ends the loop and is returned.
    if (call.nonblock) {
        r = fe.get_event(&e, std::chrono::milliseconds(0));
    } else {
        while ((r = fe.get_event(&e, k_event_wait)) == -EWOULDBLOCK) {
        }
    }
    if (r < 0)
        return r;
    return put_arg(call, e);
}

}  // namespace orv7::host
