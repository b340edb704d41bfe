/*
 * Builds a microcode image from a seeded shift-xor sequence, with its CRC-32 appended low byte
 * first, and loads it into the chip as a driver would: hold the microcontroller through reg 0xb2,
 * stream the bytes to the port at reg 0xb0, then release it.
 */
#include "tests/sim/chip_io.h"

#include <algorithm>

#include "sim/microcontroller.h"

namespace orv7::test {

std::vector<std::uint8_t> make_microcode(std::uint32_t seed)
{
    std::vector<std::uint8_t> image;
    std::uint32_t state = seed;
    // 8188 bytes plus the 4 CRC bytes make 8192, and a given seed always yields the same image.
    while (image.size() < 8188) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        image.push_back(static_cast<std::uint8_t>(state));
    }
    const std::uint32_t crc = sim::crc32_ieee(image.data(), image.size());
    for (int i = 0; i < 4; ++i)
        image.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    return image;
}

void download(sim::Qz7000& chip, const std::vector<std::uint8_t>& image)
{
    dmd_w(chip, 0xb2, 0x01);
    for (std::size_t off = 0; off < image.size(); off += 30) {
        // 8192 = 273 x 30 + 2, so the last write carries only 2 bytes.
        const std::size_t n = std::min<std::size_t>(30, image.size() - off);
        write_regs(chip, k_demod, 0xb0,
                   {image.begin() + static_cast<long>(off), image.begin() + static_cast<long>(off + n)});
    }
    dmd_w(chip, 0xb2, 0x00);
}

}  // namespace orv7::test
