// Atomic bit operations on an unsigned long, as the kernel offers them.
#pragma once

#include <atomic>

// Returns whether the bit was already set. The OR is one atomic read-modify-write, so two callers
// cannot both see it clear. nr must be below the width of unsigned long, or the shift is
// undefined.
inline int test_and_set_bit(long nr, volatile unsigned long* addr)
{
    const unsigned long mask = 1UL << nr;
    return (std::atomic_ref<unsigned long>(*const_cast<unsigned long*>(addr)).fetch_or(mask) & mask) != 0;
}

inline int test_and_clear_bit(long nr, volatile unsigned long* addr)
{
    const unsigned long mask = 1UL << nr;
    return (std::atomic_ref<unsigned long>(*const_cast<unsigned long*>(addr)).fetch_and(~mask) & mask) != 0;
}

inline void set_bit(long nr, volatile unsigned long* addr)
{
    std::atomic_ref<unsigned long>(*const_cast<unsigned long*>(addr)).fetch_or(1UL << nr);
}

inline void clear_bit(long nr, volatile unsigned long* addr)
{
    std::atomic_ref<unsigned long>(*const_cast<unsigned long*>(addr)).fetch_and(~(1UL << nr));
}

// One atomic load, then the bit shifted down to 0 or 1.
inline int test_bit(long nr, const volatile unsigned long* addr)
{
    return (std::atomic_ref<unsigned long>(*const_cast<unsigned long*>(addr)).load() >> nr) & 1UL;
}
