#include "host/dvbdev/sim_ts_source.h"

#include <chrono>

#include "sim/qz7000.h"
#include "sim/ts/multiplex.h"

namespace orv7::host {

namespace {

// Never more than this much of the stream in one hand-over: after a stall the stream goes on from the
// present rather than in one burst the demux could not take (as a real demodulator's output, which does
// not wait).
constexpr double k_max_catch_up_s = 0.2;

}  // namespace

SimTsSource::SimTsSource(sim::Qz7000& chip, std::shared_ptr<const sim::Sky> sky)
    : SimTsSource([&chip] { return chip.state().ts; }, std::move(sky))
{
}

SimTsSource::SimTsSource(Output output, std::shared_ptr<const sim::Sky> sky)
    : output_(std::move(output)), sky_(std::move(sky))
{
    // The loops are encoded now, before any program waits for a first table after its lock.
    (void)sim::ts::video_packets();
    (void)sim::ts::audio_packets();
}

SimTsSource::~SimTsSource() { stop(); }

void SimTsSource::start(TsSink& sink)
{
    stop();
    kernel::clock().notify([this] {
        stop_ = false;
        done_ = false;
    });
    mux_.reset();
    thread_ = kernel::clock().spawn([this, &sink] { run(sink); });
}

void SimTsSource::stop()
{
    if (!thread_.joinable())
        return;
    kernel::clock().notify([this] { stop_ = true; });
    // Through the clock: under virtual time the thread needs turns to see the request, which a plain
    // join would hold up.
    kernel::clock().wait_until([this] { return done_; }, std::nullopt);
    thread_.join();
}

void SimTsSource::run(TsSink& sink)
{
    std::vector<std::uint8_t> chunk;
    for (;;) {
        step(sink, chunk);
        const kernel::TimePoint next = kernel::clock().now() + k_period;
        if (kernel::clock().wait_until([this] { return stop_; }, next))
            break;
    }
    kernel::clock().notify([this] { done_ = true; });
}

void SimTsSource::step(TsSink& sink, std::vector<std::uint8_t>& chunk)
{
    const std::optional<sim::TsDelivery> d = output_();
    if (!d || !sky_) {
        mux_.reset();
        return;
    }
    const kernel::TimePoint now = kernel::clock().now();
    if (!mux_ || d->lock != lock_) {
        mux_.reset();
        lock_ = d->lock;
        const auto origin = sky_->origin_of(d->carrier);
        if (!origin)
            return;  // a carrier of no transponder of the sky carries nothing
        const double utc = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        mux_ = std::make_unique<sim::ts::Multiplex>(sim::ts::plan_multiplex(origin->first, origin->second, sky_->seed),
                                                    utc, sky_->seed);
        // The stream begins when the source first sees it: a demux that starts a filter long after the
        // lock gets the present, not what it missed.
        origin_ = std::max(now, d->from);
        mux_damaged_ = 0;
        reception_.reset();
    }
    // A new reception only when it changes: the error process keeps its place in the current frame.
    const sim::ts::Reception reception{d->carrier.system, d->carrier.code_rate, d->margin_db};
    if (!reception_ || reception_->system != reception.system || reception_->code_rate != reception.code_rate ||
        reception_->margin_db != reception.margin_db) {
        mux_->set_reception(reception);
        reception_ = reception;
    }
    double seconds = std::chrono::duration<double>(now - origin_).count();
    const double made = static_cast<double>(mux_->ticks_of(mux_->sent())) / sim::ts::k_pcr_hz;
    if (seconds - made > k_max_catch_up_s) {
        origin_ += std::chrono::duration_cast<kernel::Duration>(
            std::chrono::duration<double>(seconds - made - k_max_catch_up_s));
        seconds = made + k_max_catch_up_s;
    }
    const std::uint64_t due = mux_->packets_by(seconds);
    if (due <= mux_->sent())
        return;
    chunk.clear();
    mux_->generate(static_cast<std::size_t>(due - mux_->sent()), chunk);
    packets_ += chunk.size() / sim::ts::k_packet;
    damaged_ += mux_->damaged() - mux_damaged_;
    mux_damaged_ = mux_->damaged();
    sink.packets(chunk);
}

}  // namespace orv7::host
