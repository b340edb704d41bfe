/*
 * Indexes each descriptor row by its register and starts both bank copies at the row's reset
 * value.
 */
#include "sim/register_file.h"

namespace orv7::sim {

void RegisterFile::add(std::span<const RegDesc> rows)
{
    for (const RegDesc& d : rows) {
        if (index_[d.reg] != nullptr)
            continue;
        // Points into the caller's table, which must outlive this file.
        index_[d.reg] = &d;
        values_[d.reg] = d.reset;
        values_[d.reg + 256u] = d.reset;
    }
}

}  // namespace orv7::sim
