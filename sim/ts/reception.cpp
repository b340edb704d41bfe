/*
 * Turns a carrier's margin over its quasi-error-free point into per-packet loss decisions. For
 * DVB-S each packet is lost on its own with a fixed probability. For DVB-S2 packets are grouped
 * into frames of a fractional packet count, and a lost frame takes every packet in it.
 * ErrorProcess keeps frame state between calls, so next() must be called once per packet, in
 * stream order.
 */
#include "sim/ts/reception.h"

#include <algorithm>
#include <cmath>

#include "sim/physics.h"

namespace orv7::sim::ts {

double dvbs_packet_error_rate(double margin_db)
{
    constexpr double k_bits = 204 * 8;
    constexpr double k_burst_bits = 4;
    constexpr int k_bursts_corrected = 5;  // 8 bytes at 1.5 bytes a burst
    // Mean number of error bursts in one 1632-bit packet, taken as Poisson.
    const double lambda = k_bits * post_viterbi_ber(margin_db) / k_burst_bits;
    double term = std::exp(-lambda);
    double cdf = term;
    for (int k = 1; k <= k_bursts_corrected; ++k) {
        term *= lambda / k;
        cdf += term;
    }
    // One minus P(at most 5 bursts) is P(6 or more); the clamp absorbs rounding.
    return std::clamp(1.0 - cdf, 0.0, 1.0);
}

ErrorProcess::ErrorProcess(const Reception& r) : r_(r)
{
    if (r.system == DeliverySystem::dvbs) {
        per_ = dvbs_packet_error_rate(r.margin_db);
    } else {
        fer_ = frame_error_rate(r.margin_db);
        frame_packets_ = fecframe_data_bits(r.code_rate) / 1504.0;
    }
}

bool ErrorProcess::next(Rng& rng)
{
    if (r_.system == DeliverySystem::dvbs)
        return per_ > 0 && rng.uniform() < per_;
    if (frame_packets_ <= 0)
        return false;
    if (frame_left_ < 1.0) {
        // A packet that straddles two frames is lost with either; the next frame starts here.
        frame_left_ += frame_packets_;
        const bool lost = fer_ > 0 && rng.uniform() < fer_;
        // After the add, frame_left_ - frame_packets_ is what the old frame had left; above zero,
        // this packet straddles both frames and also inherits the old frame's loss.
        frame_lost_ = lost || (frame_lost_ && frame_left_ - frame_packets_ > 0);
        frame_left_ -= 1.0;
        const bool out = frame_lost_;
        frame_lost_ = lost;
        return out;
    }
    frame_left_ -= 1.0;
    return frame_lost_;
}

double ErrorProcess::packet_error_rate() const
{
    if (r_.system == DeliverySystem::dvbs)
        return per_;
    // Every packet of a lost frame is lost, so the frame error rate is also the packet share.
    return fer_;
}

}  // namespace orv7::sim::ts
