#include "slab.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace orv7::kernel {

namespace {
std::atomic<int> g_failures{0};

// Consumes one pending failure, if any.
bool take_failure()
{
    int n = g_failures.load();
    while (n > 0)
        if (g_failures.compare_exchange_weak(n, n - 1))
            return true;
    return false;
}
}  // namespace

void fail_next_allocations(int count) { g_failures.store(count); }

}  // namespace orv7::kernel

void* kmalloc(std::size_t size, gfp_t /*flags*/)
{
    if (orv7::kernel::take_failure())
        return nullptr;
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
