// The MPEG-2 CRC_32 of PSI/SI sections (polynomial 0x04c11db7, initial 0xffffffff, no reflection): the
// stream's tables carry it, and a demux's section filter checks it. Over a whole section with its CRC
// it is 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orv7 {

inline std::uint32_t crc32_mpeg(const std::uint8_t* data, std::size_t n)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04c11db7u : c << 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < n; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xff];
    return crc;
}

}  // namespace orv7
