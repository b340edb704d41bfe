/*
 * Builds the PSI/SI sections the multiplex repeats: PAT, PMT, SDT, NIT and EIT present/following
 * through libdvbpsi, and TDT by hand. Each generator fills a libdvbpsi table held by Owned, asks a
 * Handle for its sections, and copies them out through take(), which frees the library's list.
 * Time fields share mjd_utc(): a 16-bit Modified Julian Date followed by BCD hours, minutes and
 * seconds. Each call builds a fresh table and handle, so calls keep no state between them.
 */
#include "sim/ts/psi.h"

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <dvbpsi/dvbpsi.h>
// psi.h and descriptor.h first: the table headers use their types
#include <dvbpsi/descriptor.h>
#include <dvbpsi/psi.h>
// the tables
#include <dvbpsi/eit.h>
#include <dvbpsi/nit.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/sdt.h>
#include <dvbpsi/tot.h>
}

namespace orv7::sim::ts {

namespace {

struct Handle {
    dvbpsi_t* h;
    // The section generators need a handle; it is made without a message callback.
    Handle() : h(dvbpsi_new(nullptr, DVBPSI_MSG_NONE))
    {
        if (h == nullptr)
            throw std::bad_alloc();
    }
    ~Handle() { dvbpsi_delete(h); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

std::vector<Section> take(dvbpsi_psi_section_t* list)
{
    std::vector<Section> out;
    for (dvbpsi_psi_section_t* s = list; s != nullptr; s = s->p_next)
        out.emplace_back(s->p_data, s->p_data + 3 + s->i_length);
    // The bytes are copied first, so the returned sections own their memory once the list is
    // freed.
    dvbpsi_DeletePSISections(list);
    return out;
}

// The library's delete function is a template argument, so each table type frees itself the right
// way. A null pointer from a constructor becomes std::bad_alloc.
template <typename T, void (*Delete)(T*)>
struct Owned {
    T* p;
    explicit Owned(T* q) : p(q)
    {
        if (p == nullptr)
            throw std::bad_alloc();
    }
    ~Owned() { Delete(p); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};

std::uint32_t bcd(std::uint32_t value, int digits)
{
    std::uint32_t out = 0;
    // Lowest digit in the lowest nibble: bcd(1234, 4) is 0x1234. Digits beyond `digits` are
    // dropped, so bcd(12345, 4) is 0x2345.
    for (int i = 0; i < digits; ++i, value /= 10)
        out |= (value % 10) << (4 * i);
    return out;
}

// A DVB text: plain ASCII is the default character table.
std::vector<std::uint8_t> text(const std::string& s)
{
    // At most 80 bytes, copied as they are with no character-table byte; this keeps each length
    // within one byte.
    return {s.begin(), s.begin() + std::min<std::size_t>(s.size(), 80)};
}

std::vector<std::uint8_t> service_descriptor(const Service& s)
{
    const auto provider = text(s.provider);
    const auto name = text(s.name);
    // service_type 0x01 for television and 0x02 for radio; then provider and name, each after its
    // length byte.
    std::vector<std::uint8_t> d{static_cast<std::uint8_t>(s.kind == ServiceKind::tv ? 0x01 : 0x02)};
    d.push_back(static_cast<std::uint8_t>(provider.size()));
    d.insert(d.end(), provider.begin(), provider.end());
    d.push_back(static_cast<std::uint8_t>(name.size()));
    d.insert(d.end(), name.begin(), name.end());
    return d;
}

// EN 300 468, satellite delivery system descriptor: frequency in 10 kHz and symbol rate in 100 Sym/s,
// both BCD, the orbital position in BCD tenths of a degree.
std::vector<std::uint8_t> delivery_descriptor(const MuxPlan& plan, const Transponder& tp)
{
    const std::uint32_t f = bcd(tp.frequency_khz / 10, 8);
    const std::uint32_t pos = bcd(plan.orbital_position, 4);
    // A symbol rate of 27,500,000 becomes 275,000 and then the digits 0275000. These go out as 02
    // 75 00 and a final byte with the FEC code in its low nibble.
    const std::uint32_t sr = bcd(tp.symbol_rate / 100, 7);
    const bool s2 = tp.system == DeliverySystem::dvbs2;
    std::uint8_t modulation = 0;  // auto: 16APSK and 32APSK have no code of their own here
    if (tp.modulation == Modulation::qpsk)
        modulation = 1;
    else if (tp.modulation == Modulation::psk8)
        modulation = 2;
    std::uint8_t rolloff = 0;
    // roll_off stays 0 for DVB-S and for roll-offs with no case here.
    if (s2 && tp.rolloff == Rolloff::r25)
        rolloff = 1;
    else if (s2 && tp.rolloff == Rolloff::r20)
        rolloff = 2;
    std::uint8_t fec = 0;
    switch (tp.code_rate) {
    case CodeRate::r1_2:
        fec = 1;
        break;
    case CodeRate::r2_3:
        fec = 2;
        break;
    case CodeRate::r3_4:
        fec = 3;
        break;
    case CodeRate::r5_6:
        fec = 4;
        break;
    case CodeRate::r7_8:
        fec = 5;
        break;
    case CodeRate::r8_9:
        fec = 6;
        break;
    case CodeRate::r3_5:
        fec = 7;
        break;
    case CodeRate::r4_5:
        fec = 8;
        break;
    case CodeRate::r9_10:
        fec = 9;
        break;
    // Code rates not listed go out as 0.
    default:
        fec = 0;
        break;
    }
    const std::uint8_t pol = tp.polarisation == Polarisation::horizontal ? 0 : 1;
    return {
        static_cast<std::uint8_t>(f >> 24),
        static_cast<std::uint8_t>(f >> 16),
        static_cast<std::uint8_t>(f >> 8),
        static_cast<std::uint8_t>(f),
        static_cast<std::uint8_t>(pos >> 8),
        static_cast<std::uint8_t>(pos),
        static_cast<std::uint8_t>((plan.east ? 0x80 : 0) | (pol << 5) | (rolloff << 3) | (s2 ? 0x04 : 0) | modulation),
        static_cast<std::uint8_t>(sr >> 20),
        static_cast<std::uint8_t>(sr >> 12),
        static_cast<std::uint8_t>(sr >> 4),
        static_cast<std::uint8_t>(((sr & 0xf) << 4) | fec)};
}

constexpr std::int64_t k_programme_s = 1800;  // a programme every half hour

const std::array<const char*, 8> k_titles = {"Test Card", "Evening News", "Weather", "Documentary",
                                             "Film",      "Music Hour",   "Sport",   "Magazine"};

Section eit_section(const MuxPlan& plan, const Service& service, std::int64_t start, std::uint8_t number,
                    std::uint8_t version, bool running)
{
    Owned<dvbpsi_eit_t, dvbpsi_eit_delete> eit(
        dvbpsi_eit_new(0x4e, service.id, version, true, plan.transport_stream_id, plan.original_network_id, 1, 0x4e));
    // The half-hour index since the epoch, low 16 bits, so each programme has its own event id.
    const auto event_id = static_cast<std::uint16_t>((start / k_programme_s) & 0xffff);
    // Running status 4 for the present event and 1 for the following one.
    dvbpsi_eit_event_t* ev = dvbpsi_eit_event_add(eit.p, event_id, mjd_utc(start), 0x003000, running ? 4 : 1, false, 0);
    const std::string title = k_titles[static_cast<std::size_t>(start / k_programme_s) % k_titles.size()];
    const std::string about = "On " + service.name;
    // A short_event descriptor: language, title after its length, then text after its length.
    std::vector<std::uint8_t> d{'e', 'n', 'g', static_cast<std::uint8_t>(title.size())};
    d.insert(d.end(), title.begin(), title.end());
    d.push_back(static_cast<std::uint8_t>(about.size()));
    d.insert(d.end(), about.begin(), about.end());
    dvbpsi_eit_event_descriptor_add(ev, 0x4d, static_cast<std::uint8_t>(d.size()), d.data());
    Handle h;
    std::vector<Section> s = take(dvbpsi_eit_sections_generate(h.h, eit.p, 0x4e));
    // Each event must fit one section, or the pair below cannot be built.
    if (s.size() != 1)
        throw std::logic_error("an EIT event took more than one section");
    Section out = std::move(s.front());
    // present is section 0, following section 1, of one sub-table
    out[6] = number;
    out[7] = 1;
    out[12] = 1;  // segment_last_section_number
    const std::uint32_t crc = crc32_mpeg(out.data(), out.size() - 4);
    for (int i = 0; i < 4; ++i)
        out[out.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return out;
}

}  // namespace

std::uint64_t mjd_utc(std::int64_t utc)
{
    // Rounds toward minus infinity, so utc = -1 gives day -1 and 86,399 s, or 23:59:59 of MJD
    // 40586.
    const std::int64_t days = utc >= 0 ? utc / 86400 : (utc - 86399) / 86400;
    const std::int64_t secs = utc - days * 86400;
    // Masked to the 16 bits the field holds.
    const auto mjd = static_cast<std::uint64_t>(40587 + days) & 0xffff;  // 1970-01-01 is MJD 40587
    return (mjd << 24) | (static_cast<std::uint64_t>(bcd(static_cast<std::uint32_t>(secs / 3600), 2)) << 16) |
           (static_cast<std::uint64_t>(bcd(static_cast<std::uint32_t>(secs / 60 % 60), 2)) << 8) |
           bcd(static_cast<std::uint32_t>(secs % 60), 2);
}

std::vector<Section> pat_sections(const MuxPlan& plan)
{
    Owned<dvbpsi_pat_t, dvbpsi_pat_delete> pat(dvbpsi_pat_new(plan.transport_stream_id, 0, true));
    // Program number 0 points to the NIT.
    dvbpsi_pat_program_add(pat.p, 0, k_nit_pid);
    for (const Service& s : plan.services)
        dvbpsi_pat_program_add(pat.p, s.id, s.pmt_pid);
    Handle h;
    return take(dvbpsi_pat_sections_generate(h.h, pat.p, 253));
}

std::vector<Section> pmt_sections(const MuxPlan&, const Service& service)
{
    Owned<dvbpsi_pmt_t, dvbpsi_pmt_delete> pmt(dvbpsi_pmt_new(service.id, 0, true, service.pcr_pid()));
    // The stream types match those the elementary loops declare.
    if (service.kind == ServiceKind::tv)
        dvbpsi_pmt_es_add(pmt.p, 0x02, service.video_pid);
    dvbpsi_pmt_es_t* audio = dvbpsi_pmt_es_add(pmt.p, 0x03, service.audio_pid);
    std::uint8_t lang[4] = {'e', 'n', 'g', 0};  // ISO 639 language, undefined audio type
    // The ISO 639 descriptor: three letters, then an audio type of 0.
    dvbpsi_pmt_es_descriptor_add(audio, 0x0a, 4, lang);
    Handle h;
    return take(dvbpsi_pmt_sections_generate(h.h, pmt.p));
}

std::vector<Section> sdt_sections(const MuxPlan& plan)
{
    Owned<dvbpsi_sdt_t, dvbpsi_sdt_delete> sdt(
        dvbpsi_sdt_new(0x42, plan.transport_stream_id, 0, true, plan.original_network_id));
    for (const Service& s : plan.services) {
        // Each service is marked with EIT present/following and a running status of 4.
        dvbpsi_sdt_service_t* svc = dvbpsi_sdt_service_add(sdt.p, s.id, false, true, 4, false);
        auto d = service_descriptor(s);
        dvbpsi_sdt_service_descriptor_add(svc, 0x48, static_cast<std::uint8_t>(d.size()), d.data());
    }
    Handle h;
    return take(dvbpsi_sdt_sections_generate(h.h, sdt.p));
}

std::vector<Section> nit_sections(const MuxPlan& plan)
{
    Owned<dvbpsi_nit_t, dvbpsi_nit_delete> nit(dvbpsi_nit_new(0x40, plan.network_id, plan.network_id, 0, true));
    auto name = text(plan.network_name);
    // Network name descriptor.
    dvbpsi_nit_descriptor_add(nit.p, 0x40, static_cast<std::uint8_t>(name.size()), name.data());
    for (const NetworkEntry& e : plan.network) {
        dvbpsi_nit_ts_t* ts = dvbpsi_nit_ts_add(nit.p, e.transport_stream_id, plan.original_network_id);
        auto d = delivery_descriptor(plan, e.transponder);
        // Satellite delivery descriptor for each transport stream of the network.
        dvbpsi_nit_ts_descriptor_add(ts, 0x43, static_cast<std::uint8_t>(d.size()), d.data());
        std::vector<std::uint8_t> list;
        for (const Service& s : e.services) {
            list.push_back(static_cast<std::uint8_t>(s.id >> 8));
            list.push_back(static_cast<std::uint8_t>(s.id));
            // Service list: two id bytes and a type byte per service, and no descriptor for a
            // transponder without services.
            list.push_back(s.kind == ServiceKind::tv ? 0x01 : 0x02);
        }
        if (!list.empty())
            dvbpsi_nit_ts_descriptor_add(ts, 0x41, static_cast<std::uint8_t>(list.size()), list.data());
    }
    Handle h;
    return take(dvbpsi_nit_sections_generate(h.h, nit.p, 0x40));
}

std::vector<Section> eit_pf_sections(const MuxPlan& plan, const Service& service, std::int64_t utc)
{
    // Floors to the half hour, also for negative times. A utc of 5500 gives 5400, and -1 gives
    // -1800.
    const std::int64_t start = utc - ((utc % k_programme_s) + k_programme_s) % k_programme_s;
    // Five bits that change at each half hour; both sections share it.
    const auto version = static_cast<std::uint8_t>((start / k_programme_s) % 32);
    return {eit_section(plan, service, start, 0, version, true),
            eit_section(plan, service, start + k_programme_s, 1, version, false)};
}

Section tdt_section(std::int64_t utc)
{
    const std::uint64_t t = mjd_utc(utc);
    // A short section without CRC: table 0x70, section_syntax_indicator 0, length 5.
    return {0x70,
            0x70,
            0x05,
            static_cast<std::uint8_t>(t >> 32),
            static_cast<std::uint8_t>(t >> 24),
            static_cast<std::uint8_t>(t >> 16),
            static_cast<std::uint8_t>(t >> 8),
            static_cast<std::uint8_t>(t)};
}

Section tot_section(std::int64_t utc)
{
    // A TOT with no descriptors, so the library is expected to give one section.
    Owned<dvbpsi_tot_t, dvbpsi_tot_delete> tot(dvbpsi_tot_new(0x73, 0, 0, true, mjd_utc(utc)));
    Handle h;
    std::vector<Section> s = take(dvbpsi_tot_sections_generate(h.h, tot.p));
    if (s.size() != 1)
        throw std::logic_error("the TOT took more than one section");
    return std::move(s.front());
}

}  // namespace orv7::sim::ts
