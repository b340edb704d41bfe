#include "fs.h"

#include <cerrno>
#include <cstring>

unsigned long copy_to_user(void __user* to, const void* from, unsigned long n)
{
    if (to == nullptr)
        return n;
    std::memcpy(to, from, n);
    return 0;
}

unsigned long copy_from_user(void* to, const void __user* from, unsigned long n)
{
    if (from == nullptr)
        return n;
    std::memcpy(to, from, n);
    return 0;
}

namespace {

// The common part of both helpers: how many bytes a transfer at *ppos may move, or an error.
ssize_t clamp_to_buffer(size_t count, const loff_t* ppos, size_t available)
{
    const loff_t pos = *ppos;
    if (pos < 0)
        return -EINVAL;
    if (static_cast<size_t>(pos) >= available || count == 0)
        return 0;
    return static_cast<ssize_t>(count > available - pos ? available - pos : count);
}

// A partial copy moves what it could; a copy that moved nothing is a fault.
ssize_t finish(size_t count, unsigned long not_copied, loff_t* ppos)
{
    if (not_copied == count)
        return -EFAULT;
    count -= not_copied;
    *ppos += static_cast<loff_t>(count);
    return static_cast<ssize_t>(count);
}

}  // namespace

ssize_t simple_read_from_buffer(void __user* to, size_t count, loff_t* ppos, const void* from, size_t available)
{
    const ssize_t n = clamp_to_buffer(count, ppos, available);
    if (n <= 0)
        return n;
    return finish(n, copy_to_user(to, static_cast<const char*>(from) + *ppos, n), ppos);
}

ssize_t simple_write_to_buffer(void* to, size_t available, loff_t* ppos, const void __user* from, size_t count)
{
    const ssize_t n = clamp_to_buffer(count, ppos, available);
    if (n <= 0)
        return n;
    return finish(n, copy_from_user(static_cast<char*>(to) + *ppos, from, n), ppos);
}
