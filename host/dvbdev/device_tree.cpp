/*
 * Answers a device server's opens by node name and lists the same names for its clients. Each
 * Adapter owns a FrontendDevice, a Demux and its control files, and a name is matched by its
 * "adapterN/" prefix and then by the rest. Device nodes go to the frontend device or demux, and a
 * control file gets a new ControlOpenFile each time it is opened. Every such open holds a
 * reference to its adapter's `always` readiness, so it must not outlive the tree.
 */
#include "host/dvbdev/device_tree.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sstream>

namespace orv7::host {

namespace {

// One open of a control file: its own position, reads and writes at it as the kernel's proc files
// take them.
class ControlOpenFile final : public OpenFile {
public:
    // `always` is kept by reference, not copied: every open of this adapter's control files shares
    // the adapter's one readiness fd.
    ControlOpenFile(std::shared_ptr<ControlFile> file, const Readiness& always) : file_(std::move(file)), ready_(always)
    {
    }
    long ioctl(IoctlCall&) override { return -ENOTTY; }
    ssize_t read(char* buf, std::size_t count, bool) override
    {
        // pos_ is shared by read, write and seek, so each holds the lock while the control file
        // works at its address.
        std::lock_guard lk(lock_);
        return file_->read(buf, count, &pos_);
    }
    ssize_t write(const char* buf, std::size_t count, bool) override
    {
        std::lock_guard lk(lock_);
        return file_->write(buf, count, &pos_);
    }
    off_t seek(off_t offset, int whence) override
    {
        std::lock_guard lk(lock_);
        // With pos_ at 10, SEEK_CUR with -4 gives 6; SEEK_END with 5 gives 5; SEEK_END with -1
        // gives -1 and so -EINVAL, leaving pos_ unchanged.
        off_t to = 0;
        if (whence == SEEK_SET)
            to = offset;
        else if (whence == SEEK_CUR || whence == SEEK_END)  // a proc file's size is 0
            to = (whence == SEEK_CUR ? pos_ : 0) + offset;
        else
            return -EINVAL;
        if (to < 0)
            return -EINVAL;
        pos_ = to;
        return pos_;
    }
    // Always both readable and writable, matching the readiness that never clears.
    unsigned poll_mask() override { return POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM; }
    int readiness_fd() const override { return ready_.fd(); }

private:
    std::shared_ptr<ControlFile> file_;
    const Readiness& ready_;
    std::mutex lock_;
    off_t pos_ = 0;
};

}  // namespace

struct DeviceTree::Adapter {
    Adapter(int i, Frontend& frontend) : index(i), fe(frontend) {}
    int index;
    FrontendDevice fe;
    Demux demux;
    std::vector<std::shared_ptr<ControlFile>> files;
    Readiness always;  // a control file is always ready, as a proc file's poll
    // Index 2 gives "adapter2/"; the trailing slash keeps "adapter1/" from matching a name under
    // "adapter10/".
    std::string prefix() const { return "adapter" + std::to_string(index) + "/"; }
};

DeviceTree::DeviceTree() = default;

DeviceTree::~DeviceTree() { unregister(); }

void DeviceTree::add_adapter(int index, Frontend& frontend, std::vector<std::shared_ptr<ControlFile>> control_files,
                             TsSource* source)
{
    auto a = std::make_unique<Adapter>(index, frontend);
    a->files = std::move(control_files);
    a->demux.set_source(source);
    // Set once and never cleared, so a poll on any control file returns at once.
    a->always.set(true);
    adapters_.push_back(std::move(a));
}

Demux* DeviceTree::demux(int index)
{
    for (auto& a : adapters_)
        if (a->index == index)
            return &a->demux;
    return nullptr;
}

int DeviceTree::open(const std::string& name, int flags, std::shared_ptr<OpenFile>* file, dvbdev::wire::Kind* kind)
{
    using dvbdev::wire::Kind;
    for (auto& a : adapters_) {
        const std::string p = a->prefix();
        if (!name.starts_with(p))
            continue;
        // "adapter0/frontend0/bs_ctrl" leaves "frontend0/bs_ctrl", which only the control-file
        // loop below can match.
        const std::string node = name.substr(p.size());
        if (node == "frontend0") {
            *kind = Kind::frontend;
            return a->fe.open(flags, file);
        }
        if (node == "demux0") {
            *kind = Kind::demux;
            return a->demux.open_demux(flags, file);
        }
        if (node == "dvr0") {
            *kind = Kind::dvr;
            return a->demux.open_dvr(flags, file);
        }
        for (const auto& f : a->files) {
            if (node != "frontend0/" + f->name())
                continue;
            // Permission bits as for a user who owns the file: no write to a read-only one.
            if ((flags & O_ACCMODE) != O_RDONLY && !(f->mode() & 0200))
                return -EACCES;
            *kind = Kind::control;
            *file = std::make_shared<ControlOpenFile>(f, a->always);
            return 0;
        }
    }
    // Both an unknown adapter and an unknown node under a known one end here.
    return -ENOENT;
}

std::string DeviceTree::listing() const
{
    std::ostringstream out;
    for (const auto& a : adapters_) {
        for (const char* node : {"frontend0", "demux0", "dvr0"})
            out << "dev " << a->prefix() << node << '\n';
        // The mode is written in octal with no leading zero (0644 prints as 644), and the stream
        // goes back to decimal afterwards.
        for (const auto& f : a->files)
            out << "file " << a->prefix() << "frontend0/" << f->name() << ' ' << std::oct << f->mode() << std::dec
                << '\n';
    }
    return out.str();
}

void DeviceTree::unregister()
{
    // Also run by the destructor, so a tree that was already unregistered passes the end on to
    // each demux a second time.
    for (auto& a : adapters_)
        a->demux.unregister();
}

}  // namespace orv7::host
