// What the decoders leave of a transport stream near the threshold. The frontend's counters come from the
// same curves (sim/physics.h, sim/quality.h), so a recording shows as many damaged packets as they count:
// - DVB-S2: each FECFRAME is lost with the LDPC waterfall's frame error rate at the margin, and every TS
//   packet of a lost frame (K_bch - 80 bits / 1504) comes out marked with transport_error_indicator.
// - DVB-S: the Viterbi decoder's bit errors at the margin come in bursts of about 4 bits (1.5 bytes); the
//   Reed-Solomon (204,188) decoder corrects 8 bytes a packet, so a packet is lost when 6 or more bursts
//   fall in its 1632 bits.
// A lost packet keeps its header, gets transport_error_indicator and has bytes of its payload garbled.
#pragma once

#include <cstdint>

#include "sim/catalog.h"
#include "sim/rng.h"

namespace orv7::sim::ts {

struct Reception {
    DeliverySystem system = DeliverySystem::dvbs2;
    CodeRate code_rate = CodeRate::r3_4;
    double margin_db = 10.0;  // Es/N0 over the QEF threshold
};

// The probability that a DVB-S packet is lost at a margin.
double dvbs_packet_error_rate(double margin_db);

class ErrorProcess {
public:
    explicit ErrorProcess(const Reception& r);
    // Whether the next packet is lost.
    bool next(Rng& rng);
    // The long-run share of packets lost.
    double packet_error_rate() const;

private:
    Reception r_;
    double per_ = 0;            // DVB-S
    double fer_ = 0;            // DVB-S2
    double frame_packets_ = 0;  // DVB-S2: packets a frame carries
    double frame_left_ = 0;     // packets left in the current frame
    bool frame_lost_ = false;
};

}  // namespace orv7::sim::ts
