// orv7 serve: the frontends' control files as real files, for any program (a shell's echo and cat).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "host/fuse/fuse_server.h"
#include "host/scan/proc_control_file.h"
#include "host/scan/sec_sequence.h"
#include "kernel/proc_fs.h"
#include "tools/orv7/cable_file.h"
#include "tools/orv7/commands.h"
#include "tools/orv7/options.h"
#include "tools/orv7/signals.h"
#include "tools/orv7/words.h"

namespace orv7::tool {

namespace {

const char* ending(host::FuseServer::End end)
{
    switch (end) {
    case host::FuseServer::End::requested:  // the only stop descriptor it is given is the signals'
        return "stopped by a signal";
    case host::FuseServer::End::unmounted:
        return "unmounted";
    default:
        return "stopped";
    }
}

// The dish equipment the options ask for, set once on every frontend; none without --pol and --band.
struct DishSetting {
    std::optional<host::SatelliteSetting> setting;
    CableFacts facts;
};

DishSetting dish_setting(const ServeOptions& o)
{
    DishSetting d;
    const bool any = o.satellite || !o.polarisation.empty() || !o.band.empty();
    if (!any)
        return d;
    if (o.polarisation.empty() || o.band.empty())
        throw UsageError("the dish equipment needs the polarisation and the band: give --pol H|V and --band low|high "
                         "(and --sat N, 0 by default)");
    const host::LnbType& lnb = parse_lnb(o.lnb);
    const Equipment equipment = parse_equipment(o.sec);
    const unsigned satellite = o.satellite.value_or(0);
    check_position(equipment, satellite);
    const host::Polarisation polarisation = parse_polarisation(o.polarisation);
    host::Band band = host::Band::low;
    if (o.band == "high" || o.band == "HIGH")
        band = host::Band::high;
    else if (o.band != "low" && o.band != "LOW")
        throw UsageError("--band '" + o.band + "': give low or high");
    if (band == host::Band::high && lnb.bands.size() < 2)
        throw UsageError("--band high: the " + lnb.name + " LNB has one band (" + host::lnb_ranges(lnb) + ")");

    host::SatelliteSetting setting;
    setting.voltage = host::voltage_for(polarisation);
    setting.tone = lnb.bands.size() > 1 ? host::tone_for(band) : SEC_TONE_OFF;
    setting.sw = equipment.sw;
    setting.position = satellite;
    d.setting = setting;
    d.facts = {satellite, polarisation, band, lnb.name, o.sec.sat_switch, setting.voltage, setting.tone};
    return d;
}

// Whether the scene fixes what is on the cable, so that the LNB needs no supply from the chip.
bool cable_fixed_by_scene(const Session& session)
{
    const sim::Sky* sky = session.sky();
    return sky != nullptr && (sky->direct_if || sky->cable_control == sim::CableControl::stated);
}

// Opens each frontend for the equipment calls, as a DVB program would, and closes it again: the
// supply, tone and switch stay as set, and a closed frontend's thread leaves virtual time still.
int set_equipment(Session& session, const host::SatelliteSetting& setting)
{
    for (int i = 0; i < session.board_count(); ++i) {
        host::Frontend& fe = session.board(i).frontend();
        int r = fe.open();
        if (r == 0) {
            r = host::apply_satellite_setting(fe, setting);
            fe.close();
        }
        if (r != 0) {
            std::fprintf(stderr, "orv7: serve: adapter %d: setting the dish equipment failed: %s\n", i,
                         error_text(r).c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

CLI::App* add_serve_command(CLI::App& app, ServeOptions& o)
{
    CLI::App* cmd = app.add_subcommand(
        "serve", "Serve the frontends' blind-scan control files as real files until Ctrl-C, SIGTERM or an unmount");
    cmd->add_option("--mount", o.mount,
                    "The directory to serve them in (made when missing): DIR/adapterN/frontend0/bs_ctrl, bs_info, "
                    "bs_progress")
        ->required();
    cmd->add_option("--devices", o.devices, "Simulated frontends to attach, 1 to 8")
        ->check(CLI::Range(1, 8))
        ->capture_default_str();
    cmd->add_option("--sat", o.satellite,
                    "Set the dish equipment once at start, as tune and scan do: the satellite, the switch input (0 by "
                    "default; see --switch)");
    cmd->add_option("--pol", o.polarisation, "... the polarisation, H or V (13 or 18 V)");
    cmd->add_option("--band", o.band, "... the band, low or high (the 22 kHz tone)");
    cmd->add_option("--lnb", o.lnb,
                    "... the LNB type ('orv7 lnb --list'); default: the type that covers the simulated dish's LNB");
    add_sec_options(cmd, o.sec, false);
    return cmd;
}

int run_serve(const GlobalOptions& global, const ServeOptions& given, const FrontendFiles& frontend_files)
{
    ServeOptions options = given;
    if (options.lnb.empty())
        options.lnb = lnb_of_the_dish(global);
    if (options.devices < 1)
        throw UsageError("--devices " + std::to_string(options.devices) + ": give 1 or more");
    const DishSetting dish = dish_setting(options);
    const std::filesystem::path mount = options.mount;
    std::error_code error;
    std::filesystem::create_directories(mount, error);  // the stale mount of a killed server: cleared below
    if (error && error != std::errc::not_connected)
        throw UsageError("--mount: cannot make the directory '" + options.mount + "': " + error.message());

    // Declared in this order so that the files are served no longer, and gone, before the boards are
    // released (which stops their scans); a signal asks for that clean end until the boards are gone,
    // and a second one ends the process at once.
    StopOnSignals stop;
    Session session(global, nullptr, {.count = options.devices, .open = false});
    if (dish.setting) {
        if (set_equipment(session, *dish.setting) != 0)
            return 1;
    } else if (!cable_fixed_by_scene(session)) {
        std::fprintf(stderr, "orv7: serve: warning: no dish equipment given, so the LNB stays unpowered and nothing "
                             "is on the cable: a scan finds nothing. Give --pol H|V --band low|high [--sat N], or a "
                             "scene that fixes the cable\n");
    }
    const std::string cable = cable_line(dish.facts);
    std::vector<host::ServedFile> files;
    for (int i = 0; i < session.board_count(); ++i) {
        const std::string dir = "adapter" + std::to_string(i) + "/frontend0";
        for (auto& file : frontend_files(session.board(i), i))
            files.push_back({dir, std::move(file)});
        files.push_back({dir, text_file("cable", cable)});
    }
    std::optional<host::FuseServer> server;
    try {
        server.emplace(mount, files, host::FuseServerOptions{.stop_fd = stop.fd()});
    } catch (const host::FuseError& e) {
        std::fprintf(stderr, "orv7: %s\n", e.what());
        return 1;
    }
    std::printf("Serving %d frontend%s in %s: adapterN/frontend0/bs_ctrl, bs_info, bs_progress, cable (%s).\n"
                "On the cable: %s"
                "Ctrl-C, SIGTERM or 'fusermount3 -u %s' ends.\n",
                options.devices, options.devices == 1 ? "" : "s", options.mount.c_str(),
                global.real_time ? "real time" : "virtual time: a scan takes only the time to compute it",
                cable.c_str(), options.mount.c_str());
    std::fflush(stdout);
    const host::FuseServer::End end = server->wait();
    server->close();
    std::printf("orv7 serve: %s; releasing the frontends.\n", ending(end));
    return 0;
}

}  // namespace orv7::tool
