// A frontend's device node as the DVB core keeps it: every open of the node makes a user who holds
// the frontend until it closes (the first open starts the frontend thread, the last close stops it),
// and the host driver's detach unregisters the frontend (new opens fail with -ENODEV, the users' calls
// too, their waits wake), waits until the last user has closed, and only then releases the driver, so
// that no call ever reaches a released driver. After a detach a new frontend may be attached.
#pragma once

#include <memory>

#include "host/dvbcore/frontend.h"
#include "kernel/mutex.h"

namespace orv7::host {

class FrontendNode {
public:
    // One open of the node. Closed by close() or when it goes.
    class User {
    public:
        User() = default;
        User(User&& other) noexcept;
        User& operator=(User&& other) noexcept;
        ~User() { close(); }
        User(const User&) = delete;
        User& operator=(const User&) = delete;

        explicit operator bool() const { return frontend_ != nullptr; }
        Frontend* operator->() const { return frontend_; }
        Frontend& operator*() const { return *frontend_; }
        void close();

    private:
        friend class FrontendNode;
        FrontendNode* node_ = nullptr;
        Frontend* frontend_ = nullptr;
    };

    FrontendNode();
    // Detaches what is attached.
    ~FrontendNode();
    FrontendNode(const FrontendNode&) = delete;
    FrontendNode& operator=(const FrontendNode&) = delete;

    // Registers a frontend: 0, or -EBUSY while another is attached or being detached.
    int attach(std::unique_ptr<Frontend> frontend);
    // 0 once the frontend is released, -ENODEV when none is attached (or another detach runs).
    int detach();

    // 0 with *user holding the frontend, or -ENODEV when none is attached or it is being detached.
    int open(User* user);

private:
    void close(Frontend* frontend);

    struct mutex lock_;  // serialises open, close, attach and detach
    // Guarded by lock_; users_ and detaching_ are changed inside the clock's notify too, as detach waits on
    // them.
    std::unique_ptr<Frontend> frontend_;
    int users_ = 0;
    bool detaching_ = false;
};

}  // namespace orv7::host
