/*
 * Allocates through malloc and free, with a shared countdown that makes the next armed allocations
 * return null; kzalloc fails with them because it goes through kmalloc.
 */
#include "slab.h"

#include <cstdlib>
#include <cstring>

#include "failure_countdown.h"

namespace orv7::kernel {

namespace {
FailureCountdown g_failures;
}  // namespace

void fail_next_allocations(int count) { g_failures.arm(count); }

}  // namespace orv7::kernel

void* kmalloc(std::size_t size, gfp_t /*flags*/)
{
    if (orv7::kernel::g_failures.take())
        return nullptr;
    // A zero size still gets a non-null block.
    return std::malloc(size == 0 ? 1 : size);
}

void* kzalloc(std::size_t size, gfp_t flags)
{
    void* p = kmalloc(size, flags);
    if (p != nullptr)
        std::memset(p, 0, size);
    return p;
}

void kfree(const void* ptr) { std::free(const_cast<void*>(ptr)); }
