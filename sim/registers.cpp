/*
 * Builds a register file over one table, indexing every row, then resets it.
 */
#include "sim/registers.h"

namespace orv7::sim {

RegisterFile::RegisterFile(std::span<const RegDesc> table) : table_(table)
{
    for (const RegDesc& d : table_)
        index_[d.reg] = &d;
    reset();
}

void RegisterFile::reset()
{
    // Registers in no row read 0; rows then set both bank copies.
    values_.fill(0);
    for (const RegDesc& d : table_) {
        values_[d.reg] = d.reset;
        values_[d.reg + 256u] = d.reset;
    }
}

}  // namespace orv7::sim
