// orv7 detect: is a QZ7000 on this bus? Only what the identification needs: the demodulator's
// identification registers and its board strap, then one read of the tuner through the gate at the
// address the strap gives. Nothing is written but the gate, so the chip is left as it was found: no
// reset, no microcode, no attach.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <optional>

#include "chip/registers.h"
#include "tools/orv7/commands.h"

namespace orv7::tool {

namespace {

namespace dmd = chip::dmd;

constexpr std::uint16_t k_demod_addr = 0x69;
constexpr std::uint16_t k_tuner_addr = 0x21;
constexpr std::uint16_t k_tuner_strap_addr = 0x20;
// The tuner has no identification register: it is found by acknowledging a read of a register the
// driver reads back (the clock generator's configuration).
constexpr std::uint8_t k_tuner_probe_reg = chip::tn::k_clockgen_cfg;

struct Read {
    std::uint8_t value = 0;
    int result = 0;  // of the transfer: 2, or a negative errno
    bool ok() const { return result == 2; }
};

// A register read as the driver makes it: the register number, then a read with repeated start.
Read read_reg(struct i2c_adapter* bus, std::uint16_t addr, std::uint8_t reg)
{
    std::uint8_t out = reg;
    Read r;
    struct i2c_msg msgs[2] = {{addr, 0, 1, &out}, {addr, I2C_M_RD, 1, &r.value}};
    r.result = i2c_transfer(bus, msgs, 2);
    return r;
}

std::string failure(int result)
{
    if (result < 0)
        return std::strerror(-result);
    return "short transfer (" + std::to_string(result) + " message" + (result == 1 ? "" : "s") + " carried out)";
}

}  // namespace

CLI::App* add_detect_command(CLI::App& app)
{
    return app.add_subcommand(
        "detect", "Look for the QZ7000 on the bus: the demodulator at 0x69 and its identification, and the tuner "
                  "behind the demodulator's gate; nothing is reset or downloaded");
}

int run_detect(const GlobalOptions& global)
{
    Session s(global, nullptr, {.count = 1, .open = false, .attach = false});
    struct i2c_adapter* bus = s.board().bus();
    const std::string where = global.bus.empty() ? "the simulated bus" : global.bus;

    const Read r0 = read_reg(bus, k_demod_addr, dmd::k_core);
    if (!r0.ok()) {
        std::printf("no demodulator at 0x%02x on %s: %s\n", k_demod_addr, where.c_str(), failure(r0.result).c_str());
        std::fprintf(stderr,
                     "orv7: detect: nothing answers at 0x69: check that the board is powered and that this is its "
                     "bus ('i2cdetect -l' lists the buses, 'i2cdetect -y N' shows who answers)\n");
        return 1;
    }
    const Read r1 = read_reg(bus, k_demod_addr, dmd::k_id_1);
    const Read r2 = read_reg(bus, k_demod_addr, dmd::k_id_2);
    const Read rb2 = read_reg(bus, k_demod_addr, dmd::k_mcu);
    const Read strap = read_reg(bus, k_demod_addr, dmd::k_io);
    for (const Read* r : {&r1, &r2, &rb2, &strap})
        if (!r->ok()) {
            std::printf("demodulator at 0x%02x on %s: answered, then failed a read: %s\n", k_demod_addr, where.c_str(),
                        failure(r->result).c_str());
            std::fprintf(stderr, "orv7: detect: the bus is unreliable: check the wiring and the bus clock\n");
            return 1;
        }
    const bool qz7000 = dmd::is_qz7000_id(r0.value, r1.value, r2.value, rb2.value);
    std::printf("demodulator at 0x%02x on %s: %s (reg 0x00 = 0x%02x, 0x01 = 0x%02x, 0x02 = 0x%02x, 0xb2 = 0x%02x)\n",
                k_demod_addr, where.c_str(), qz7000 ? "QZ7000" : "not a QZ7000", r0.value, r1.value, r2.value,
                rb2.value);

    if (!qz7000) {
        // The gate write is the QZ7000's: another chip is left alone.
        std::fprintf(stderr,
                     "orv7: detect: the chip at 0x69 does not identify as a QZ7000: another chip answers at its "
                     "address, or it is in a state the identification does not expect; its tuner was not probed\n");
        return 1;
    }

    const bool strapped = (strap.value & dmd::k_io_tuner_strap) != 0;
    const std::uint16_t tuner = strapped ? k_tuner_strap_addr : k_tuner_addr;
    std::uint8_t gate[2] = {dmd::k_tuner_gate, dmd::k_tuner_gate_open};
    struct i2c_msg open_gate = {k_demod_addr, 0, 2, gate};
    const int gated = i2c_transfer(bus, &open_gate, 1);
    std::string why;
    Read t;
    if (gated != 1)
        why = "the gate write failed: " + failure(gated);
    else if (t = read_reg(bus, tuner, k_tuner_probe_reg); !t.ok())
        why = failure(t.result);
    std::printf("tuner at 0x%02x behind the gate (board strap reg 0x29 bit 7 %s): ", tuner, strapped ? "set" : "clear");
    if (!why.empty()) {
        std::printf("no answer: %s\n", why.c_str());
        std::fprintf(stderr, "orv7: detect: the QZ7000's tuner did not answer through the gate\n");
        return 1;
    }
    std::printf("answers (reg 0x%02x = 0x%02x)\n", k_tuner_probe_reg, t.value);
    return 0;
}

}  // namespace orv7::tool
