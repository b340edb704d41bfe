// DVB mathematics as the kernel offers it to frontend drivers.
#pragma once

#include <cstdint>

// log2(value) as unsigned 8.24 fixed point: log2(value) x 2^24, rounded to nearest. intlog2(0) is 0
// (log2 of 0 has no value; the kernel's version warns and returns 0 as well).
std::uint32_t intlog2(std::uint32_t value);
