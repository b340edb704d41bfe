// orv7 scan: a blind scan of the dish, quarter by quarter (satellite, polarisation, band), through the
// frontends' blind-scan control files (the adapter's own, or those `orv7 serve` mounts), with the results as a table,
// JSON, a dvbv5 channel file and a picture.
#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "host/scan/path_control_file.h"
#include "kernel/clock.h"
#include "tools/orv7/cable_file.h"
#include "tools/orv7/commands.h"
#include "tools/orv7/options.h"
#include "tools/orv7/output.h"
#include "tools/orv7/scan_run.h"
#include "tools/orv7/signals.h"
#include "tools/orv7/words.h"

namespace orv7::tool {

namespace {

// The upper bound on --devices that run_scan_with checks; its usage message spells the range out
// as 1 to 4.
constexpr unsigned k_max_devices = 4;

// Lowers a copy byte by byte. Each char goes through unsigned char so std::tolower never sees a
// negative value. It is used to compare "all", "both", "low" and "high" without regard to case.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// "all" gives inputs 0 to n-1, where n is on_the_dish clamped into 1..positions. With 4 positions,
// 0 on the dish gives {0} and 6 gives {0,1,2,3}. Anything else must be a single input below
// positions. The mounted scan calls this with the default switch.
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
    // Only one or two decimal digits get here, so std::stoul can neither throw nor overflow. An
    // empty string, a sign or spaces fail. "07" is taken as 7, and "4" with 4 positions is
    // rejected.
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

// "both" yields horizontal before vertical, which fixes the order of the quarters. Any other text
// is left to parse_polarisation.
std::vector<host::Polarisation> parse_polarisations(const std::string& text)
{
    if (lower(text) == "both")
        return {host::Polarisation::horizontal, host::Polarisation::vertical};
    return {parse_polarisation(text)};
}

// "both" yields the low band before the high one. check_against_cable compares the cable against
// the first entry, which is only safe because the mounted scan rejects "both" first.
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
    // Both rates are parsed to Sym/s and checked against the host's scan limits. A lower limit
    // above the upper one is an error.
    run.sr_min = parse_symbol_rate(o.sr_min);
    run.sr_max = parse_symbol_rate(o.sr_max);
    for (std::uint32_t sr : {run.sr_min, run.sr_max})
        if (sr < host::k_scan_sr_min_msps * 1000000 || sr > host::k_scan_sr_max_msps * 1000000)
            throw UsageError("symbol rate " + std::to_string(sr / 1000) + " kSym/s is outside 1000 to 45000 kSym/s");
    if (run.sr_min > run.sr_max)
        throw UsageError("--sr-min " + std::to_string(run.sr_min / 1000) + " kSym/s lies above --sr-max " +
                         std::to_string(run.sr_max / 1000) + " kSym/s");
    // A lower limit under the floor is only a warning, not an error: the scan still runs with the
    // window as given.
    if (run.sr_min < k_scan_sr_floor_ksps * 1000)
        std::fprintf(stderr,
                     "orv7: scan: warning: --sr-min %u kSym/s: the scan finds no carrier below about %u kSym/s (the "
                     "chip's rate estimate goes no lower)\n",
                     run.sr_min / 1000, k_scan_sr_floor_ksps);
    // The control files take whole MSym/s. The minimum is rounded down and the maximum up, so the
    // window given always fits inside. For example, 2,500,000 to 27,500,000 Sym/s becomes 2 to 28
    // MSym/s. The exact rates stay in run.
    plan.sr_min_msps = run.sr_min / 1000000;
    plan.sr_max_msps = (run.sr_max + 999999) / 1000000;
    // The edge margin follows the highest symbol rate asked for.
    plan.margin_khz = host::edge_margin_khz(run.sr_max);
}

// Builds the phrase the usage errors quote, such as "the X LNB's" followed by its ranges.
std::string plan_text(const host::ScanPlanRequest& p)
{
    return "the " + p.lnb->name + " LNB's " + host::lnb_ranges(*p.lnb);
}

// Writes one output of the scan unless that would replace a file with less than a whole result: a scan
// that was stopped, that could not scan a quarter or that found nothing keeps the file that is there.
// Returns false when it could not be written.
bool write_scan_output(const char* option, const std::string& path, const ScanReport& report,
                       const std::function<std::string(std::string*)>& render)
{
    // A scan counts as whole when it was not stopped and every quarter came back without an error.
    // An empty list of quarters counts as whole.
    const bool whole = !report.stopped && std::all_of(report.quarters.begin(), report.quarters.end(),
                                                      [](const QuarterResult& q) { return q.error.empty(); });
    std::error_code ec;
    // The std::error_code overloads make a missing or unreadable path count as "no file to keep"
    // instead of throwing. A missing or empty file is therefore replaced even by a partial result.
    // Keeping a file returns true, because it is not a write failure.
    if ((!whole || report.found.empty()) && std::filesystem::is_regular_file(path, ec) &&
        std::filesystem::file_size(path, ec) > 0) {
        std::fprintf(stderr, "orv7: scan: %s: kept '%s' as it was: %s\n", option, path.c_str(),
                     !whole ? "the scan did not run to its end" : "the scan found no transponder");
        return true;
    }
    std::string text;
    // The renderer fills text or returns why it could not. The file is written only when rendering
    // succeeded, so a failed render never touches the path.
    std::string e = render(&text);
    if (e.empty())
        e = write_output_file(path, text);
    if (!e.empty()) {
        std::fprintf(stderr, "orv7: scan: %s: %s\n", option, e.c_str());
        return false;
    }
    return true;
}

}  // namespace

namespace {

// What every scan takes from the options: the LNB, the RF window and the symbol rates.
host::ScanPlanRequest plan_request(const ScanOptions& o, ScanRunOptions& run)
{
    // The RF limits stay unset when not given, leaving the full LNB range to plan_scan.
    host::ScanPlanRequest plan;
    plan.lnb = &parse_lnb(o.lnb);
    if (!o.freq_min.empty())
        plan.rf_min_khz = parse_frequency_khz(o.freq_min);
    if (!o.freq_max.empty())
        plan.rf_max_khz = parse_frequency_khz(o.freq_max);
    if (plan.rf_min_khz && plan.rf_max_khz && *plan.rf_min_khz > *plan.rf_max_khz)
        throw UsageError("--freq-min lies above --freq-max");
    // What of the window the LNB type does not convert is not scanned: said, not silently left out.
    std::uint32_t lnb_min = UINT32_MAX, lnb_max = 0;
    // The span the LNB converts runs from its lowest band start to its highest band end.
    for (const host::LnbBand& b : plan.lnb->bands) {
        lnb_min = std::min(lnb_min, b.min_khz);
        lnb_max = std::max(lnb_max, b.max_khz);
    }
    // There is a warning only when the window overlaps the LNB's span and also sticks out of it. A
    // window wholly outside the span gets no warning here. Take an LNB spanning 10,700,000 to
    // 12,750,000 kHz and a window from 10,000,000 kHz: below is true and the message says "below
    // that".
    const bool below = plan.rf_min_khz && *plan.rf_min_khz < lnb_min;
    const bool above = plan.rf_max_khz && *plan.rf_max_khz > lnb_max;
    if ((below || above) && !(plan.rf_min_khz && *plan.rf_min_khz > lnb_max) &&
        !(plan.rf_max_khz && *plan.rf_max_khz < lnb_min))
        std::fprintf(stderr,
                     "orv7: scan: warning: the %s LNB converts %s: the window's part %s is not scanned (--lnb "
                     "names another type)\n",
                     plan.lnb->name.c_str(), host::lnb_ranges(*plan.lnb).c_str(),
                     below && above ? "below and above that"
                     : below        ? "below that"
                                    : "above that");
    // Symbol rates are filled in last. They write both the plan's MSym/s window and the run's
    // exact limits.
    parse_symbol_rates(o, plan, run);
    return plan;
}

std::vector<host::ScanQuarter> quarters_of(const host::ScanPlanRequest& plan)
{
    // A one-band LNB asked for the high band alone is refused with a hint. "both" on such an LNB
    // passes through to plan_scan.
    if (plan.lnb->bands.size() < 2 && plan.bands.size() == 1 && plan.bands.front() == host::Band::high)
        throw UsageError("--band high: the " + plan.lnb->name + " LNB has one band (" + host::lnb_ranges(*plan.lnb) +
                         "): give --band low");
    // An empty plan means the RF window keeps nothing inside the IF range. That is a usage error,
    // not an empty scan.
    std::vector<host::ScanQuarter> quarters = host::plan_scan(plan);
    if (quarters.empty())
        throw UsageError("nothing to scan: --freq-min/--freq-max leave nothing of " + plan_text(plan) +
                         " inside the IF range 950 to 2150 MHz");
    return quarters;
}

// Scans the quarters on the devices with progress on stderr, and shows and writes what was found.
int scan_and_report(const std::vector<ScanDevice>& devices, const std::vector<host::ScanQuarter>& quarters,
                    const ScanRunOptions& run, const ScanOptions& o, const std::string& lnb_name,
                    const std::vector<std::string>& satellite_names = {})
{
    // --quiet wins. Otherwise a terminal on stderr gets the live view, and a pipe or file gets
    // plain lines.
    const auto style = o.quiet                 ? ScanProgressView::Style::quiet
                       : isatty(STDERR_FILENO) ? ScanProgressView::Style::live
                                               : ScanProgressView::Style::lines;
    winsize ws{};
    // Uses 80 columns when stderr is not a terminal or the terminal reports zero columns.
    const unsigned width = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    ScanProgressView view(style, stderr, devices.size(), quarters.size(), run.clock, width);
    ScanReport report;
    {
        // A signal stops the scans that run, keeping what they found.
        const StopOnSignals stop;
        report = scan_quarters(devices, quarters, run, view, stop.requested());
    }
    // Satellite names are attached after the scan, for the totals, the table and the outputs.
    report.satellite_names = satellite_names;
    view.totals(report);
    view.close();

    print_stdout(o.json ? scan_json(report).dump(2) + "\n" : scan_table(report));

    // Results nobody can read: main says why.
    int status = flush_stdout() ? 0 : 1;
    // Each quarter that failed is named on stderr and makes the exit status 1. The other quarters'
    // results have already been shown.
    for (const QuarterResult& q : report.quarters)
        if (!q.error.empty()) {
            std::fprintf(stderr, "orv7: scan: %s: %s\n", quarter_name(q.quarter).c_str(), q.error.c_str());
            status = 1;
        }
    if (report.stopped) {
        std::fprintf(stderr, "orv7: scan: stopped; the results are those found until then\n");
        status = 1;
    }
    // The files are attempted even after errors or a stop. write_scan_output decides whether an
    // existing file is kept. The channel file names the LNB the plan used.
    if (!o.channel_file.empty() && !write_scan_output("-o", o.channel_file, report, [&](std::string* text) {
            return dvbv5_file_text(report, lnb_name, text);
        }))
        status = 1;
    // Drawing the SVG cannot fail, so its renderer always returns an empty error.
    if (!o.svg_file.empty() && !write_scan_output("--svg", o.svg_file, report, [&](std::string* text) {
            *text = scan_svg(report);
            return std::string();
        }))
        status = 1;
    return status;
}

// bs_ctrl, bs_info and bs_progress among a frontend's files.
host::ScanFiles scan_files_among(const std::vector<std::shared_ptr<host::ControlFile>>& files, const std::string& whose)
{
    // If a name appears twice, the last file with it wins. The ScanFiles holds raw pointers, so
    // the caller must keep `files` alive while they are used.
    host::ScanFiles scan;
    for (const auto& f : files) {
        if (f->name() == "bs_ctrl")
            scan.ctrl = f.get();
        else if (f->name() == "bs_info")
            scan.info = f.get();
        else if (f->name() == "bs_progress")
            scan.progress = f.get();
        else if (f->name() == "bs_quality")
            scan.quality = f.get();
    }
    // bs_progress and bs_quality may be absent. Without bs_ctrl or bs_info there is nothing to
    // scan through.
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
    // A serving process without a readable cable file leaves the options unchecked.
    if (!in)
        return;
    // One short line: whatever else stands in the file is not read (it may be anything).
    char text[512] = {};
    // At most 511 bytes are read and gcount gives how many. Only the first line is kept; with no
    // newline, find returns npos and the whole read is kept.
    in.read(text, sizeof text - 1);
    std::string line(text, static_cast<std::size_t>(in.gcount()));
    line = line.substr(0, line.find('\n'));
    CableFacts facts;
    // A malformed cable file is an error, prefixed with its path.
    try {
        facts = parse_cable_line(line);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path.string() + ": " + e.what());
    }
    const std::string said = " (" + path.string() + ": " + line + ")";
    // An unpowered LNB is only a warning, since the serving process's scene may still put signal
    // on the cable.
    if (facts.voltage == SEC_VOLTAGE_OFF)
        std::fprintf(stderr,
                     "orv7: scan: warning: the serving process powers no LNB%s: unless its scene fixes the "
                     "cable, the scan finds nothing\n",
                     said.c_str());
    // A polarisation that contradicts the cable would convert IF to the wrong RF. It is refused,
    // and the message names the value to give.
    if (facts.polarisation && *facts.polarisation != parse_polarisation(o.polarisation))
        throw UsageError("--pol " + o.polarisation + " contradicts what the serving process put on the cable" + said +
                         ": give --pol " + (*facts.polarisation == host::Polarisation::horizontal ? "H" : "V"));
    // The same check for the band, with the single value run_mounted_scan has already required.
    if (facts.band && parse_bands(o.band).front() != *facts.band)
        throw UsageError("--band " + o.band + " contradicts what the serving process put on the cable" + said +
                         ": give --band " + (*facts.band == host::Band::high ? "high" : "low"));
}

// The LNB type the serving process names in its file "cable", or UNIVERSAL.
std::string lnb_of_the_serving_process(const ScanOptions& o)
{
    // Unlike check_against_cable, this does not test the stream. A missing file reads nothing and
    // leaves an empty line.
    const std::filesystem::path path =
        std::filesystem::path(o.mount) / ("adapter" + std::to_string(o.adapter)) / "frontend0" / "cable";
    std::ifstream in(path);
    char text[512] = {};
    in.read(text, sizeof text - 1);
    std::string line(text, static_cast<std::size_t>(in.gcount()));
    line = line.substr(0, line.find('\n'));
    // UNIVERSAL is the answer whenever the line fails to parse, names no LNB, or names a type
    // find_lnb does not know.
    try {
        const CableFacts facts = parse_cable_line(line);
        if (!facts.lnb.empty() && host::find_lnb(facts.lnb) != nullptr)
            return facts.lnb;
    } catch (const std::runtime_error&) {
        // check_against_cable says what is wrong with the file
    }
    return "UNIVERSAL";
}

// Through the files `orv7 serve` mounts. The serving process owns the equipment and has put one quarter
// on the cable: the options only say which, so that IF converts back to RF.
int run_mounted_scan(const ScanOptions& o)
{
    // Every option that would ask the serving process for more than its one quarter is refused
    // before anything is read.
    const std::string why = "--mount scans the one quarter the serving process has put on the cable: ";
    if (lower(o.polarisation) == "both")
        throw UsageError(why + "give --pol H or V");
    if (lower(o.band) == "both")
        throw UsageError(why + "give --band low or high");
    if (lower(o.satellites) == "all")
        throw UsageError(why + "give --sat 0 to 3 (a label only)");
    // One frontend only: --adapter picks it, so any --devices value but 1 is refused.
    if (o.devices != 1)
        throw UsageError("--mount scans through one frontend: --adapter N chooses it, not --devices");
    if (o.adapter < 0)
        throw UsageError("--adapter " + std::to_string(o.adapter) + ": give 0 or more");
    if (!o.sec.user_bands.empty() || !o.sec.user_band_freqs.empty())
        throw UsageError(why + "the serving process's frontends own their user bands; leave --user-band out");

    ScanRunOptions run;
    // Only the copy gets the serving process's LNB. The original options go on unchanged to the
    // cable check and the report.
    ScanOptions with_lnb = o;
    if (with_lnb.lnb.empty())
        with_lnb.lnb = lnb_of_the_serving_process(o);
    host::ScanPlanRequest plan = plan_request(with_lnb, run);
    plan.polarisations = {parse_polarisation(o.polarisation)};
    plan.bands = parse_bands(o.band);
    // The satellite is only a label here, so it is parsed against the plain switch inputs.
    plan.satellites = parse_satellites(o.satellites, k_switch_inputs);
    // The plan is built and checked before the cable file is compared, so errors in the options
    // themselves come first.
    const std::vector<host::ScanQuarter> quarters = quarters_of(plan);
    check_against_cable(o);

    const std::vector<std::shared_ptr<host::ControlFile>> files = host::mounted_frontend_files(o.mount, o.adapter);
    // The scan runs in the serving process's time; here the polls wait in real time.
    kernel::RealClock real_clock;
    run.clock = &real_clock;
    run.files_of_another_process = true;
    // The one device has no frontend of its own: every step goes through the mounted files.
    return scan_and_report({{nullptr, scan_files_among(files, "adapter " + std::to_string(o.adapter))}}, quarters, run,
                           o, plan.lnb->name);
}

}  // namespace

// Registers the scan command. capture_default_str makes the help show each option's default.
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
    cmd->add_option("--lnb", o.lnb,
                    "The LNB type, as the Linux DVB tools name it ('orv7 lnb --list'); default: the type that "
                    "covers the simulated dish's LNB (EXTENDED for the default dish), UNIVERSAL on a real bus");
    cmd->add_option("--freq-min", o.freq_min, "Lowest RF frequency to scan (MHz below 100000, else kHz)");
    cmd->add_option("--freq-max", o.freq_max, "Highest RF frequency to scan");
    cmd->add_option("--sr-min", o.sr_min,
                    "Lowest symbol rate: kSym/s below 100000, else Sym/s; the scan finds no carrier below about " +
                        std::to_string(k_scan_sr_floor_ksps) + " kSym/s")
        ->capture_default_str();
    cmd->add_option("--sr-max", o.sr_max, "Highest symbol rate")->capture_default_str();
    cmd->add_option("--devices", o.devices, "Frontends scanning quarters in parallel, 1 to 4")->capture_default_str();
    cmd->add_flag("--json", o.json, "One JSON array of the transponders instead of the table");
    cmd->add_option("-o,--output", o.channel_file, "Write a dvbv5 channel file (dvbv5-zap reads it)");
    cmd->add_option("--svg", o.svg_file, "Draw the scanned bands and the transponders into an SVG file");
    cmd->add_flag("--quiet", o.quiet, "No progress on stderr");
    cmd->add_flag("--retune", o.retune,
                  "Tune every transponder found once more to measure its C/N and signal, instead of taking what "
                  "the adapter measured when it locked it (bs_quality)");
    cmd->add_option("--mount", o.mount,
                    "Scan through the files 'orv7 serve --mount DIR' serves. The serving process owns the dish "
                    "equipment: one quarter per run, --pol and --band single values that only say how IF "
                    "converts to RF, --sat a label; C/N and signal are those the serving adapter measured "
                    "(bs_quality), \"-\" where it has none");
    cmd->add_option("--adapter", o.adapter, "With --mount: scan through DIR/adapterN/frontend0")->capture_default_str();
    return cmd;
}

// --adapter only means something with --mount, so here it must stay at 0.
int run_scan_with(const GlobalOptions& global, const ScanOptions& o, const ScanFilesOf& files_of)
{
    if (o.adapter != 0)
        throw UsageError("--adapter chooses a frontend under --mount DIR; without --mount, --devices N takes 0 to N-1");
    ScanRunOptions run;
    run.retune = o.retune;
    host::ScanPlanRequest plan = plan_request(o, run);
    plan.polarisations = parse_polarisations(o.polarisation);
    plan.bands = parse_bands(o.band);
    // Checked after the plan, so a bad LNB, window or symbol rate is reported first.
    if (o.devices < 1 || o.devices > k_max_devices)
        throw UsageError("--devices " + std::to_string(o.devices) + ": give 1 to 4 frontends");

    const Equipment equipment = parse_equipment(o.sec);
    // Either no user bands, one with a single frontend, or exactly one per frontend. Two user
    // bands with --devices 2 pass; three with --devices 2, or one with --devices 2, are refused.
    if (equipment.user_bands.size() > 1 && equipment.user_bands.size() != o.devices)
        throw UsageError("--user-band names " + std::to_string(equipment.user_bands.size()) +
                         " user bands for --devices " + std::to_string(o.devices) + ": give one per frontend");
    if (equipment.user_bands.size() == 1 && o.devices > 1)
        throw UsageError("--devices " + std::to_string(o.devices) +
                         ": each receiver on a single cable needs a user band of its own; give --user-band and "
                         "--user-band-freq one per frontend, comma-separated");
    plan.sw = equipment.sw;

    // The session opens the boards. The satellites are parsed only after that, because the number
    // of switch inputs comes from the session.
    Session s(global, plan.lnb, {.count = static_cast<int>(o.devices), .open = true});
    plan.satellites = parse_satellites(o.satellites, s.switch_inputs(), equipment.sw);
    std::vector<host::ScanQuarter> quarters = quarters_of(plan);
    // On a single cable every quarter carries the same bank selection, built from all the
    // session's frontends.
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
        // Each device pairs a board's frontend with its scan files and its clock domain.
        devices.push_back({&s.board(i).frontend(), bound.files, s.board(i).clock_domain()});
    }
    std::vector<std::string> names;
    // With a simulated sky there is one name per switch input, empty where no satellite is on it.
    // On a real bus there are no names at all.
    if (const sim::Sky* sky = s.sky())
        for (unsigned i = 0; i < k_switch_inputs; ++i)
            names.push_back(sky->satellite_on(i) != nullptr ? sky->satellite_on(i)->name : "");
    return scan_and_report(devices, quarters, run, o, plan.lnb->name, names);
}

// The file list is shared and handed back as the owner, so the raw pointers in ScanFiles stay
// valid while the caller holds it.
BoundScanFiles adapter_scan_files(host::Board& board, int adapter)
{
    auto files = std::make_shared<std::vector<std::shared_ptr<host::ControlFile>>>(adapter_files(board, adapter));
    return BoundScanFiles{scan_files_among(*files, "adapter " + std::to_string(adapter)), files};
}

// Both output paths are checked before either kind of scan. Only the in-process scan takes its
// default LNB from the dish.
int run_scan(const GlobalOptions& global, const ScanOptions& given)
{
    ScanOptions options = given;
    // The outputs can be written, before anything is scanned.
    if (!options.channel_file.empty())
        check_output_path("-o", options.channel_file);
    if (!options.svg_file.empty())
        check_output_path("--svg", options.svg_file);
    if (!options.mount.empty())
        return run_mounted_scan(options);
    if (options.lnb.empty())
        options.lnb = lnb_of_the_dish(global);
    // In process, the adapter's own files in the process file system: the scan goes through their
    // handlers exactly as through the files a server shows.
    return run_scan_with(global, options, adapter_scan_files);
}

}  // namespace orv7::tool
