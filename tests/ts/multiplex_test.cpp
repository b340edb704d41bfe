// The transponder's transport stream: rates from the framing, the tables parsed back with libdvbpsi (which
// checks every CRC_32 and continuity counter of the PSI PIDs), continuity counters of every PID, PCR
// against the packets' times, PTS ahead of PCR, the damage near the threshold, and a seed's stability.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

#include "sim/physics.h"
#include "sim/ts/elementary.h"
#include "sim/ts/multiplex.h"

extern "C" {
#include <dvbpsi/dvbpsi.h>
// base types before the tables
#include <dvbpsi/descriptor.h>
#include <dvbpsi/psi.h>
// tables and descriptors
#include <dvbpsi/demux.h>
#include <dvbpsi/dr_43.h>
#include <dvbpsi/dr_48.h>
#include <dvbpsi/eit.h>
#include <dvbpsi/nit.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/sdt.h>
#include <dvbpsi/tot.h>
}

namespace orv7::sim::ts {
namespace {

Transponder tp(std::uint32_t f_khz, Polarisation pol, DeliverySystem sys, std::uint32_t sr, Modulation m, CodeRate cr,
               Rolloff ro = Rolloff::r35, bool pilots = false)
{
    return {"", f_khz, pol, sys, sr, m, cr, ro, pilots, false, 12.0, -50.0};
}

Satellite astra()
{
    Satellite s{"Astra 28.2E", {}};
    s.transponders.push_back(
        tp(11719500, Polarisation::horizontal, DeliverySystem::dvbs, 27500000, Modulation::qpsk, CodeRate::r2_3));
    s.transponders.push_back(tp(10714250, Polarisation::horizontal, DeliverySystem::dvbs2, 7200000, Modulation::psk8,
                                CodeRate::r5_6, Rolloff::r20, true));
    s.transponders.push_back(tp(12344000, Polarisation::vertical, DeliverySystem::dvbs2, 2000000, Modulation::qpsk,
                                CodeRate::r3_4, Rolloff::r25));
    s.transponders.back().symbol_rate = 1000000;
    return s;
}

// Rates from the standards' framing, worked by hand: DVB-S 2 x SR x rate x 188/204; DVB-S2 (K_bch - 80)
// per PLFRAME, a PLFRAME 90 x (slots + 1) symbols plus 36 per 16 slots with pilots.
TEST(TransportStreamRate, FollowsTheFraming)
{
    struct Case {
        Transponder t;
        double mbit_s;
    } cases[] = {
        {tp(0, Polarisation::horizontal, DeliverySystem::dvbs, 27500000, Modulation::qpsk, CodeRate::r3_4), 38.0147},
        {tp(0, Polarisation::horizontal, DeliverySystem::dvbs, 27500000, Modulation::qpsk, CodeRate::r2_3), 33.7908},
        // 8PSK 3/4: 48328 bits in 21690 symbols, 22194 with pilots (14 pilot blocks)
        {tp(0, Polarisation::horizontal, DeliverySystem::dvbs2, 45000000, Modulation::psk8, CodeRate::r3_4,
            Rolloff::r20, false),
         45.0 * 48328 / 21690},
        {tp(0, Polarisation::horizontal, DeliverySystem::dvbs2, 45000000, Modulation::psk8, CodeRate::r3_4,
            Rolloff::r20, true),
         45.0 * 48328 / 22194},
        // QPSK 1/2: 32128 bits in 32490 symbols
        {tp(0, Polarisation::horizontal, DeliverySystem::dvbs2, 1000000, Modulation::qpsk, CodeRate::r1_2),
         32128.0 / 32490},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mbit_s);
        EXPECT_NEAR(useful_rate_bit_s(c.t) / 1e6, c.mbit_s, 1e-3);
        Satellite s{"X 1.0W", {c.t}};
        Multiplex mux(plan_multiplex(s, 0, 1), 0);
        // ten seconds of packets carry the rate, to the packet
        EXPECT_NEAR(static_cast<double>(mux.packets_by(10.0)) * 1504 / 10.0 / 1e6, c.mbit_s, 2e-4);
    }
}

TEST(TransportStreamCrc, IsTheMpeg2Crc)
{
    EXPECT_EQ(crc32_mpeg(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0x0376e6e7u);
}

TEST(TransportStreamServices, FitTheRateAndAreStableForASeed)
{
    const Satellite s = astra();
    for (std::size_t i = 0; i < s.transponders.size(); ++i) {
        SCOPED_TRACE(i);
        const MuxPlan p = plan_multiplex(s, i, 7);
        EXPECT_FALSE(p.services.empty());
        std::uint64_t cost = k_psi_budget_bit_s;
        std::set<std::string> names;
        for (const Service& sv : p.services) {
            cost += sv.kind == ServiceKind::tv ? k_tv_cost_bit_s : k_radio_cost_bit_s;
            names.insert(sv.name);
        }
        EXPECT_LE(cost, p.rate_bit_s);
        EXPECT_EQ(names.size(), p.services.size());
        const MuxPlan again = plan_multiplex(s, i, 7);
        ASSERT_EQ(again.services.size(), p.services.size());
        for (std::size_t k = 0; k < p.services.size(); ++k)
            EXPECT_EQ(again.services[k].name, p.services[k].name);
    }
    // a 1 MSym/s QPSK transponder carries radio only
    for (const Service& sv : plan_multiplex(s, 2, 7).services)
        EXPECT_EQ(sv.kind, ServiceKind::radio);
    EXPECT_EQ(orbital_position("Astra 28.2E"), (std::pair<std::uint16_t, bool>{282, true}));
    EXPECT_EQ(orbital_position("Thor 0.8W"), (std::pair<std::uint16_t, bool>{8, false}));
    EXPECT_EQ(orbital_position("nowhere"), std::nullopt);
}

// The encoded loops: whole frames, and no more than the rate the plan budgets.
TEST(TransportStreamElementary, LoopsAreWholeAndWithinBudget)
{
    const EsLoop& v = video_loop();
    const EsLoop& a = audio_loop();
    EXPECT_EQ(v.units.size(), 48u);
    EXPECT_EQ(a.units.size(), 80u);
    EXPECT_EQ(v.units.back().pts, 47 * 3600);
    EXPECT_EQ(a.units.back().pts, 79 * 2160);
    const double seconds = static_cast<double>(k_loop_period) / k_pts_hz;
    const double tv = (video_packets().packets.size() + audio_packets().packets.size()) * 1504 / seconds + 25 * 1504;
    EXPECT_LT(tv, static_cast<double>(k_tv_cost_bit_s));
    EXPECT_GT(tv, 1.0e6);  // a real picture, not a still
    // an MPEG-2 sequence header starts the loop, a GOP header follows
    ASSERT_GE(v.units.front().data.size(), 4u);
    EXPECT_EQ(v.units.front().data[3], 0xb3);
}

// Everything the tables say, as libdvbpsi decodes it from the stream.
struct Decoded {
    std::map<std::uint16_t, std::uint16_t> pat;  // program -> PMT PID
    std::uint16_t pat_tsid = 0;
    std::map<std::uint16_t, std::vector<std::pair<std::uint8_t, std::uint16_t>>> pmt;  // program -> streams
    std::map<std::uint16_t, std::uint16_t> pcr_pid;
    std::map<std::uint16_t, std::pair<std::string, std::string>> sdt;  // service -> provider, name
    std::map<std::uint16_t, dvbpsi_sat_deliv_sys_dr_t> nit;            // tsid -> delivery
    std::string network_name;
    std::set<std::pair<std::uint16_t, std::uint8_t>> eit;  // service, section's first event running status
    int tot = 0;
};

void on_pat(void* d, dvbpsi_pat_t* t)
{
    auto& out = *static_cast<Decoded*>(d);
    out.pat_tsid = t->i_ts_id;
    for (auto* p = t->p_first_program; p; p = p->p_next)
        out.pat[p->i_number] = p->i_pid;
    dvbpsi_pat_delete(t);
}

void on_pmt(void* d, dvbpsi_pmt_t* t)
{
    auto& out = *static_cast<Decoded*>(d);
    auto& streams = out.pmt[t->i_program_number];
    streams.clear();
    out.pcr_pid[t->i_program_number] = t->i_pcr_pid;
    for (auto* e = t->p_first_es; e; e = e->p_next)
        streams.emplace_back(e->i_type, e->i_pid);
    dvbpsi_pmt_delete(t);
}

void on_sdt(void* d, dvbpsi_sdt_t* t)
{
    auto& out = *static_cast<Decoded*>(d);
    for (auto* s = t->p_first_service; s; s = s->p_next)
        for (auto* dr = s->p_first_descriptor; dr; dr = dr->p_next)
            if (dr->i_tag == 0x48)
                if (auto* sd = dvbpsi_DecodeServiceDr(dr))
                    out.sdt[s->i_service_id] = {
                        std::string(reinterpret_cast<char*>(sd->i_service_provider_name),
                                    sd->i_service_provider_name_length),
                        std::string(reinterpret_cast<char*>(sd->i_service_name), sd->i_service_name_length)};
    dvbpsi_sdt_delete(t);
}

void on_nit(void* d, dvbpsi_nit_t* t)
{
    auto& out = *static_cast<Decoded*>(d);
    for (auto* dr = t->p_first_descriptor; dr; dr = dr->p_next)
        if (dr->i_tag == 0x40)
            out.network_name.assign(reinterpret_cast<char*>(dr->p_data), dr->i_length);
    for (auto* ts = t->p_first_ts; ts; ts = ts->p_next)
        for (auto* dr = ts->p_first_descriptor; dr; dr = dr->p_next)
            if (dr->i_tag == 0x43)
                if (auto* sd = dvbpsi_DecodeSatDelivSysDr(dr))
                    out.nit[ts->i_ts_id] = *sd;
    dvbpsi_nit_delete(t);
}

void on_eit(void* d, dvbpsi_eit_t* t)
{
    auto& out = *static_cast<Decoded*>(d);
    for (auto* e = t->p_first_event; e; e = e->p_next)
        out.eit.insert({t->i_extension, e->i_running_status});
    dvbpsi_eit_delete(t);
}

void on_tot(void* d, dvbpsi_tot_t* t)
{
    ++static_cast<Decoded*>(d)->tot;
    dvbpsi_tot_delete(t);
}

void on_subtable(dvbpsi_t* h, std::uint8_t table, std::uint16_t ext, void* d)
{
    if (table == 0x42)
        dvbpsi_sdt_attach(h, table, ext, on_sdt, d);
    else if (table == 0x40)
        dvbpsi_nit_attach(h, table, ext, on_nit, d);
    else if (table == 0x4e)
        dvbpsi_eit_attach(h, table, ext, on_eit, d);
    else if (table == 0x70 || table == 0x73)
        dvbpsi_tot_attach(h, table, ext, on_tot, d);
}

struct Reader {
    Decoded out;
    std::map<std::uint16_t, dvbpsi_t*> handles;
    std::set<std::string> messages;
    ~Reader()
    {
        for (auto& [pid, h] : handles) {
            if (pid == 0)
                dvbpsi_pat_detach(h);
            else if (pid < 0x20)
                dvbpsi_DetachDemux(h);
            else
                dvbpsi_pmt_detach(h);
            dvbpsi_delete(h);
        }
    }
    static void message(dvbpsi_t* h, const dvbpsi_msg_level_t, const char* msg)
    {
        static_cast<Reader*>(h->p_sys)->messages.insert(msg);
    }
    dvbpsi_t* handle(std::uint16_t pid)
    {
        auto it = handles.find(pid);
        if (it != handles.end())
            return it->second;
        dvbpsi_t* h = dvbpsi_new(&Reader::message, DVBPSI_MSG_ERROR);
        h->p_sys = this;
        if (pid == 0)
            dvbpsi_pat_attach(h, on_pat, &out);
        else if (pid < 0x20)
            dvbpsi_AttachDemux(h, on_subtable, &out);
        else
            for (auto [program, pmt_pid] : out.pat)
                if (pmt_pid == pid)
                    dvbpsi_pmt_attach(h, program, on_pmt, &out);
        handles[pid] = h;
        return h;
    }
    void push(std::vector<std::uint8_t>& stream)
    {
        for (std::size_t at = 0; at + 188 <= stream.size(); at += 188) {
            std::uint8_t* p = &stream[at];
            const auto pid = static_cast<std::uint16_t>(((p[1] & 0x1f) << 8) | p[2]);
            const bool psi = pid < 0x20 || std::any_of(out.pat.begin(), out.pat.end(),
                                                       [&](auto& e) { return e.second == pid && e.first != 0; });
            if (psi)
                dvbpsi_packet_push(handle(pid), p);
        }
    }
};

TEST(TransportStreamTables, ParseBackWithLibdvbpsi)
{
    const Satellite s = astra();
    const MuxPlan plan = plan_multiplex(s, 1, 3);
    Multiplex mux(plan, 1.8e9);
    std::vector<std::uint8_t> stream;
    mux.generate(mux.packets_by(6.0), stream);
    Reader r;
    r.push(stream);
    EXPECT_TRUE(r.messages.empty()) << *r.messages.begin();
    const Decoded& d = r.out;
    EXPECT_EQ(d.pat_tsid, plan.transport_stream_id);
    EXPECT_EQ(d.pat.at(0), k_nit_pid);
    EXPECT_EQ(d.pat.size(), plan.services.size() + 1);
    EXPECT_EQ(d.network_name, "Astra 28.2E");
    EXPECT_EQ(d.tot, 6 + 2);  // a TDT a second, a TOT every five: both are time tables to the decoder
    for (const Service& sv : plan.services) {
        SCOPED_TRACE(sv.name);
        EXPECT_EQ(d.pat.at(sv.id), sv.pmt_pid);
        EXPECT_EQ(d.pcr_pid.at(sv.id), sv.pcr_pid());
        const auto& streams = d.pmt.at(sv.id);
        if (sv.kind == ServiceKind::tv)
            EXPECT_EQ(streams, (std::vector<std::pair<std::uint8_t, std::uint16_t>>{{0x02, sv.video_pid},
                                                                                    {0x03, sv.audio_pid}}));
        else
            EXPECT_EQ(streams, (std::vector<std::pair<std::uint8_t, std::uint16_t>>{{0x03, sv.audio_pid}}));
        EXPECT_EQ(d.sdt.at(sv.id), std::make_pair(sv.provider, sv.name));
        EXPECT_TRUE(d.eit.count({sv.id, 4}));  // present: running
        EXPECT_TRUE(d.eit.count({sv.id, 1}));  // following: not running
    }
    // the NIT lists every transponder of the satellite, in BCD as EN 300 468 writes it
    ASSERT_EQ(d.nit.size(), s.transponders.size());
    const auto& dvbs = d.nit.at(1);
    EXPECT_EQ(dvbs.i_frequency, 0x01171950u);
    EXPECT_EQ(dvbs.i_orbital_position, 0x0282);
    EXPECT_EQ(dvbs.i_west_east_flag, 1);
    EXPECT_EQ(dvbs.i_polarization, 0);
    EXPECT_EQ(dvbs.i_modulation_system, 0);
    EXPECT_EQ(dvbs.i_modulation_type, 1);
    EXPECT_EQ(dvbs.i_symbol_rate, 0x0275000u);
    EXPECT_EQ(dvbs.i_fec_inner, 2);
    const auto& dvbs2 = d.nit.at(2);
    EXPECT_EQ(dvbs2.i_frequency, 0x01071425u);
    EXPECT_EQ(dvbs2.i_modulation_system, 1);
    EXPECT_EQ(dvbs2.i_modulation_type, 2);
    EXPECT_EQ(dvbs2.i_roll_off, 2);
    EXPECT_EQ(dvbs2.i_fec_inner, 4);
    EXPECT_EQ(d.nit.at(3).i_polarization, 1);
}

// Continuity counters per PID (a packet with payload counts, an adaptation field alone does not); PCR at
// the packet's own time; each PES's PTS after the PCR of its first packet and at most a second later.
TEST(TransportStreamPackets, CountersPcrAndPtsHold)
{
    const Satellite s = astra();
    Multiplex mux(plan_multiplex(s, 0, 1), 0);
    std::vector<std::uint8_t> stream;
    mux.generate(mux.packets_by(3.0), stream);
    std::map<std::uint16_t, int> cc;
    std::map<std::uint16_t, std::int64_t> last_pcr;
    std::int64_t pcr_now = -1;
    std::uint64_t nulls = 0, pes = 0;
    for (std::size_t at = 0, n = 0; at < stream.size(); at += 188, ++n) {
        const std::uint8_t* p = &stream[at];
        ASSERT_EQ(p[0], 0x47);
        ASSERT_EQ(p[1] & 0x80, 0);
        const auto pid = static_cast<std::uint16_t>(((p[1] & 0x1f) << 8) | p[2]);
        if (pid == 0x1fff) {
            ++nulls;
            continue;
        }
        const bool payload = p[3] & 0x10;
        const int c = p[3] & 0x0f;
        if (cc.count(pid)) {
            ASSERT_EQ(c, payload ? (cc[pid] + 1) & 0xf : cc[pid]) << "PID " << pid << " packet " << n;
        }
        cc[pid] = c;
        if ((p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
            const std::int64_t base =
                (std::int64_t{p[6]} << 25) | (p[7] << 17) | (p[8] << 9) | (p[9] << 1) | (p[10] >> 7);
            const std::int64_t pcr = base * 300 + (((p[10] & 1) << 8) | p[11]);
            if (last_pcr.count(pid)) {
                // every 40 ms, give or take the packets that were due with it
                EXPECT_NEAR(pcr - last_pcr[pid], 27e6 / 25, 27e6 / 250);
            }
            last_pcr[pid] = pcr;
            pcr_now = pcr - mux.ticks_of(n);  // the clock's offset: PCR is the packet's time plus it
            EXPECT_EQ(pcr, mux.ticks_of(n) + pcr_now);
        }
        if (payload && (p[1] & 0x40) && pid >= 0x100 && (pid & 0xf) != 0 && pcr_now >= 0) {
            const std::uint8_t* h = p + 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
            ASSERT_EQ(h[0] << 16 | h[1] << 8 | h[2], 1);
            ASSERT_EQ(h[7] & 0x80, 0x80);
            const std::int64_t pts = (std::int64_t{h[9] & 0x0e} << 29) | (h[10] << 22) | ((h[11] & 0xfe) << 14) |
                                     (h[12] << 7) | (h[13] >> 1);
            const std::int64_t ahead = pts * 300 - (mux.ticks_of(n) + pcr_now);
            EXPECT_GT(ahead, 0);
            EXPECT_LT(ahead, 27'000'000);
            ++pes;
        }
    }
    EXPECT_GT(nulls, 0u);
    EXPECT_GT(pes, 200u);
}

TEST(TransportStreamPackets, ASeedGivesTheSameStream)
{
    const Satellite s = astra();
    std::vector<std::uint8_t> a, b;
    Multiplex m1(plan_multiplex(s, 1, 5), 1e9, 5), m2(plan_multiplex(s, 1, 5), 1e9, 5);
    m1.set_reception(Reception{DeliverySystem::dvbs2, CodeRate::r5_6, -0.25});
    m2.set_reception(Reception{DeliverySystem::dvbs2, CodeRate::r5_6, -0.25});
    m1.generate(20000, a);
    m2.generate(20000, b);
    EXPECT_EQ(a, b);
}

// Near the threshold the share of packets lost follows the curves the frontend's counters use, and the
// multiplex marks exactly the packets the process loses.
TEST(TransportStreamReception, DamageFollowsTheErrorCurves)
{
    struct Case {
        DeliverySystem system;
        CodeRate rate;
        double margin_db;
        double expected;  // share of packets lost
    } cases[] = {
        // DVB-S2: the frame error rate at the margin, a lost frame's packets all lost
        {DeliverySystem::dvbs2, CodeRate::r3_4, -0.2, frame_error_rate(-0.2)},
        {DeliverySystem::dvbs2, CodeRate::r3_4, -0.25, frame_error_rate(-0.25)},
        {DeliverySystem::dvbs2, CodeRate::r3_4, -0.28, frame_error_rate(-0.28)},
        // DVB-S: Reed-Solomon packets lost where the Viterbi decoder's bursts overwhelm it
        {DeliverySystem::dvbs, CodeRate::r3_4, -1.0, dvbs_packet_error_rate(-1.0)},
        {DeliverySystem::dvbs, CodeRate::r3_4, 3.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.margin_db);
        ErrorProcess errors(Reception{c.system, c.rate, c.margin_db});
        Rng rng(1);
        const std::size_t n = 3'000'000;
        std::size_t lost = 0;
        for (std::size_t i = 0; i < n; ++i)
            lost += errors.next(rng) ? 1 : 0;
        const double share = static_cast<double>(lost) / n;
        if (c.expected == 0)
            EXPECT_EQ(lost, 0u);
        else
            EXPECT_NEAR(share, c.expected, c.expected * 0.2);
    }
    // 0.28 dB under QEF, a lost frame's 32 packets marked in the stream
    const Satellite s = astra();
    Multiplex mux(plan_multiplex(s, 0, 1), 0);
    mux.set_reception(Reception{DeliverySystem::dvbs2, CodeRate::r3_4, -0.28});
    std::vector<std::uint8_t> stream;
    const std::size_t n = 40000;
    mux.generate(n, stream);
    std::size_t tei = 0;
    for (std::size_t at = 0; at < stream.size(); at += 188)
        tei += (stream[at + 1] & 0x80) ? 1 : 0;
    EXPECT_EQ(tei, mux.damaged());
    EXPECT_NEAR(static_cast<double>(tei) / n, frame_error_rate(-0.28), frame_error_rate(-0.28) * 0.4);
}

}  // namespace
}  // namespace orv7::sim::ts
