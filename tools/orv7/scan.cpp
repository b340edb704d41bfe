// orv7 scan: a blind scan of the dish, quarter by quarter (satellite, polarisation, band), through the
// frontends' blind-scan control files (the adapter's own, or those `orv7 serve` mounts), with the results as a table,
// JSON, a dvbv5 channel file and a picture.
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "host/scan/path_control_file.h"
#include "kernel/clock.h"
#include "tools/orv7/cable_file.h"
#include "tools/orv7/commands.h"
#include "tools/orv7/options.h"
#include "tools/orv7/scan_run.h"
#include "tools/orv7/signals.h"
#include "tools/orv7/words.h"

namespace orv7::tool {

namespace {

constexpr unsigned k_max_devices = 4;

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::vector<unsigned> parse_satellites(const std::string& text, unsigned on_the_dish,
                                       host::SatSwitch sw = host::SatSwitch::dvb_tools)
{
    const unsigned positions = host::switch_positions(sw);
    if (lower(text) == "all") {
        std::vector<unsigned> all(std::clamp(on_the_dish, 1u, positions));
        for (unsigned i = 0; i < all.size(); ++i)
            all[i] = i;
        return all;
    }
    if (!text.empty() && text.size() <= 2 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        std::stoul(text) < positions)
        return {static_cast<unsigned>(std::stoul(text))};
    throw UsageError("--sat '" + text + "': give " +
                     (sw == host::SatSwitch::dvb_tools || sw == host::SatSwitch::committed
                          ? std::string("a DiSEqC switch input")
                          : "a position of " + switch_words(sw)) +
                     " 0 to " + std::to_string(positions - 1) + ", or all");
}

std::vector<host::Polarisation> parse_polarisations(const std::string& text)
{
    if (lower(text) == "both")
        return {host::Polarisation::horizontal, host::Polarisation::vertical};
    return {parse_polarisation(text)};
}

std::vector<host::Band> parse_bands(const std::string& text)
{
    const std::string b = lower(text);
    if (b == "both")
        return {host::Band::low, host::Band::high};
    if (b == "low")
        return {host::Band::low};
    if (b == "high")
        return {host::Band::high};
    throw UsageError("--band '" + text + "': give low, high or both");
}

// The symbol-rate window in Sym/s, and the whole MSym/s around it that the control files take.
void parse_symbol_rates(const ScanOptions& o, host::ScanPlanRequest& plan, ScanRunOptions& run)
{
    run.sr_min = parse_symbol_rate(o.sr_min);
    run.sr_max = parse_symbol_rate(o.sr_max);
    for (std::uint32_t sr : {run.sr_min, run.sr_max})
        if (sr < host::k_scan_sr_min_msps * 1000000 || sr > host::k_scan_sr_max_msps * 1000000)
            throw UsageError("symbol rate " + std::to_string(sr / 1000) + " kSym/s is outside 1000 to 45000 kSym/s");
    if (run.sr_min > run.sr_max)
        throw UsageError("--sr-min " + std::to_string(run.sr_min / 1000) + " kSym/s lies above --sr-max " +
                         std::to_string(run.sr_max / 1000) + " kSym/s");
    plan.sr_min_msps = run.sr_min / 1000000;
    plan.sr_max_msps = (run.sr_max + 999999) / 1000000;
}

std::string plan_text(const host::ScanPlanRequest& p)
{
    return "the " + p.lnb->name + " LNB's " + host::lnb_ranges(*p.lnb);
}

bool write_text_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

}  // namespace

namespace {

// What every scan takes from the options: the LNB, the RF window and the symbol rates.
host::ScanPlanRequest plan_request(const ScanOptions& o, ScanRunOptions& run)
{
    host::ScanPlanRequest plan;
    plan.lnb = &parse_lnb(o.lnb);
    if (!o.freq_min.empty())
        plan.rf_min_khz = parse_frequency_khz(o.freq_min);
    if (!o.freq_max.empty())
        plan.rf_max_khz = parse_frequency_khz(o.freq_max);
    if (plan.rf_min_khz && plan.rf_max_khz && *plan.rf_min_khz > *plan.rf_max_khz)
        throw UsageError("--freq-min lies above --freq-max");
    parse_symbol_rates(o, plan, run);
    return plan;
}

std::vector<host::ScanQuarter> quarters_of(const host::ScanPlanRequest& plan)
{
    std::vector<host::ScanQuarter> quarters = host::plan_scan(plan);
    if (quarters.empty())
        throw UsageError("nothing to scan: --freq-min/--freq-max leave nothing of " + plan_text(plan) +
                         " inside the IF range 950 to 2150 MHz");
    return quarters;
}

// Scans the quarters on the devices with progress on stderr, and shows and writes what was found.
int scan_and_report(const std::vector<ScanDevice>& devices, const std::vector<host::ScanQuarter>& quarters,
                    const ScanRunOptions& run, const ScanOptions& o, const std::string& lnb_name)
{
    const auto style = o.quiet                 ? ScanProgressView::Style::quiet
                       : isatty(STDERR_FILENO) ? ScanProgressView::Style::live
                                               : ScanProgressView::Style::lines;
    ScanProgressView view(style, stderr, devices.size(), run.clock);
    ScanReport report;
    {
        // A signal stops the scans that run, keeping what they found.
        const StopOnSignals stop;
        report = scan_quarters(devices, quarters, run, view, stop.requested());
    }
    view.close();

    if (o.json)
        std::printf("%s\n", scan_json(report).dump(2).c_str());
    else
        std::printf("%s", scan_table(report).c_str());
    std::fflush(stdout);

    int status = 0;
    for (const QuarterResult& q : report.quarters)
        if (!q.error.empty()) {
            std::fprintf(stderr, "orv7: scan: %s: %s\n", quarter_name(q.quarter).c_str(), q.error.c_str());
            status = 1;
        }
    if (report.stopped) {
        std::fprintf(stderr, "orv7: scan: stopped; the results are those found until then\n");
        status = 1;
    }
    if (!o.channel_file.empty())
        if (const std::string e = write_dvbv5_file(o.channel_file, report, lnb_name); !e.empty()) {
            std::fprintf(stderr, "orv7: scan: -o: %s\n", e.c_str());
            status = 1;
        }
    if (!o.svg_file.empty() && !write_text_file(o.svg_file, scan_svg(report))) {
        std::fprintf(stderr, "orv7: scan: --svg: cannot write '%s'\n", o.svg_file.c_str());
        status = 1;
    }
    return status;
}

// bs_ctrl, bs_info and bs_progress among a frontend's files.
host::ScanFiles scan_files_among(const std::vector<std::shared_ptr<host::ControlFile>>& files, const std::string& whose)
{
    host::ScanFiles scan;
    for (const auto& f : files) {
        if (f->name() == "bs_ctrl")
            scan.ctrl = f.get();
        else if (f->name() == "bs_info")
            scan.info = f.get();
        else if (f->name() == "bs_progress")
            scan.progress = f.get();
    }
    if (scan.ctrl == nullptr || scan.info == nullptr)
        throw std::runtime_error(whose + " has no bs_ctrl and bs_info");
    return scan;
}

// The serving process says what it put on the cable (its file "cable", if it has one): --pol and
// --band only say how to convert what is found, so one that contradicts it would give wrong RFs.
void check_against_cable(const ScanOptions& o)
{
    const std::filesystem::path path =
        std::filesystem::path(o.mount) / ("adapter" + std::to_string(o.adapter)) / "frontend0" / "cable";
    std::ifstream in(path);
    if (!in)
        return;
    // One short line: whatever else stands in the file is not read (it may be anything).
    char text[512] = {};
    in.read(text, sizeof text - 1);
    std::string line(text, static_cast<std::size_t>(in.gcount()));
    line = line.substr(0, line.find('\n'));
    CableFacts facts;
    try {
        facts = parse_cable_line(line);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path.string() + ": " + e.what());
    }
    const std::string said = " (" + path.string() + ": " + line + ")";
    if (facts.voltage == SEC_VOLTAGE_OFF)
        std::fprintf(stderr,
                     "orv7: scan: warning: the serving process powers no LNB%s: unless its scene fixes the "
                     "cable, the scan finds nothing\n",
                     said.c_str());
    if (facts.polarisation && *facts.polarisation != parse_polarisation(o.polarisation))
        throw UsageError("--pol " + o.polarisation + " contradicts what the serving process put on the cable" + said +
                         ": give --pol " + (*facts.polarisation == host::Polarisation::horizontal ? "H" : "V"));
    if (facts.band && parse_bands(o.band).front() != *facts.band)
        throw UsageError("--band " + o.band + " contradicts what the serving process put on the cable" + said +
                         ": give --band " + (*facts.band == host::Band::high ? "high" : "low"));
}

// Through the files `orv7 serve` mounts. The serving process owns the equipment and has put one quarter
// on the cable: the options only say which, so that IF converts back to RF.
int run_mounted_scan(const ScanOptions& o)
{
    const std::string why = "--mount scans the one quarter the serving process has put on the cable: ";
    if (lower(o.polarisation) == "both")
        throw UsageError(why + "give --pol H or V");
    if (lower(o.band) == "both")
        throw UsageError(why + "give --band low or high");
    if (lower(o.satellites) == "all")
        throw UsageError(why + "give --sat 0 to 3 (a label only)");
    if (o.devices != 1)
        throw UsageError("--mount scans through one frontend: --adapter N chooses it, not --devices");
    if (o.adapter < 0)
        throw UsageError("--adapter " + std::to_string(o.adapter) + ": give 0 or more");
    if (!o.sec.user_bands.empty() || !o.sec.user_band_freqs.empty())
        throw UsageError(why + "the serving process's frontends own their user bands; leave --user-band out");

    ScanRunOptions run;
    host::ScanPlanRequest plan = plan_request(o, run);
    plan.polarisations = {parse_polarisation(o.polarisation)};
    plan.bands = parse_bands(o.band);
    plan.satellites = parse_satellites(o.satellites, k_switch_inputs);
    const std::vector<host::ScanQuarter> quarters = quarters_of(plan);
    check_against_cable(o);

    const std::vector<std::shared_ptr<host::ControlFile>> files = host::mounted_frontend_files(o.mount, o.adapter);
    // The scan runs in the serving process's time; here the polls wait in real time.
    kernel::RealClock real_clock;
    run.clock = &real_clock;
    run.files_of_another_process = true;
    return scan_and_report({{nullptr, scan_files_among(files, "adapter " + std::to_string(o.adapter))}}, quarters, run,
                           o, plan.lnb->name);
}

}  // namespace

CLI::App* add_scan_command(CLI::App& app, ScanOptions& o)
{
    CLI::App* cmd = app.add_subcommand(
        "scan", "Blind-scan the dish: every satellite, polarisation and band asked for, results as a table, JSON, a "
                "dvbv5 channel file or a picture");
    cmd->add_option("--sat", o.satellites, "The satellite: the switch input (0 to 3; see --switch), or all")
        ->capture_default_str();
    add_sec_options(cmd, o.sec, true);
    cmd->add_option("--pol", o.polarisation, "H, V or both")->capture_default_str();
    cmd->add_option("--band", o.band, "low, high or both (the 22 kHz tone selects the high band)")
        ->capture_default_str();
    cmd->add_option("--lnb", o.lnb, "The LNB type, as the Linux DVB tools name it ('orv7 lnb --list')")
        ->capture_default_str();
    cmd->add_option("--freq-min", o.freq_min, "Lowest RF frequency to scan (MHz below 100000, else kHz)");
    cmd->add_option("--freq-max", o.freq_max, "Highest RF frequency to scan");
    cmd->add_option("--sr-min", o.sr_min, "Lowest symbol rate: kSym/s below 100000, else Sym/s")->capture_default_str();
    cmd->add_option("--sr-max", o.sr_max, "Highest symbol rate")->capture_default_str();
    cmd->add_option("--devices", o.devices, "Frontends scanning quarters in parallel, 1 to 4")->capture_default_str();
    cmd->add_flag("--json", o.json, "One JSON array of the transponders instead of the table");
    cmd->add_option("-o,--output", o.channel_file, "Write a dvbv5 channel file (dvbv5-zap reads it)");
    cmd->add_option("--svg", o.svg_file, "Draw the scanned bands and the transponders into an SVG file");
    cmd->add_flag("--quiet", o.quiet, "No progress on stderr");
    cmd->add_option("--mount", o.mount,
                    "Scan through the files 'orv7 serve --mount DIR' serves. The serving process owns the dish "
                    "equipment: one quarter per run, --pol and --band single values that only say how IF "
                    "converts to RF, --sat a label; C/N and signal cannot be measured (\"-\" in the table, "
                    "left out of JSON and the channel file)");
    cmd->add_option("--adapter", o.adapter, "With --mount: scan through DIR/adapterN/frontend0")->capture_default_str();
    return cmd;
}

int run_scan_with(const GlobalOptions& global, const ScanOptions& o, const ScanFilesOf& files_of)
{
    if (o.adapter != 0)
        throw UsageError("--adapter chooses a frontend under --mount DIR; without --mount, --devices N takes 0 to N-1");
    ScanRunOptions run;
    host::ScanPlanRequest plan = plan_request(o, run);
    plan.polarisations = parse_polarisations(o.polarisation);
    plan.bands = parse_bands(o.band);
    if (o.devices < 1 || o.devices > k_max_devices)
        throw UsageError("--devices " + std::to_string(o.devices) + ": give 1 to 4 frontends");

    const Equipment equipment = parse_equipment(o.sec);
    if (equipment.user_bands.size() > 1 && equipment.user_bands.size() != o.devices)
        throw UsageError("--user-band names " + std::to_string(equipment.user_bands.size()) +
                         " user bands for --devices " + std::to_string(o.devices) + ": give one per frontend");
    if (equipment.user_bands.size() == 1 && o.devices > 1)
        throw UsageError("--devices " + std::to_string(o.devices) +
                         ": each receiver on a single cable needs a user band of its own; give --user-band and "
                         "--user-band-freq one per frontend, comma-separated");
    plan.sw = equipment.sw;

    Session s(global, plan.lnb, {.count = static_cast<int>(o.devices), .open = true});
    plan.satellites = parse_satellites(o.satellites, s.switch_inputs(), equipment.sw);
    std::vector<host::ScanQuarter> quarters = quarters_of(plan);
    if (equipment.sw == host::SatSwitch::single_cable) {
        std::vector<host::Frontend*> frontends;
        for (int i = 0; i < s.board_count(); ++i)
            frontends.push_back(&s.board(i).frontend());
        const host::BankSelect select = single_cable_select(equipment, frontends);
        for (host::ScanQuarter& q : quarters)
            q.setting.select_bank = select;
    }

    // The files go before the boards are released.
    std::vector<std::shared_ptr<void>> files_owners;
    std::vector<ScanDevice> devices;
    for (int i = 0; i < s.board_count(); ++i) {
        BoundScanFiles bound = files_of(s.board(i), i);
        files_owners.push_back(std::move(bound.owner));
        devices.push_back({&s.board(i).frontend(), bound.files});
    }
    return scan_and_report(devices, quarters, run, o, plan.lnb->name);
}

BoundScanFiles adapter_scan_files(host::Board& board, int adapter)
{
    auto files = std::make_shared<std::vector<std::shared_ptr<host::ControlFile>>>(adapter_files(board, adapter));
    return BoundScanFiles{scan_files_among(*files, "adapter " + std::to_string(adapter)), files};
}

int run_scan(const GlobalOptions& global, const ScanOptions& options)
{
    if (!options.mount.empty())
        return run_mounted_scan(options);
    // In process, the adapter's own files in the process file system: the scan goes through their
    // handlers exactly as through the files a server shows.
    return run_scan_with(global, options, adapter_scan_files);
}

}  // namespace orv7::tool
