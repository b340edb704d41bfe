#include "host/dvbcore/frontend_node.h"

#include <utility>

#include "kernel/clock.h"
#include "kernel/errno.h"

namespace orv7::host {

FrontendNode::User::User(User&& other) noexcept
    : node_(std::exchange(other.node_, nullptr)), frontend_(std::exchange(other.frontend_, nullptr))
{
}

FrontendNode::User& FrontendNode::User::operator=(User&& other) noexcept
{
    if (this != &other) {
        close();
        node_ = std::exchange(other.node_, nullptr);
        frontend_ = std::exchange(other.frontend_, nullptr);
    }
    return *this;
}

void FrontendNode::User::close()
{
    if (frontend_ == nullptr)
        return;
    node_->close(std::exchange(frontend_, nullptr));
    node_ = nullptr;
}

FrontendNode::FrontendNode() { mutex_init(&lock_); }

FrontendNode::~FrontendNode() { detach(); }

int FrontendNode::attach(std::unique_ptr<Frontend> frontend)
{
    mutex_lock(&lock_);
    const bool taken = frontend_ != nullptr || detaching_;
    if (!taken)
        frontend_ = std::move(frontend);
    mutex_unlock(&lock_);
    return taken ? -EBUSY : 0;
}

int FrontendNode::open(User* user)
{
    user->close();
    mutex_lock(&lock_);
    int result = -ENODEV;
    if (frontend_ != nullptr && !detaching_) {
        // Another open of the frontend itself (not through the node) keeps its thread: -EBUSY is fine.
        if (users_ == 0)
            frontend_->open();
        kernel::clock().notify([this] { ++users_; });
        user->node_ = this;
        user->frontend_ = frontend_.get();
        result = 0;
    }
    mutex_unlock(&lock_);
    return result;
}

void FrontendNode::close(Frontend* frontend)
{
    mutex_lock(&lock_);
    if (users_ == 1)
        frontend->close();  // -ENODEV once unregistered: the thread is stopped already
    kernel::clock().notify([this] { --users_; });
    mutex_unlock(&lock_);
}

// The frontend is unregistered before the wait, so that a user blocked in a get-event wakes and every
// user's next call fails at once; the release comes after the last close, outside the lock, since the
// driver's release waits for its control files' handlers and its scan worker.
int FrontendNode::detach()
{
    mutex_lock(&lock_);
    Frontend* frontend = detaching_ ? nullptr : frontend_.get();
    if (frontend != nullptr)
        kernel::clock().notify([this] { detaching_ = true; });
    mutex_unlock(&lock_);
    if (frontend == nullptr)
        return -ENODEV;

    frontend->unregister();
    kernel::clock().wait_until([this] { return users_ == 0; }, std::nullopt);
    mutex_lock(&lock_);
    std::unique_ptr<Frontend> gone = std::move(frontend_);
    mutex_unlock(&lock_);
    gone.reset();
    mutex_lock(&lock_);
    kernel::clock().notify([this] { detaching_ = false; });
    mutex_unlock(&lock_);
    return 0;
}

}  // namespace orv7::host
