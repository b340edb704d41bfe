#include "sim/ts/elementary.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace orv7::sim::ts {

namespace {

constexpr int k_width = 720;  // ITU-R BT.601 625-line picture
constexpr int k_height = 576;
constexpr int k_fps = 25;
constexpr int k_video_frames = 48;
constexpr int k_sample_rate = 48000;
constexpr int k_audio_frame = 1152;  // samples of one layer II frame
constexpr int k_audio_frames = 80;
constexpr double k_tone_hz = 1000.0;  // 48 samples a period: the loop holds whole periods

struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("elementary stream: " + what); }

std::unique_ptr<AVCodecContext, CodecDeleter> open_encoder(AVCodecID id, void (*setup)(AVCodecContext&))
{
    const AVCodec* codec = avcodec_find_encoder(id);
    if (codec == nullptr)
        fail(std::string("libavcodec has no encoder for ") + avcodec_get_name(id));
    std::unique_ptr<AVCodecContext, CodecDeleter> ctx(avcodec_alloc_context3(codec));
    if (!ctx)
        fail("out of memory");
    ctx->thread_count = 1;  // the same bytes every run
    av_log_set_level(AV_LOG_ERROR);
    setup(*ctx);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        fail(std::string("cannot open the ") + codec->name + " encoder");
    return ctx;
}

// Sends a frame (or the end, with nullptr) and keeps every packet that comes out, with its time stamp in
// the codec's time base.
void encode(AVCodecContext& ctx, AVFrame* frame, std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>>& out)
{
    if (avcodec_send_frame(&ctx, frame) < 0)
        fail("the encoder refused a frame");
    std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
    for (;;) {
        const int r = avcodec_receive_packet(&ctx, pkt.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return;
        if (r < 0)
            fail("the encoder failed");
        out.emplace_back(pkt->pts, std::vector<std::uint8_t>(pkt->data, pkt->data + pkt->size));
        av_packet_unref(pkt.get());
    }
}

// Encodes `count` frames, each drawn by fill(frame, i) with its time stamp, then the end: every frame must
// come out as one packet.
template <typename Fill>
std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> encode_all(AVCodecContext& ctx, AVFrame& frame,
                                                                           int count, const char* what, Fill fill)
{
    if (av_frame_get_buffer(&frame, 0) < 0)
        fail("out of memory");
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> packets;
    for (int i = 0; i < count; ++i) {
        if (av_frame_make_writable(&frame) < 0)
            fail("out of memory");
        fill(frame, i);
        encode(ctx, &frame, packets);
    }
    encode(ctx, nullptr, packets);
    if (packets.size() != static_cast<std::size_t>(count))
        fail(std::string("the ") + what + " encoder gave " + std::to_string(packets.size()) + " frames for " +
             std::to_string(count));
    return packets;
}

// 75 % colour bars (EBU): white, yellow, cyan, green, magenta, red, blue, black, in BT.601 Y'CbCr.
constexpr std::uint8_t k_bars[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                                       {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};

void draw_card(AVFrame& f, int index)
{
    for (int y = 0; y < k_height; ++y)
        for (int x = 0; x < k_width; ++x)
            f.data[0][y * f.linesize[0] + x] = k_bars[x * 8 / k_width][0];
    for (int y = 0; y < k_height / 2; ++y)
        for (int x = 0; x < k_width / 2; ++x) {
            f.data[1][y * f.linesize[1] + x] = k_bars[x * 16 / k_width][1];
            f.data[2][y * f.linesize[2] + x] = k_bars[x * 16 / k_width][2];
        }
    // A white block crossing the lower fifth once per loop, so the picture moves and the loop shows.
    const int bx = index * (k_width - 64) / k_video_frames;
    for (int y = k_height * 4 / 5; y < k_height * 4 / 5 + 48; ++y)
        for (int x = bx; x < bx + 64; ++x)
            f.data[0][y * f.linesize[0] + x] = 235;
    for (int y = k_height * 2 / 5; y < k_height * 2 / 5 + 24; ++y)
        for (int x = bx / 2; x < bx / 2 + 32; ++x)
            f.data[1][y * f.linesize[1] + x] = f.data[2][y * f.linesize[2] + x] = 128;
}

EsLoop make_video()
{
    auto ctx = open_encoder(AV_CODEC_ID_MPEG2VIDEO, [](AVCodecContext& c) {
        c.width = k_width;
        c.height = k_height;
        c.time_base = {1, k_fps};
        c.framerate = {k_fps, 1};
        c.pix_fmt = AV_PIX_FMT_YUV420P;
        // GOPs of half a second, so a receiver that joins shows a picture soon; without B-pictures no
        // picture refers across a GOP, so the loop may follow itself.
        c.gop_size = 12;
        c.max_b_frames = 0;
        c.bit_rate = 1500000;
        c.rc_max_rate = 1500000;
        c.rc_min_rate = 1500000;
        c.rc_buffer_size = 983040;  // 0.66 s at the rate: within the VBV delay's 16 bits
        c.sample_aspect_ratio = {16, 15};
    });
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = k_width;
    frame->height = k_height;
    auto packets = encode_all(*ctx, *frame, k_video_frames, "video", [](AVFrame& f, int i) {
        draw_card(f, i);
        f.pts = i;
        // Every loop starts a GOP, so the loop can follow itself.
        f.pict_type = i % 12 == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    });
    EsLoop loop;
    loop.stream_type = 0x02;
    loop.stream_id = 0xe0;
    loop.period = k_loop_period;
    for (auto& [pts, data] : packets)
        loop.units.push_back({std::move(data), pts * k_pts_hz / k_fps});
    return loop;
}

EsLoop make_audio()
{
    auto ctx = open_encoder(AV_CODEC_ID_MP2, [](AVCodecContext& c) {
        c.sample_rate = k_sample_rate;
        c.sample_fmt = AV_SAMPLE_FMT_S16;
        c.bit_rate = 192000;
        c.time_base = {1, k_sample_rate};
        av_channel_layout_default(&c.ch_layout, 2);
    });
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    frame->format = AV_SAMPLE_FMT_S16;
    frame->nb_samples = k_audio_frame;
    frame->sample_rate = k_sample_rate;
    av_channel_layout_default(&frame->ch_layout, 2);
    auto packets = encode_all(*ctx, *frame, k_audio_frames, "audio", [](AVFrame& f, int i) {
        auto* s = reinterpret_cast<std::int16_t*>(f.data[0]);
        for (int n = 0; n < k_audio_frame; ++n) {
            const long t = static_cast<long>(i) * k_audio_frame + n;
            const auto v = static_cast<std::int16_t>(std::lround(
                8000.0 * std::sin(2.0 * std::numbers::pi * k_tone_hz * static_cast<double>(t) / k_sample_rate)));
            s[2 * n] = s[2 * n + 1] = v;  // -12 dBFS on both channels
        }
        f.pts = static_cast<std::int64_t>(i) * k_audio_frame;
    });
    EsLoop loop;
    loop.stream_type = 0x03;
    loop.stream_id = 0xc0;
    loop.period = k_loop_period;
    for (std::size_t i = 0; i < packets.size(); ++i)
        loop.units.push_back(
            {std::move(packets[i].second), static_cast<std::int64_t>(i) * k_audio_frame * k_pts_hz / k_sample_rate});
    return loop;
}

}  // namespace

std::size_t EsLoop::bytes() const
{
    std::size_t n = 0;
    for (const AccessUnit& u : units)
        n += u.data.size();
    return n;
}

const EsLoop& video_loop()
{
    static const EsLoop loop = make_video();
    return loop;
}

const EsLoop& audio_loop()
{
    static const EsLoop loop = make_audio();
    return loop;
}

}  // namespace orv7::sim::ts
