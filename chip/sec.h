// The demodulator's satellite-equipment-control block: the registers and bits that the LNB supply,
// the 22 kHz tone, DiSEqC and single-cable code share.
#pragma once

#include <cstdint>

#include "chip/vx_fe_qz7000.h"

namespace orv7::chip::sec {

// Reg 0xa2 drives the board's LNB supply lines and the 22 kHz output stage.
inline constexpr std::uint8_t k_ctrl = 0xa2;
inline constexpr std::uint8_t k_ctrl_vsel = 0x01;      // the 13 V / 18 V select line
inline constexpr std::uint8_t k_ctrl_supply = 0x02;    // the supply on/off line
inline constexpr std::uint8_t k_ctrl_envelope = 0x20;  // the alternative output form of the 22 kHz signal
inline constexpr std::uint8_t k_ctrl_output = 0xc0;    // bits 7:6 are 00 while the tone output is active
inline constexpr std::uint8_t k_ctrl_idle = 0x80;      // the output's idle pattern ...
inline constexpr std::uint8_t k_ctrl_idle_alt = 0xc0;  // ... or this one, by the board's tone_idle_mode

// Reg 0xa1 starts a function of the block and reports its progress.
inline constexpr std::uint8_t k_cmd = 0xa1;
inline constexpr std::uint8_t k_cmd_reply = 0x80;     // a reply is expected after the message
inline constexpr std::uint8_t k_cmd_stop = 0x40;      // written 0 starts the function; reads 1 while it runs
inline constexpr std::uint8_t k_cmd_count = 0x38;     // written: message length - 1; read: reply bytes so far
inline constexpr std::uint8_t k_cmd_function = 0x07;  // bits 2:0 select the function
inline constexpr std::uint8_t k_fn_burst_b = 0x01;
inline constexpr std::uint8_t k_fn_burst_a = 0x02;
inline constexpr std::uint8_t k_fn_tone = 0x04;  // the continuous 22 kHz tone
inline constexpr std::uint8_t k_fn_message = 0x07;

// The eight message bytes, outgoing and received, sit in 0xa3..0xaa; bit i of 0xab flags reply byte i.
inline constexpr std::uint8_t k_msg = 0xa3;
inline constexpr std::uint8_t k_msg_size = 8;
inline constexpr std::uint8_t k_reply_flags = 0xab;

// The idle pattern of reg 0xa2 bits 7:6 that this board wants while no tone or message is on the cable.
inline std::uint8_t idle_pattern(const vx_fe_qz7k_handle* h)
{
    return h->tone_idle_mode != 0 ? k_ctrl_idle_alt : k_ctrl_idle;
}

}  // namespace orv7::chip::sec
