/*
 * Builds one transponder's transport stream packet by packet. Each elementary-stream loop is cut
 * into TS packets once, and its worst-case arrival lag becomes the loop's delay. The Multiplex
 * turns every stream, PCR and table into a Feed with a due time in 27 MHz ticks. For each output
 * slot, generate() picks the feed due earliest and emit() copies or builds its packet. emit() then
 * stamps the PID, continuity counter and time stamps, and advances that feed's due time. Slots
 * with no feed due carry null packets, and any packet may then be damaged.
 */
#include "sim/ts/multiplex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "sim/ts/elementary.h"

namespace orv7::sim::ts {

namespace {

// PCR-rate products such as n x 1504 x 27,000,000 pass 2^63 after about 2.27e8 packets, so they
// are computed in 128 bits.
__extension__ using u128 = unsigned __int128;

constexpr std::int64_t k_loop_ticks = k_loop_period * 300;  // 27 MHz
constexpr std::int64_t k_pcr_interval = k_pcr_hz / 25;      // 40 ms, as DVB asks
constexpr std::int64_t k_margin = k_pcr_hz / 25;            // each unit complete 40 ms before it is due
// PTS and PCR bases are 33-bit counters; every written value is reduced modulo this.
constexpr std::uint64_t k_pts_wrap = 1ull << 33;

// Writes a 33-bit PTS as 3 + 15 + 15 bits, each group followed by a marker bit of 1. The prefix's
// upper nibble marks the field as a lone PTS.
void put_pts(std::uint8_t* p, std::uint8_t prefix, std::int64_t pts)
{
    const auto v = static_cast<std::uint64_t>(pts) % k_pts_wrap;
    p[0] = static_cast<std::uint8_t>(prefix | ((v >> 29) & 0x0e) | 1);
    p[1] = static_cast<std::uint8_t>(v >> 22);
    p[2] = static_cast<std::uint8_t>(((v >> 14) & 0xfe) | 1);
    p[3] = static_cast<std::uint8_t>(v >> 7);
    p[4] = static_cast<std::uint8_t>(((v << 1) & 0xfe) | 1);
}

// Cuts each unit into a PES packet (PTS only: no unit is reordered) and the PES packets into TS packets,
// the last of each unit filled with adaptation-field stuffing.
PacketLoop cut(const EsLoop& es)
{
    PacketLoop loop;
    // Per unit, the index of the packet that carries its last byte, used below to find when the
    // unit is complete.
    std::vector<std::size_t> last_packet;
    for (const AccessUnit& u : es.units) {
        // PES header with a PTS (filled in as each packet leaves)
        const std::uint8_t header[14] = {0x00, 0x00, 0x01, es.stream_id, 0, 0, 0x80, 0x80, 5, 0, 0, 0, 0, 0};
        // The header's last five bytes hold the PTS, at offset 9, so pts_at points there once the
        // TS header and any adaptation field are added.
        std::vector<std::uint8_t> pes(sizeof header + u.data.size());
        std::memcpy(pes.data(), header, sizeof header);
        std::memcpy(pes.data() + sizeof header, u.data.data(), u.data.size());
        const std::size_t length = pes.size() - 6;
        if (length <= 0xffff || es.stream_id != 0xe0) {
            pes[4] = static_cast<std::uint8_t>(length >> 8);
            pes[5] = static_cast<std::uint8_t>(length);
        }  // else 0: a video PES packet of unbounded length
        for (std::size_t at = 0; at < pes.size();) {
            Packet p{};
            p[0] = 0x47;
            // payload_unit_start_indicator is set only on the packet where the PES packet begins.
            p[1] = at == 0 ? 0x40 : 0x00;
            const std::size_t n = std::min<std::size_t>(184, pes.size() - at);
            std::size_t body = 4;
            if (n < 184) {
                // adaptation field of 184 - n bytes: its length byte, then flags and stuffing
                p[3] = 0x30;
                // With n = 100 payload bytes, af = 84: the length byte 83, a flags byte 0, 82
                // stuffing bytes, and the payload at 88..187. With n = 183, af = 1 and only a zero
                // length byte is written.
                const std::size_t af = 184 - n;
                p[4] = static_cast<std::uint8_t>(af - 1);
                if (af > 1) {
                    p[5] = 0x00;
                    std::memset(&p[6], 0xff, af - 2);
                }
                body = 4 + af;
            } else {
                p[3] = 0x10;
            }
            std::memcpy(&p[body], &pes[at], n);
            // Only the first packet of a unit carries a PTS. The others get -1 and 0 so the three
            // vectors stay the same length.
            loop.pts_at.push_back(at == 0 ? static_cast<std::int32_t>(body + 9) : -1);
            loop.pts.push_back(at == 0 ? u.pts : 0);
            loop.packets.push_back(p);
            at += n;
        }
        last_packet.push_back(loop.packets.size() - 1);
    }
    // Packets leave evenly over the loop: packet k at k x period / N. A unit is presented once its last
    // packet is in, with a margin.
    const auto n = static_cast<std::int64_t>(loop.packets.size());
    for (std::size_t f = 0; f < es.units.size(); ++f) {
        // The moment the unit's last packet has left, from the loop's start. With 1000 packets, a
        // unit ending in packet 9 is in at 10 x 51,840,000 / 1000 = 518,400 ticks. A PTS of 0 then
        // asks for a delay of at least 518,400 + 1,080,000.
        const std::int64_t in = (static_cast<std::int64_t>(last_packet[f]) + 1) * k_loop_ticks / n;
        loop.delay = std::max(loop.delay, in - es.units[f].pts * 300 + k_margin);
    }
    return loop;
}

}  // namespace

const PacketLoop& video_packets()
{
    static const PacketLoop loop = cut(video_loop());
    return loop;
}

const PacketLoop& audio_packets()
{
    static const PacketLoop loop = cut(audio_loop());
    return loop;
}

struct Multiplex::Feed {
    // Every feed sharing a PID also shares that PID's continuity counter in cc_, such as the
    // per-service EIT feeds, or TDT and TOT.
    std::uint16_t pid = 0;
    // Next time this feed may send; the scheduler serves the smallest due that has passed.
    std::int64_t due = 0;  // 27 MHz
    // an elementary stream
    const PacketLoop* loop = nullptr;
    std::int64_t offset = 0;     // when its loop 0 starts
    std::int64_t presented = 0;  // added to a unit's PTS (27 MHz)
    // Counts packets over all rounds; the packet is index mod loop size, and the round is index /
    // loop size.
    std::uint64_t index = 0;     // packets sent
    // the PCR of a service
    bool pcr = false;
    // a table
    std::int64_t interval = 0;
    std::function<std::vector<Section>(double)> make;
    std::deque<Packet> queued;
};

Multiplex::Multiplex(MuxPlan plan, double utc_start, std::uint64_t seed)
    : plan_(std::move(plan)), utc_start_(utc_start), rng_(hash_combine(seed, plan_.transport_stream_id))
{
    if (plan_.rate_bit_s == 0)
        throw std::invalid_argument("a transponder without a useful bit rate carries no stream");
    const bool any_tv = std::any_of(plan_.services.begin(), plan_.services.end(),
                                    [](const Service& s) { return s.kind == ServiceKind::tv; });
    const PacketLoop* video = any_tv ? &video_packets() : nullptr;
    // Null only when there are no services, and then no feed below ever uses it.
    const PacketLoop* audio = plan_.services.empty() ? nullptr : &audio_packets();
    // One presentation delay for both streams keeps them in step; each starts its loop as much earlier
    // as it needs.
    const std::int64_t delay = std::max(video ? video->delay : 0, audio ? audio->delay : 0);
    // A seeded clock start, in 90 kHz below half the 33-bit range and scaled to 27 MHz, added to
    // every PCR and PTS.
    pts_base_ = static_cast<std::int64_t>(hash_combine(seed, 0x7c5) % (k_pts_wrap / 2)) * 300;

    // The tables that never change are made once; EIT, TDT and TOT follow the time.
    add_psi(k_pat_pid, k_pcr_hz / 10, [t = pat_sections(plan_)](double) { return t; });
    for (std::size_t k = 0; k < plan_.services.size(); ++k) {
        const Service& s = plan_.services[k];
        add_psi(s.pmt_pid, k_pcr_hz / 10, [t = pmt_sections(plan_, s)](double) { return t; });
        auto es = [&](std::uint16_t pid, const PacketLoop* loop) {
            auto f = std::make_unique<Feed>();
            f->pid = pid;
            f->loop = loop;
            // The stream with the smaller delay starts its loop later by the difference. Each unit
            // still arrives at least 40 ms before its PTS, which is its loop offset plus the
            // common delay.
            f->offset = delay - loop->delay;
            f->presented = delay;
            f->due = f->offset;
            feeds_.push_back(std::move(f));
        };
        if (s.kind == ServiceKind::tv)
            es(s.video_pid, video);
        es(s.audio_pid, audio);
        auto pcr = std::make_unique<Feed>();
        pcr->pid = s.pcr_pid();
        pcr->pcr = true;
        pcr->interval = k_pcr_interval;
        feeds_.push_back(std::move(pcr));
        // The section is rebuilt from plan_ through this at each repetition, so programme changes
        // follow the stream's clock.
        add_psi(k_eit_pid, k_pcr_hz, [this, k](double utc) {
            return eit_pf_sections(plan_, plan_.services[k], static_cast<std::int64_t>(utc));
        });
    }
    add_psi(k_sdt_pid, k_pcr_hz / 2, [t = sdt_sections(plan_)](double) { return t; });
    add_psi(k_nit_pid, k_pcr_hz, [t = nit_sections(plan_)](double) { return t; });
    add_psi(k_tdt_pid, k_pcr_hz,
            [](double utc) { return std::vector<Section>{tdt_section(static_cast<std::int64_t>(utc))}; });
    add_psi(k_tdt_pid, 5 * k_pcr_hz,
            [](double utc) { return std::vector<Section>{tot_section(static_cast<std::int64_t>(utc))}; });
}

Multiplex::~Multiplex() = default;

void Multiplex::add_psi(std::uint16_t pid, std::int64_t interval, std::function<std::vector<Section>(double)> make)
{
    auto f = std::make_unique<Feed>();
    f->pid = pid;
    f->interval = interval;
    f->make = std::move(make);
    // The tables first, spread a little so they do not all come in one burst.
    f->due = static_cast<std::int64_t>(feeds_.size()) * (k_pcr_hz / 1000);
    feeds_.push_back(std::move(f));
}

std::int64_t Multiplex::ticks_of(std::uint64_t n) const
{
    // Packet n leaves at n x 1504 bits / rate. At 38,000,000 bit/s, packet 1 is at 1068 ticks; the
    // fraction is truncated.
    return static_cast<std::int64_t>(static_cast<u128>(n) * (k_packet * 8) * k_pcr_hz / plan_.rate_bit_s);
}

std::uint64_t Multiplex::packets_by(double seconds) const
{
    if (seconds <= 0)
        return 0;
    // Floored: at 38,000,000 bit/s, one second holds 25,265 packets.
    return static_cast<std::uint64_t>(std::floor(seconds * static_cast<double>(plan_.rate_bit_s) / (k_packet * 8)));
}

void Multiplex::set_reception(std::optional<Reception> reception)
{
    reception_ = reception;
    if (reception)
        errors_.emplace(*reception);
    else
        errors_.reset();
}

void Multiplex::emit(Feed& f, std::int64_t now, std::uint8_t* out)
{
    if (f.pcr) {
        // An adaptation field alone: the counter does not move.
        out[0] = 0x47;
        out[1] = static_cast<std::uint8_t>(f.pid >> 8);
        out[2] = static_cast<std::uint8_t>(f.pid);
        // Adaptation field only, with no payload, so the counter is the current one and is not
        // advanced.
        out[3] = static_cast<std::uint8_t>(0x20 | cc_[f.pid]);
        out[4] = 183;
        out[5] = 0x10;
        const std::uint64_t pcr = static_cast<std::uint64_t>(now + pts_base_);
        // PCR is split into a 33-bit base at 90 kHz and a 9-bit extension of 0..299, with six
        // reserved bits between.
        const std::uint64_t base = (pcr / 300) % k_pts_wrap;
        const std::uint64_t ext = pcr % 300;
        out[6] = static_cast<std::uint8_t>(base >> 25);
        out[7] = static_cast<std::uint8_t>(base >> 17);
        out[8] = static_cast<std::uint8_t>(base >> 9);
        out[9] = static_cast<std::uint8_t>(base >> 1);
        out[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7e | (ext >> 8));
        out[11] = static_cast<std::uint8_t>(ext);
        std::memset(out + 12, 0xff, k_packet - 12);
        f.due += f.interval;
        return;
    }
    if (f.loop != nullptr) {
        const PacketLoop& loop = *f.loop;
        const std::uint64_t n = loop.packets.size();
        const std::uint64_t k = f.index % n;
        const auto round = static_cast<std::int64_t>(f.index / n);
        std::memcpy(out, loop.packets[k].data(), k_packet);
        if (loop.pts_at[k] >= 0) {
            // Summed in 27 MHz, then divided to 90 kHz; put_pts wraps the result.
            const std::int64_t pts = (round * k_loop_ticks + loop.pts[k] * 300 + f.presented + pts_base_) / 300;
            put_pts(out + loop.pts_at[k], 0x20, pts);
        }
        ++f.index;
        // Computed from index rather than accumulated, so rounding never drifts. With n = 1000,
        // index 1500 is due at offset + 51,840,000 + 500 x 51,840.
        f.due = f.offset + static_cast<std::int64_t>(f.index / n) * k_loop_ticks +
                static_cast<std::int64_t>(f.index % n) * k_loop_ticks / static_cast<std::int64_t>(n);
    } else {
        if (f.queued.empty()) {
            // Sections back to back, each starting in a packet of its own.
            const double utc = utc_start_ + static_cast<double>(now) / k_pcr_hz;
            for (const Section& s : f.make(utc)) {
                for (std::size_t at = 0; at < s.size();) {
                    Packet p;
                    p.fill(0xff);
                    p[0] = 0x47;
                    p[1] = at == 0 ? 0x40 : 0x00;
                    p[3] = 0x10;
                    std::size_t body = 4;
                    if (at == 0)
                        p[body++] = 0;  // pointer_field
                    const std::size_t take = std::min(k_packet - body, s.size() - at);
                    std::memcpy(&p[body], &s[at], take);
                    at += take;
                    f.queued.push_back(p);
                }
            }
        }
        std::memcpy(out, f.queued.front().data(), k_packet);
        f.queued.pop_front();
        // While a batch is queued the due time stays past, so its packets take the next free
        // slots. The interval is added to the old due, not to now.
        if (f.queued.empty())
            f.due += f.interval;
    }
    // Keeps the upper bits of byte 1, including payload_unit_start_indicator, and replaces the
    // zero PID from the loop or table packet.
    out[1] = static_cast<std::uint8_t>((out[1] & 0xe0) | (f.pid >> 8));
    out[2] = static_cast<std::uint8_t>(f.pid);
    cc_[f.pid] = static_cast<std::uint8_t>((cc_[f.pid] + 1) & 0xf);
    // Keeps the scrambling and adaptation-field bits and puts the new counter, mod 16, below them.
    out[3] = static_cast<std::uint8_t>((out[3] & 0xf0) | cc_[f.pid]);
}

void Multiplex::damage(std::uint8_t* p)
{
    // Sets transport_error_indicator. The XORs change 16 random bytes after the header, each by a
    // nonzero value.
    p[1] |= 0x80;
    for (int i = 0; i < 16; ++i)
        p[4 + rng_.next() % (k_packet - 4)] ^= static_cast<std::uint8_t>(1 + rng_.next() % 255);
    ++damaged_;
}

void Multiplex::generate(std::size_t count, std::vector<std::uint8_t>& out)
{
    const std::size_t at = out.size();
    out.resize(at + count * k_packet);
    for (std::size_t i = 0; i < count; ++i, ++next_) {
        std::uint8_t* p = &out[at + i * k_packet];
        const std::int64_t now = ticks_of(next_);
        Feed* best = nullptr;
        // earliest_ is the smallest due of all feeds, so the scan is skipped until some feed can
        // be due.
        if (now >= earliest_) {  // else nothing is due: most slots of a fast transponder are null packets
            for (const auto& f : feeds_)
                if (f->due <= now && (best == nullptr || f->due < best->due))
                    best = f.get();
        }
        if (best != nullptr) {
            emit(*best, now, p);
            earliest_ = best->due;
            for (const auto& f : feeds_)
                earliest_ = std::min(earliest_, f->due);
        } else {
            p[0] = 0x47;
            // PID 0x1fff, payload only.
            p[1] = 0x1f;
            p[2] = 0xff;
            p[3] = 0x10;
            std::memset(p + 4, 0xff, k_packet - 4);
        }
        // Drawn for every slot, null packets included.
        if (errors_ && errors_->next(rng_))
            damage(p);
    }
}

}  // namespace orv7::sim::ts
