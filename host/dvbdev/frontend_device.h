// A frontend's device node, /dev/dvb/adapterN/frontend0, as the DVB core answers it over a host
// Frontend (host/dvbcore/frontend.h): its open rules, its ioctls with the core's argument and access
// checks, poll on the event queue, and the release.
//
// Open rules: one read-write (or write-only) user at a time, any number of read-only users (a second
// writer gets -EBUSY). The writer's open starts the frontend thread, which initialises the device and
// empties the event queue; its release stops the thread, which puts the device to sleep (the core's
// shutdown timeout of 0). Read-only users may make only the calls that read (_IOR), except FE_GET_EVENT
// and FE_DISEQC_RECV_SLAVE_REPLY, which belong to the tuning program: the others give -EPERM. The legacy
// quality reads give -EAGAIN while no thread runs (no writer).
#pragma once

#include <memory>
#include <mutex>

#include "host/dvbcore/frontend.h"
#include "host/dvbdev/open_file.h"
#include "host/dvbdev/readiness.h"

namespace orv7::host {

class FrontendDevice {
public:
    // The frontend stays the caller's and must outlive this device and every file opened from it.
    explicit FrontendDevice(Frontend& frontend);
    ~FrontendDevice();
    FrontendDevice(const FrontendDevice&) = delete;
    FrontendDevice& operator=(const FrontendDevice&) = delete;

    // open(2) with these flags (O_ACCMODE, O_NONBLOCK): 0 with *file, or -EBUSY / -ENODEV / -ENOMEM.
    int open(int flags, std::shared_ptr<OpenFile>* file);

    Frontend& frontend() { return frontend_; }

private:
    class File;
    void sync_readiness();

    Frontend& frontend_;
    std::mutex lock_;  // the writer slot and the readiness; never held while calling the frontend
    bool writer_ = false;
    Readiness readiness_;
};

}  // namespace orv7::host
