// orv7 info: the frontend's identity, limits and capabilities as the DVB core reports them, and the
// chip id and library version the driver found.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "adapter/orv7_drv.h"
#include "host/dvbcore/dvb_names.h"
#include "tools/orv7/commands.h"

namespace orv7::tool {

namespace {

// The kernel's fe_caps flags, named as the Linux DVB tools print them.
constexpr std::pair<unsigned, const char*> k_caps[] = {
    {FE_IS_STUPID, "IS_STUPID"},
    {FE_CAN_INVERSION_AUTO, "CAN_INVERSION_AUTO"},
    {FE_CAN_FEC_1_2, "CAN_FEC_1_2"},
    {FE_CAN_FEC_2_3, "CAN_FEC_2_3"},
    {FE_CAN_FEC_3_4, "CAN_FEC_3_4"},
    {FE_CAN_FEC_4_5, "CAN_FEC_4_5"},
    {FE_CAN_FEC_5_6, "CAN_FEC_5_6"},
    {FE_CAN_FEC_6_7, "CAN_FEC_6_7"},
    {FE_CAN_FEC_7_8, "CAN_FEC_7_8"},
    {FE_CAN_FEC_8_9, "CAN_FEC_8_9"},
    {FE_CAN_FEC_AUTO, "CAN_FEC_AUTO"},
    {FE_CAN_QPSK, "CAN_QPSK"},
    {FE_CAN_QAM_16, "CAN_QAM_16"},
    {FE_CAN_QAM_32, "CAN_QAM_32"},
    {FE_CAN_QAM_64, "CAN_QAM_64"},
    {FE_CAN_QAM_128, "CAN_QAM_128"},
    {FE_CAN_QAM_256, "CAN_QAM_256"},
    {FE_CAN_QAM_AUTO, "CAN_QAM_AUTO"},
    {FE_CAN_TRANSMISSION_MODE_AUTO, "CAN_TRANSMISSION_MODE_AUTO"},
    {FE_CAN_BANDWIDTH_AUTO, "CAN_BANDWIDTH_AUTO"},
    {FE_CAN_GUARD_INTERVAL_AUTO, "CAN_GUARD_INTERVAL_AUTO"},
    {FE_CAN_HIERARCHY_AUTO, "CAN_HIERARCHY_AUTO"},
    {FE_CAN_8VSB, "CAN_8VSB"},
    {FE_CAN_16VSB, "CAN_16VSB"},
    {FE_HAS_EXTENDED_CAPS, "HAS_EXTENDED_CAPS"},
    {FE_CAN_MULTISTREAM, "CAN_MULTISTREAM"},
    {FE_CAN_TURBO_FEC, "CAN_TURBO_FEC"},
    {FE_CAN_2G_MODULATION, "CAN_2G_MODULATION"},
    {FE_NEEDS_BENDING, "NEEDS_BENDING"},
    {FE_CAN_RECOVER, "CAN_RECOVER"},
    {FE_CAN_MUTE_TS, "CAN_MUTE_TS"},
};

}  // namespace

CLI::App* add_info_command(CLI::App& app)
{
    return app.add_subcommand("info", "The frontend's identity, limits, capabilities, chip id and driver version");
}

int run_info(const GlobalOptions& global)
{
    Session s(global);
    host::Frontend& fe = s.frontend();
    const dvb_frontend_info& i = fe.info();
    std::printf("name:              %s\n", i.name);
    std::printf("frequencies:       %u to %u kHz, step %u kHz, tolerance %u kHz\n", i.frequency_min, i.frequency_max,
                i.frequency_stepsize, i.frequency_tolerance);
    std::printf("symbol rates:      %u to %u Sym/s\n", i.symbol_rate_min, i.symbol_rate_max);
    // As dvb-fe-tool names them: the capability flags in alphabetical order, the delivery system in use
    // in brackets.
    std::vector<std::string> caps;
    for (const auto& [flag, name] : k_caps)
        if ((static_cast<unsigned>(i.caps) & flag) != 0)
            caps.push_back(name);
    std::sort(caps.begin(), caps.end());
    std::string caps_text;
    for (const std::string& c : caps)
        caps_text += c + " ";
    std::printf("capabilities:      %s(0x%08x)\n", caps_text.c_str(), static_cast<unsigned>(i.caps));
    std::vector<dtv_property> current = {host::property(DTV_DELIVERY_SYSTEM)};
    const bool known = fe.get_properties(current) == 0;
    std::string systems;
    for (fe_delivery_system d : fe.delivery_systems()) {
        const std::string name = host::dvb_name(host::k_dvb_delivery_systems, d);
        systems += (systems.empty() ? "" : " ") + (known && current[0].u.data == d ? "[" + name + "]" : name);
    }
    std::printf("delivery systems:  %s\n", systems.c_str());
    orv7_identity who{};
    if (const int rc = orv7_get_identity(fe.raw(), &who); rc != 0)
        throw std::runtime_error(std::string("the driver's identity: ") + std::strerror(-rc));
    const std::uint32_t id = who.demod_id, version = who.driver_version, date = who.driver_date;
    std::printf("chip id:           %u (%s)\n", id, id == 5 ? "QZ7000" : "not a QZ7000");
    std::printf("driver version:    0x%x (%u.%u.%u)\n", version, version >> 16, (version >> 8) & 0xff, version & 0xff);
    std::printf("driver date:       0x%08x\n", date);
    return 0;
}

}  // namespace orv7::tool
