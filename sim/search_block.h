// The demodulator's spectrum search, the chip's half of a blind scan. In search mode the demodulator
// does not acquire: once started it takes the spectrum of the baseband the tuner passes around its LO,
// finds the carriers whose power density stands out of the noise, measures their centre and width, and
// tells the driver how far to move the tuner for the next look. Like acquisition, the whole search is
// planned when it starts, from what the chip was programmed with and what is on the cable; the
// registers then read the plan off at the virtual time of the access.
//
// How the chip searches, and why:
// - Resolution: 512-point spectra at the master clock, so one bin is mclk/512 (187.5 kHz at 96 MHz),
//   which is also the unit of every word the search reports. The chip averages 1024 spectra.
// - The window: the baseband filter's one-sided cut-off less 1 MHz of its transition on each side (26
//   MHz each side for the 27 MHz filter a tune for 40000 kSym/s sets), and no further than the cable
//   carries anything: a single-cable router's user band ends the window at the band's edges, where the
//   noise floor falls away.
// - Detection: a carrier stands out when its top rises above the noise floor (the cable's noise and the
//   tuner's) by the threshold in reg 0x95 bits 5:0, in 1/16 dB: the first pass of a multi-pass scan
//   writes 0x38 (3.5 dB: Es/N0 from +2.4 dB), the later passes 0x24 (2.25 dB: Es/N0 from -1.7 dB).
//   Carriers narrower than three bins look like spurs and are not reported.
// - Neighbours: two carriers closer than their bandwidths are told apart when the spectrum between them
//   dips by a quarter of the lower top (two equal carriers at roll-off 0.35: spaced by 1.06 symbol rates
//   or more); otherwise the chip sees one hump and reports it as one carrier, centre and width of the
//   whole.
// - Seen whole: a carrier is measured only when its -3 dB edges and a margin for its fall (3 bins, or
//   5 % of its width if more) lie in the window. A carrier cut by the upper edge sets the step: the next
//   window then begins 1 MHz below the carrier's lower edge (the 1 MHz covers the sweep's rounding of its
//   position to whole MHz). Without such a carrier the next window begins 1 MHz below this one's top:
//   step = window width - 1 MHz (51 MHz in the usual window). At most 31 carriers fit in a report; the
//   32nd cuts the step like a carrier on the edge. No window at all (the LO outside every user band):
//   step 0.
// - Estimates, each drawn from the seed once per search and bounded at 2.5 sigma: the centre with
//   sigma = 20 kHz + 0.4 % of the width, the width with sigma = 20 kSym/s + 0.2 % of it, both larger by
//   sqrt(1 + N/S) on a weak carrier and doubled without the fine measurement (reg 0x94 bit 2, set by the
//   later passes' program). The width is taken between the half-power points of a spectrum smoothed over
//   about two bins, which widens every carrier: the rate runs 400 kSym/s high, which the driver takes off.
//   Words are rounded to the nearest unit: offset = centre - LO as the demodulator sees it (mirrored when
//   the band arrives inverted against reg 0x4d bit 1), 10-bit two's complement; rate word 10 bits.
// - Time: 1 ms of AGC, the averaging (1024 x 512 samples at the master clock, 5.5 ms at 96 MHz), then
//   the microcontroller walks the window's bins at 0.1 ms a bin (28 ms for 52 MHz) and, with the fine
//   measurement, spends 2 ms on each carrier it reports; the whole is spread +-10 % by the seed. The
//   ready bit (reg 0x0d bit 0) comes then. A count request (reg 0x9a = 0x80) keeps reg 0x9a bit 7 set
//   while the microcontroller packs the report: 1 ms and 0.1 ms a carrier, from the request or from the
//   search's end if it comes first.
//
// Registers (the block owns 0x91..0x97, 0x99, 0x9a, 0x9b; 0x98 does not exist):
// - 0x91, 0x92, 0x93, 0x97, 0x99: search settings, kept and read back as written.
// - 0x94: bit 2 the fine measurement; the other bits are kept.
// - 0x95: bits 5:0 the detection threshold as written; bits 7:6 are the chip's, bits 9:8 of the step
//   word w (writes to them are ignored, so the driver's read-modify-write of its settings is harmless).
// - 0x96: bits 7:0 of the step word, read-only. step = w x mclk / 512.
// - 0x9a: write 0x80 requests the count; bit 7 then reads 1 until the report is packed and bits 4:0 give
//   the number of carriers (0 while busy). Write 0x20 moves the next carrier into reg 0x9b.
// - 0x9b: four reads give the carrier 0x20 moved there: offset bits 7:0, offset bits 9:8 (in 1:0), rate
//   bits 7:0, rate bits 9:8 (in 1:0).
// - 0x0d (read through the block while the demodulator is in search mode): bit 0 the search is done.
// Misuse goes to the model log and is answered harmlessly: a carrier request while busy or before a
// count, more carriers than counted, a fifth read of reg 0x9b, a request while no search runs, other
// values in reg 0x9a, writes to reg 0x96. A count request before the search is done is not misuse (the
// driver does it when an abort cuts its wait short); the chip answers when it is done.
//
// The block in the chip (block.h; it knows nothing of the other blocks):
// - Search mode is reg 0x08 bit 7: the search program writes 0x08 = 0x83, both acquisition programs
//   write 0x03 or 0x07 and so leave it, and the read-modify-writes of wake-up, sleep and the TS divider
//   keep it. The block searches while the demodulator's mode says so (DemodMode::searching(): the
//   microcontroller running, reg 0x00 bit 0 clear, awake, search mode) and stops, forgetting its report,
//   when it no longer does. While no search runs, no plan answers reg 0x0d, which the block shares with
//   the acquisition (each drives the register while its own program runs).
// - It starts over at every restart event (a new LO from tuner reg 0x00's strobe, a new master clock,
//   the tuner's power, reg 0x07 bit 7) and whenever the signal on the cable changes: a strategy-B sweep
//   releases the hold once per pass and retunes for every step.
// - Inputs (SearchInputs), from the events: the tuner's LO, filter (6 MHz at least), master clock and
//   power, and reg 0x4d bit 1 from the demodulator's mode.
// - Acquisition (acquisition.h): AcquisitionSetup::blind = reg 0xbe bit 0 and
//   AcquisitionSetup::sr_search = (reg 0xc7 & 0x1f) / 128.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kernel/clock.h"
#include "sim/block.h"
#include "sim/model_log.h"
#include "sim/rng.h"
#include "sim/sky.h"

namespace orv7::sim {

// What the search starts with besides its own registers.
struct SearchInputs {
    double lo_khz = 0;  // 0: the tuner was never tuned
    double filter_khz = 0;
    std::uint32_t master_clock_khz = 96000;
    bool iq_swap = false;  // reg 0x4d bit 1
    bool tuner_awake = true;
};

// The settings of its own registers the search follows.
struct SearchSettings {
    double threshold_db = 2.25;  // reg 0x95 bits 5:0 / 16
    bool fine = true;            // reg 0x94 bit 2
};

// One carrier of a report, as the chip's words and what the model knows of it.
struct SearchReport {
    std::int16_t offset_word = 0;     // -512..511, mclk/512 units
    std::uint16_t rate_word = 0;      // 0..1023, mclk/512 units
    std::vector<std::string> labels;  // the carriers of the cable it stands for (two or more: one hump)
};

struct SearchPlan {
    kernel::TimePoint start{};
    SearchInputs inputs;
    SearchSettings settings;
    kernel::Duration ready_after{};
    std::vector<SearchReport> reports;  // in the order of their offsets, at most 31
    std::uint16_t step_word = 0;        // 10 bits
};

inline constexpr std::size_t k_max_search_reports = 31;

SearchPlan plan_search(kernel::TimePoint start, const SearchInputs& inputs, const SearchSettings& settings,
                       const Cable& cable, Rng& rng);

class SearchBlock final : public Block {
public:
    SearchBlock(ModelLog& log, Rng& rng);

    // Regs 0x91..0x97, 0x99, 0x9a, 0x9b (0x98 does not exist), reg 0x90 and reg 0x0d, shared with the
    // acquisition.
    static std::span<const RegDesc> demod_rows();

    // Register face at the model's time: the rows above.
    void write(const RegDesc& r, std::uint8_t old_value, std::uint8_t value, kernel::TimePoint now);
    std::uint8_t read(const RegDesc& r, kernel::TimePoint now);

    // A search starts (or starts over) at `now`; stop() ends it and forgets its report.
    void start(kernel::TimePoint now, const SearchInputs& inputs, const Cable& cable, Rng& rng);
    void stop();

    const std::optional<SearchPlan>& plan() const { return plan_; }
    SearchSettings settings() const;

    void mode_changed(const DemodMode& mode, kernel::TimePoint now) override;
    void tuner_changed(const TunerOutput& tuner, kernel::TimePoint) override { tuner_ = tuner; }
    void restart(Restart why, kernel::TimePoint now) override;
    void signal_changed(const Cable& cable, kernel::TimePoint now) override;

private:
    SearchInputs inputs() const;
    void start(kernel::TimePoint now);
    bool ready(kernel::TimePoint now) const;
    std::uint8_t read_report_control(kernel::TimePoint now);
    void request(std::uint8_t value, kernel::TimePoint now);
    std::uint8_t read_carrier_byte(kernel::TimePoint now);

    ModelLog& log_;
    Rng& rng_;
    DemodMode mode_;
    TunerOutput tuner_;
    const Cable* cable_ = nullptr;
    std::array<std::uint8_t, 0x0b> regs_{};  // regs 0x91..0x9b as written
    std::optional<SearchPlan> plan_;
    std::optional<kernel::TimePoint> packed_at_;  // when the requested count is ready
    std::size_t next_ = 0;                        // the carrier the next 0x20 moves to reg 0x9b
    std::array<std::uint8_t, 4> carrier_bytes_{};
    std::size_t bytes_left_ = 0;
};

}  // namespace orv7::sim
