// Error values carried in pointers, as the kernel returns them.
#pragma once

#include <cstdint>

inline constexpr long k_max_errno = 4095;

// error is expected negative, within [-4095, -1], so it lands in the reserved range.
inline void* ERR_PTR(long error) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(error)); }
inline long PTR_ERR(const void* ptr) { return static_cast<long>(reinterpret_cast<std::intptr_t>(ptr)); }
inline bool IS_ERR(const void* ptr)
{
    // Negative errors map to the top 4095 addresses: -1 becomes the largest uintptr_t, and -4095
    // cast unsigned is the lowest address IS_ERR accepts.
    return reinterpret_cast<std::uintptr_t>(ptr) >= static_cast<std::uintptr_t>(-k_max_errno);
}
inline bool IS_ERR_OR_NULL(const void* ptr) { return ptr == nullptr || IS_ERR(ptr); }
