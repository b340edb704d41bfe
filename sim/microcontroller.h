// The demodulator's on-chip microcontroller. It is held by reg 0xb2 bit 0; while held, its program RAM
// takes the microcode image byte by byte through the port reg 0xb0. Released, it runs the image only if
// what arrived during the hold is exactly 8192 bytes whose last four bytes are the CRC-32 (IEEE 802.3,
// little-endian) of the first 8188: anything truncated, reordered or corrupted leaves it dead, and the
// demodulator never acquires. A release with nothing downloaded keeps the program it had.
#pragma once

#include <cstdint>
#include <vector>

namespace orv7::sim {

class Microcontroller {
public:
    static constexpr std::size_t k_image_size = 8192;

    bool held() const { return held_; }
    bool running() const { return program_valid_ && !held_; }
    bool program_valid() const { return program_valid_; }
    std::size_t bytes_received() const { return image_.size(); }

    void set_hold(bool held);
    // Returns false when the byte cannot be taken (not held: the write would hit a running program).
    bool take_byte(std::uint8_t byte);
    // Reset of the microcontroller (reg 0x07 bit 6): its program RAM is cleared.
    void reset();

private:
    bool held_ = false;
    bool program_valid_ = false;
    bool overflow_ = false;
    std::vector<std::uint8_t> image_;
};

std::uint32_t crc32_ieee(const std::uint8_t* data, std::size_t len);

}  // namespace orv7::sim
