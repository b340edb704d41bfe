// One block of the chip model on its own, driven as the device drives it: its rows in a register file
// (a write stored, then its hook; a read merges the hook's chip bits with what is stored), and the device
// events it raises recorded in order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/block.h"
#include "sim/register_file.h"

namespace orv7::test {

class RecordedEvents final : public sim::DeviceEvents {
public:
    // "mode", "tuner", "tuner+restart", "reset", "signal", "lock", "equipment", in the order raised.
    std::vector<std::string> raised;
    std::optional<sim::Lock> lock;  // the last lock_changed

    void mode_changed() override { raised.emplace_back("mode"); }
    void tuner_changed(bool restart) override { raised.emplace_back(restart ? "tuner+restart" : "tuner"); }
    void data_path_reset() override { raised.emplace_back("reset"); }
    void signal_changed() override { raised.emplace_back("signal"); }
    void lock_changed(const sim::Lock& l) override
    {
        raised.emplace_back("lock");
        lock = l;
    }
    void equipment_changed() override { raised.emplace_back("equipment"); }

    std::vector<std::string> take() { return std::exchange(raised, {}); }
};

inline sim::RegisterFile file_of(std::span<const sim::RegDesc> rows)
{
    sim::RegisterFile file;
    file.add(rows);
    return file;
}

// Accesses to `block`'s rows in `file`, which the block was given.
class BlockRig {
public:
    BlockRig(sim::Block& block, sim::RegisterFile& file, std::span<const sim::RegDesc> rows)
        : file_(file), block_(block), rows_(rows)
    {
    }

    void write(std::uint8_t reg, std::uint8_t value, kernel::TimePoint now = {})
    {
        const sim::RegDesc& d = row(reg);
        const std::uint8_t old_value = file_.stored(reg);
        file_.store(reg, static_cast<std::uint8_t>(value & d.kept));
        if (d.on_write != nullptr)
            (block_.*(d.on_write))(d, old_value, value, now);
        if (d.self_clear != 0)
            file_.store(reg, static_cast<std::uint8_t>(file_.stored(reg) & ~d.self_clear));
    }

    std::uint8_t read(std::uint8_t reg, kernel::TimePoint now = {})
    {
        const sim::RegDesc& d = row(reg);
        std::uint8_t value = file_.stored(reg);
        if (d.on_read != nullptr)
            value = static_cast<std::uint8_t>((value & ~d.chip_bits) | ((block_.*(d.on_read))(d, now) & d.chip_bits));
        return value;
    }

    const sim::RegDesc& row(std::uint8_t reg) const
    {
        for (const sim::RegDesc& d : rows_)
            if (d.reg == reg)
                return d;
        throw std::out_of_range("the block has no row for register " + std::to_string(reg));
    }

private:
    sim::RegisterFile& file_;
    sim::Block& block_;
    std::span<const sim::RegDesc> rows_;
};

}  // namespace orv7::test
