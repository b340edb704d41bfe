// orv7 info: the frontend's identity, limits and capabilities as the DVB core reports them, and the
// chip id and library version the driver found.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "adapter/orv7_drv.h"
#include "host/dvbcore/dvb_names.h"
#include "tools/orv7/commands.h"

namespace orv7::tool {

CLI::App* add_info_command(CLI::App& app)
{
    return app.add_subcommand("info", "The frontend's identity, limits, capabilities, chip id and driver version");
}

// The Session opens the frontend with its default settings; everything up to the delivery systems
// is the dvb_frontend_info the DVB core filled in.
int run_info(const GlobalOptions& global)
{
    Session s(global);
    host::Frontend& fe = s.frontend();
    const dvb_frontend_info& i = fe.info();
    std::printf("name:              %s\n", i.name);
    std::printf("frequencies:       %u to %u kHz, step %u kHz, tolerance %u kHz\n", i.frequency_min, i.frequency_max,
                i.frequency_stepsize, i.frequency_tolerance);
    std::printf("symbol rates:      %u to %u Sym/s\n", i.symbol_rate_min, i.symbol_rate_max);
    std::printf("capabilities:      0x%08x\n", static_cast<unsigned>(i.caps));
    std::string systems;
    // Names come from the dvb_names table and are joined by single spaces.
    for (fe_delivery_system d : fe.delivery_systems())
        systems += (systems.empty() ? "" : " ") + host::dvb_name(host::k_dvb_delivery_systems, d);
    std::printf("delivery systems:  %s\n", systems.c_str());
    orv7_identity who{};
    // The call returns 0 or a negative errno; a failure throws, which main reports with status 1.
    if (const int rc = orv7_get_identity(fe.raw(), &who); rc != 0)
        throw std::runtime_error(std::string("the driver's identity: ") + std::strerror(-rc));
    const std::uint32_t id = who.demod_id, version = who.driver_version, date = who.driver_date;
    std::printf("chip id:           %u (%s)\n", id, id == 5 ? "QZ7000" : "not a QZ7000");
    // The version packs three fields as major << 16 | minor << 8 | patch: 0x010203 prints "0x10203
    // (1.2.3)".
    std::printf("driver version:    0x%x (%u.%u.%u)\n", version, version >> 16, (version >> 8) & 0xff, version & 0xff);
    std::printf("driver date:       0x%08x\n", date);
    return 0;
}

}  // namespace orv7::tool
