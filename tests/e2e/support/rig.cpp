/*
 * Builds a rig's bus stack in member-declaration order. The stack runs from chip to simulated bus,
 * then to the fault injector over the bus adapter, then to the trace tap over the injector's
 * adapter. The library's state uses the tap's adapter, so every register access is traced and can
 * be faulted. The free helpers pace an acquisition as the DVB core does. They map sim enumerations
 * onto the library's, scale the SNR reading, and build transponders and direct-IF skies.
 */
#include "tests/e2e/support/rig.h"

namespace orv7::test {

// Members start in declaration order, so clock_ comes first. With Clock::own, the virtual clock is
// installed before the chip and bus exist, and each layer finds the one below it already built.
Rig::Rig(const std::function<void(std::shared_ptr<sim::Qz7000>)>& made, std::shared_ptr<const sim::Sky> sky,
         sim::Qz7000Config config, Clock clock)
    : clock_(clock == Clock::own ? std::make_optional<kernel::ScopedClock>(std::make_shared<kernel::VirtualClock>())
                                 : std::nullopt),
      chip_(std::make_shared<sim::Qz7000>(std::move(sky), config)), bus_(chip_), faults_(bus_.adapter()),
      tap_(faults_.adapter(), trace_.sink())
{
    // The fixture gets the chip before the library touches it, so its log is checked even if a
    // later step fails.
    made(chip_);
    state_.i2c = tap_.adapter();
    // The defaults are written after i2c, and init then overrides two of them.
    vx_fe_dmd_qz7k_config_default(&state_.handle);
}

void Rig::init()
{
    state_.handle.ts_out_mode = VX_FE_TS_SERIAL;
    state_.handle.fd_bit6_clear = 1;
    vx_fe_dmd_qz7k_init(&state_.handle);
}

Acquisition acquire(vx_fe_qz7k_handle* h, std::uint32_t freq_mhz, std::uint32_t sym_rate_ksps, std::uint32_t delivery,
                    int max_polls)
{
    // The start is taken before connect, so ms includes the connect's own bus time.
    const kernel::TimePoint start = kernel::clock().now();
    Acquisition a;
    // If connect fails, there are no polls: polls stays 0, the verdict stays SEARCHING, and ms
    // covers only the connect.
    if (vx_fe_dmd_qz7k_connect(h, freq_mhz, sym_rate_ksps, delivery) == 0) {
        msleep(25);
        while (true) {
            vx_fe_dmd_qz7k_get_lock_state(h, &a.verdict);
            ++a.polls;
            // No sleep follows the last poll. With max_polls 100 and no lock, the sleeps add up to
            // 25 + 99 × 13 = 1312 ms, plus the time spent polling.
            if (a.verdict == VX_FE_LOCKED || a.polls >= max_polls)
                break;
            msleep(13);
        }
    }
    a.ms = std::chrono::duration<double, std::milli>(kernel::clock().now() - start).count();
    return a;
}

std::uint32_t mode_of(sim::DeliverySystem system)
{
    // Any system other than dvbs2 maps to DVB-S.
    return system == sim::DeliverySystem::dvbs2 ? VX_FE_MODE_DVBS2 : VX_FE_MODE_DVBS;
}

vx_fe_qz7k_channel_info channel_info_of(const sim::Transponder& tp)
{
    // The sky's catalogues and the library's enumerations list code rates (1/4 first), modulations
    // (QPSK first) and roll-offs (0.35 first) in the same order.
    vx_fe_qz7k_channel_info ci{};
    ci.mode = mode_of(tp.system);
    // The enumeration index is added as an offset, so the sky's second modulation becomes
    // VX_FE_MOD_QPSK + 1.
    ci.modulation = VX_FE_MOD_QPSK + static_cast<std::uint32_t>(tp.modulation);
    ci.rolloff = VX_FE_ROLLOFF_35 + static_cast<std::uint32_t>(tp.rolloff);
    ci.code_rate = VX_FE_CR_1_4 + static_cast<std::uint32_t>(tp.code_rate);
    ci.pilot = tp.pilots ? VX_FE_PILOT_ON : VX_FE_PILOT_OFF;
    ci.spectrum = tp.inverted ? VX_FE_SPECTRUM_INVERTED : VX_FE_SPECTRUM_NORMAL;
    return ci;
}

double snr_db(vx_fe_qz7k_handle* h)
{
    std::uint32_t snr = 0;
    vx_fe_dmd_qz7k_get_snr(h, &snr);
    // The reading is in thousandths of a dB, so 12345 gives 12.345 dB. snr starts at 0, so a call
    // that does not write it reads as 0 dB.
    return snr / 1000.0;
}

sim::Transponder transponder(std::uint32_t frequency_khz, sim::DeliverySystem system, std::uint32_t symbol_rate,
                             sim::Modulation modulation, sim::CodeRate rate, double cn_db, double level_dbm,
                             bool pilots, sim::Rolloff rolloff, bool inverted)
{
    // Fields follow sim::Transponder's aggregate order: an empty label and vertical polarisation,
    // then the arguments.
    return {"",       frequency_khz, sim::Polarisation::vertical,
            system,   symbol_rate,   modulation,
            rate,     rolloff,       pilots,
            inverted, cn_db,         level_dbm};
}

std::shared_ptr<sim::Sky> direct_if_sky(std::vector<sim::Transponder> transponders, std::uint64_t seed)
{
    auto sky = std::make_shared<sim::Sky>();
    sky->seed = seed;
    sky->direct_if = true;
    sky->noise_dbm_hz = -150.0;
    sky->if_transponders = std::move(transponders);
    return sky;
}

}  // namespace orv7::test
