// The elementary streams a simulated service carries: a short loop of MPEG-2 video (a test card of colour
// bars with a moving marker) and of MPEG-1 layer II audio (a 1 kHz tone), each encoded once per process
// with libavcodec and then sent again and again with new time stamps, so that the stream costs no
// encoding while it runs. The loops are as long as each other, so video and audio stay in step.
#pragma once

#include <cstdint>
#include <vector>

namespace orv7::sim::ts {

// 90 kHz units, as PTS and DTS.
inline constexpr std::int64_t k_pts_hz = 90000;

struct AccessUnit {
    std::vector<std::uint8_t> data;
    std::int64_t pts = 0;  // from the loop's start
};

struct EsLoop {
    std::uint8_t stream_type = 0;  // in the PMT: 0x02 MPEG-2 video, 0x03 MPEG-1 audio
    std::uint8_t stream_id = 0;    // in the PES header: 0xe0 video, 0xc0 audio
    std::int64_t period = 0;       // the loop's length (90 kHz)
    std::vector<AccessUnit> units;
    std::size_t bytes() const;
};

// The loops' length: 48 frames of video at 25 Hz and 80 frames of audio of 1152 samples at 48 kHz.
inline constexpr std::int64_t k_loop_period = 172800;  // 1.92 s

// Encoded on first use (thread-safe), the same bytes every run. Throws std::runtime_error when libavcodec
// lacks the encoder.
const EsLoop& video_loop();
const EsLoop& audio_loop();

}  // namespace orv7::sim::ts
