#include "sim/microcontroller.h"

#include <array>

namespace orv7::sim {

namespace {

std::array<std::uint32_t, 256> make_crc_table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

}  // namespace

std::uint32_t crc32_ieee(const std::uint8_t* data, std::size_t len)
{
    static const std::array<std::uint32_t, 256> table = make_crc_table();
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < len; ++i)
        crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

void Microcontroller::set_hold(bool held)
{
    if (held == held_)
        return;
    held_ = held;
    if (held) {
        // A new hold starts a new download: the RAM's write pointer returns to 0.
        image_.clear();
        overflow_ = false;
        return;
    }
    if (image_.empty() && !overflow_)
        return;  // nothing downloaded: the program stays as it was
    bool valid = !overflow_ && image_.size() == k_image_size;
    if (valid) {
        const std::uint8_t* t = image_.data() + k_image_size - 4;
        const std::uint32_t trailer = t[0] | (t[1] << 8) | (t[2] << 16) | (static_cast<std::uint32_t>(t[3]) << 24);
        valid = crc32_ieee(image_.data(), k_image_size - 4) == trailer;
    }
    program_valid_ = valid;
    image_.clear();
}

bool Microcontroller::take_byte(std::uint8_t byte)
{
    if (!held_) {
        program_valid_ = false;  // a write into the RAM of a running program corrupts it
        return false;
    }
    if (image_.size() >= k_image_size)
        overflow_ = true;
    else
        image_.push_back(byte);
    return true;
}

void Microcontroller::reset()
{
    program_valid_ = false;
    image_.clear();
    overflow_ = false;
}

}  // namespace orv7::sim
