// Blind-scan tests: a chip on the fake bus with recording stand-ins for the tuner slots and the scan
// notification, a scan record over a list the test owns, and the chip's report as register scripts.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <ostream>
#include <vector>

#include "tests/support/chip_fixture.h"

namespace orv7::test {

// A record's mode: awaiting verification, locked in either standard, failed.
constexpr std::uint32_t k_auto = VX_FE_MODE_AUTO;
constexpr std::uint32_t k_s = VX_FE_MODE_DVBS;
constexpr std::uint32_t k_s2 = VX_FE_MODE_DVBS2;
constexpr std::uint32_t k_failed = VX_FE_BS_TP_FAILED;

struct TuneCall {
    std::uint32_t freq_khz;
    std::uint32_t sym_rate_ksps;
    std::uint32_t extra_khz;
    friend bool operator==(const TuneCall&, const TuneCall&) = default;
};

struct Notice {
    std::uint32_t event;
    std::uint32_t position_khz;  // PROGRESS: the position the data pointer showed
    vx_fe_bs_tp record;          // TP_LOCKED, TP_FAILED: the record as the callback saw it
    const void* data;
};

// One carrier of the chip's report: a 10-bit signed offset word and a 10-bit rate word.
struct ReportedCarrier {
    std::int32_t offset_word;
    std::uint32_t rate_word;
};

// The four bytes reg 0x9b gives for each carrier, in order.
inline std::vector<std::uint8_t> report_bytes(const std::vector<ReportedCarrier>& carriers)
{
    std::vector<std::uint8_t> bytes;
    for (const ReportedCarrier& c : carriers) {
        const auto o = static_cast<std::uint32_t>(c.offset_word) & 0x3ff;
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(o & 0xff), static_cast<std::uint8_t>(o >> 8),
                                   static_cast<std::uint8_t>(c.rate_word & 0xff),
                                   static_cast<std::uint8_t>((c.rate_word >> 8) & 0x03)});
    }
    return bytes;
}

inline vx_fe_bs_tp tp(std::uint32_t freq_khz, std::uint16_t sym_rate_ksps, std::uint32_t mode,
                      std::uint32_t code_rate = 0)
{
    return {freq_khz, sym_rate_ksps, mode, code_rate};
}

class ScanTest : public ChipTest {
protected:
    ScanTest()
    {
        active_ = this;
        saved_notify_ = vx_fe_bs_notify;
        vx_fe_bs_notify = &record_notice;
        vx_fe_tn_set_tuner = &record_tune;
        vx_fe_tn_get_offset = &report_offset;
        vx_fe_tn_get_gain = &report_gain;
        list.resize(16);
        info.pass_count = 1;
        info.sweep_mode = VX_FE_BS_SWEEP_A;
        info.tp_capacity = static_cast<std::uint16_t>(list.size());
        info.tp_list = list.data();
    }
    ~ScanTest() override
    {
        vx_fe_bs_notify = saved_notify_;
        active_ = nullptr;
    }

    // Puts records into the list as found by earlier looks.
    void given(const std::vector<vx_fe_bs_tp>& records)
    {
        std::copy(records.begin(), records.end(), list.begin());
        handle.bs_tp_count = static_cast<std::uint16_t>(records.size());
    }
    std::vector<vx_fe_bs_tp> in_use() const { return {list.begin(), list.begin() + handle.bs_tp_count}; }

    void report(const std::vector<ReportedCarrier>& carriers) { bus.script(Dev::dmd, 0x9b, report_bytes(carriers)); }

    std::vector<std::uint32_t> events() const
    {
        std::vector<std::uint32_t> out;
        for (const Notice& n : notices)
            out.push_back(n.event);
        return out;
    }
    std::vector<std::uint32_t> progress() const
    {
        std::vector<std::uint32_t> out;
        for (const Notice& n : notices)
            if (n.event == VX_FE_BS_EVT_PROGRESS)
                out.push_back(n.position_khz);
        return out;
    }
    void abort_scan() { vx_fe_dmd_qz7k_blindscan_abort(&handle, 1); }

    std::vector<vx_fe_bs_tp> list;
    vx_fe_bs_info info{};

    std::vector<TuneCall> tunes;
    int tune_status = 0;
    std::int32_t tuner_offset_khz = 0;
    std::deque<std::int32_t> gains{0};  // in turn; the last repeats
    std::vector<Notice> notices;
    std::function<void(std::uint32_t event, void* data)> on_notice;

private:
    static int record_tune(vx_fe_qz7k_handle*, std::uint32_t f, std::uint32_t sr, std::uint32_t extra)
    {
        active_->tunes.push_back({f, sr, extra});
        return active_->tune_status;
    }
    static int report_offset(vx_fe_qz7k_handle*) { return active_->tuner_offset_khz; }
    static int report_gain(vx_fe_qz7k_handle*, std::int32_t* gain)
    {
        *gain = active_->gains.front();
        if (active_->gains.size() > 1)
            active_->gains.pop_front();
        return 0;
    }
    static void record_notice(std::uint32_t event, void* data)
    {
        Notice n{event, 0, {}, data};
        if (event == VX_FE_BS_EVT_PROGRESS)
            n.position_khz = *static_cast<std::uint32_t*>(data);
        else if (event == VX_FE_BS_EVT_TP_LOCKED || event == VX_FE_BS_EVT_TP_FAILED)
            n.record = *static_cast<vx_fe_bs_tp*>(data);
        active_->notices.push_back(n);
        if (active_->on_notice)
            active_->on_notice(event, data);
    }

    static inline ScanTest* active_ = nullptr;
    vx_fe_bs_notify_fn saved_notify_ = nullptr;
};

inline std::ostream& operator<<(std::ostream& os, const TuneCall& c)
{
    return os << "{" << c.freq_khz << " kHz, " << c.sym_rate_ksps << " kSym/s, +" << c.extra_khz << " kHz}";
}

}  // namespace orv7::test

// The list's records are the library's C records: compared and printed where lookup finds them.
inline bool operator==(const vx_fe_bs_tp& a, const vx_fe_bs_tp& b)
{
    return a.freq_khz == b.freq_khz && a.sym_rate_ksps == b.sym_rate_ksps && a.mode == b.mode &&
           a.code_rate == b.code_rate;
}

inline std::ostream& operator<<(std::ostream& os, const vx_fe_bs_tp& t)
{
    return os << "{" << t.freq_khz << " kHz, " << t.sym_rate_ksps << " kSym/s, mode 0x" << std::hex << t.mode
              << std::dec << ", cr " << t.code_rate << "}";
}
