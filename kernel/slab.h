// Kernel memory allocation: kmalloc, kzalloc, kfree, with a test hook that makes chosen allocations
// fail, as memory pressure would.
#pragma once

#include <cstddef>

using gfp_t = unsigned int;
inline constexpr gfp_t GFP_KERNEL = 0x0cc0;

void* kmalloc(std::size_t size, gfp_t flags);
void* kzalloc(std::size_t size, gfp_t flags);
void kfree(const void* ptr);

namespace orv7::kernel {

// The next `count` allocations return null (thread-safe; count 0 cancels).
void fail_next_allocations(int count = 1);

}  // namespace orv7::kernel
