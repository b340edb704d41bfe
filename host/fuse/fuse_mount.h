// The mount point of a FUSE file server: whether this machine lets us mount at all, the stale mount a
// crashed or killed server leaves behind (its directory answers "Transport endpoint is not connected"
// until someone unmounts it), and unmounting.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace orv7::host {

class FuseError : public std::runtime_error {
public:
    FuseError(const std::string& what, bool unavailable) : std::runtime_error(what), unavailable_(unavailable) {}
    // FUSE itself is missing here or mounting is not permitted (no /dev/fuse, no privilege): nothing the
    // caller did wrong, and nothing a retry changes.
    bool unavailable() const { return unavailable_; }

private:
    bool unavailable_;
};

// Throws an unavailable FuseError when /dev/fuse cannot be opened.
void check_fuse_device();

// True when a mount failure is most likely a missing privilege rather than a fault: not root, or root
// without CAP_SYS_ADMIN (a restricted container).
bool mount_privilege_missing();

// Clears a stale mount at `dir` (a FUSE mount whose server has gone); true if there was one. Throws a
// FuseError that says what to run when it cannot be cleared.
bool clear_stale_mount(const std::filesystem::path& dir);

// Takes `dir` as the mount point of one server: clears a stale mount there, then refuses (FuseError)
// what is not an empty directory of its own: no directory, a live mount point (another server's, whose
// unmount would then take this one's and leave a dead mount behind), a directory another server is
// taking at this moment, or one that holds files (which the mount would hide). Returns a descriptor of
// the directory, locked against other servers until it is closed: keep it until unmounted.
int claim_mount_point(const std::filesystem::path& dir);

// Detaches the mount at `dir` (umount2 with MNT_DETACH as root, else `fusermount3 -u -z`); true when
// done. A server still attached to it sees the unmount and ends.
bool unmount_lazily(const std::filesystem::path& dir);

}  // namespace orv7::host
