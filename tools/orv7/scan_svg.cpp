// A picture of a dish scan: one row per quarter (named by its satellite when the sky has names) on a
// common RF axis, each with a C/N axis and its ticks; each transponder a bar centred on its frequency,
// labelled with it, as wide as the band it occupies (symbol rate x (1 + roll-off)) and as high as its
// C/N, blue for DVB-S and orange for DVB-S2, clipped to the plot. A transponder whose C/N was not
// measured is a pale dashed outline of a fixed height with a question mark; a scan that found nothing
// says so.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/orv7/scan_report.h"

namespace orv7::tool {

namespace {

constexpr double k_left = 120, k_right = 20, k_plot_width = 1000;
constexpr double k_top = 40, k_row = 110, k_bar_max = 90, k_axis = 50;
constexpr const char* k_colour_s = "#1f77b4";
constexpr const char* k_colour_s2 = "#ff7f0e";

double rolloff_factor(fe_rolloff r)
{
    switch (r) {
    case ROLLOFF_20:
        return 0.20;
    case ROLLOFF_25:
        return 0.25;
    default:
        return 0.35;  // DVB-S's, and DVB-S2's when unknown
    }
}

std::string fmt(const char* format, auto... args)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

// Text as XML character data: a scene may name a satellite anything.
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    return out;
}

}  // namespace

std::string scan_svg(const ScanReport& report)
{
    double min_mhz = 1e9, max_mhz = 0, max_cn = 15;
    for (const QuarterResult& q : report.quarters) {
        min_mhz = std::min(min_mhz, q.quarter.rf_min_khz / 1000.0);
        max_mhz = std::max(max_mhz, q.quarter.rf_max_khz / 1000.0);
    }
    for (const FoundTransponder& t : report.found)
        if (t.reading.cnr_db)
            max_cn = std::max(max_cn, std::ceil(*t.reading.cnr_db / 5) * 5);
    if (report.quarters.empty() || max_mhz <= min_mhz) {
        min_mhz = 950;
        max_mhz = 2150;
    }
    const double span = max_mhz - min_mhz;
    auto x_of = [&](double mhz) { return k_left + (mhz - min_mhz) / span * k_plot_width; };
    const double rows = static_cast<double>(report.quarters.size());
    const double width = k_left + k_plot_width + k_right;
    const double height = k_top + rows * k_row + k_axis;

    std::string svg = fmt("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                          "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
                          width, height, width, height);
    svg += fmt("<rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", width, height);
    svg += fmt("<text x=\"%.0f\" y=\"20\" font-size=\"14\">Blind scan: C/N up to %.0f dB per row</text>\n", k_left,
               max_cn);
    svg += fmt(
        "<rect x=\"%.0f\" y=\"10\" width=\"12\" height=\"12\" fill=\"%s\"/><text x=\"%.0f\" y=\"20\">DVB-S</text>\n",
        k_left + 600, k_colour_s, k_left + 616);
    svg += fmt(
        "<rect x=\"%.0f\" y=\"10\" width=\"12\" height=\"12\" fill=\"%s\"/><text x=\"%.0f\" y=\"20\">DVB-S2</text>\n",
        k_left + 680, k_colour_s2, k_left + 696);

    svg += fmt("<text x=\"%.0f\" y=\"34\" font-size=\"11\" fill=\"#555\">dashed, ?: C/N not measured</text>\n",
               k_left + 600);
    // The plot area: bars reaching past the scanned range are cut at its edges.
    svg += fmt("<clipPath id=\"plot\"><rect x=\"%.0f\" y=\"0\" width=\"%.0f\" height=\"%.0f\"/></clipPath>\n", k_left,
               k_plot_width, height);

    auto row_name = [&](const host::ScanQuarter& q) {
        const std::string pol_band = pol_letter(q.polarisation) + (q.band == host::Band::low ? " low" : " high");
        if (q.satellite < report.satellite_names.size() && !report.satellite_names[q.satellite].empty())
            return escaped(report.satellite_names[q.satellite]) + " " + pol_band;
        return quarter_name(q);
    };
    for (std::size_t i = 0; i < report.quarters.size(); ++i) {
        const host::ScanQuarter& q = report.quarters[i].quarter;
        const double base = k_top + (static_cast<double>(i) + 1) * k_row;
        svg += fmt("<text x=\"8\" y=\"%.1f\">%s</text>\n", base - k_bar_max / 2, row_name(q).c_str());
        if (!report.quarters[i].scanned)
            svg += fmt("<text x=\"8\" y=\"%.1f\" fill=\"#b00\">not scanned</text>\n", base - k_bar_max / 2 + 14);
        svg += fmt("<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.0f\" fill=\"#f2f2f2\"/>\n",
                   x_of(q.rf_min_khz / 1000.0), base - k_bar_max,
                   x_of(q.rf_max_khz / 1000.0) - x_of(q.rf_min_khz / 1000.0), k_bar_max);
        svg += fmt("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#999\"/>\n", k_left, base,
                   k_left + k_plot_width, base);
        // The C/N axis: a tick every 5 dB up to the top, labelled.
        svg += fmt("<line class=\"cn-axis\" x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"black\"/>\n",
                   k_left, base, k_left, base - k_bar_max);
        for (double db = 0; db <= max_cn + 0.01; db += 5) {
            const double y = base - db / max_cn * k_bar_max;
            svg += fmt("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"black\"/>", k_left - 4, y,
                       k_left, y);
            svg += fmt("<text x=\"%.0f\" y=\"%.1f\" font-size=\"9\" text-anchor=\"end\">%.0f</text>\n", k_left - 6,
                       y + 3, db);
        }
        svg += fmt("<text x=\"%.0f\" y=\"%.1f\" font-size=\"9\" text-anchor=\"end\">C/N dB</text>\n", k_left - 6,
                   base - k_bar_max - 4);
    }
    if (report.found.empty())
        svg += fmt("<text class=\"none\" x=\"%.0f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"14\">No "
                   "transponder found</text>\n",
                   k_left + k_plot_width / 2, k_top + rows * k_row / 2 + 20);
    svg += "<g clip-path=\"url(#plot)\">\n";
    for (const FoundTransponder& t : report.found) {
        const double base = k_top + (static_cast<double>(t.quarter) + 1) * k_row;
        const double bw_mhz = t.entry.symbol_rate / 1e6 * (1 + rolloff_factor(t.entry.rolloff));
        const double centre = t.rf_khz / 1000.0;
        const double x0 = x_of(centre - bw_mhz / 2);
        const double w = std::max(x_of(centre + bw_mhz / 2) - x0, 1.0);
        const bool known = t.reading.cnr_db.has_value();
        const double h = known ? std::clamp(*t.reading.cnr_db / max_cn * k_bar_max, 2.0, k_bar_max) : k_bar_max / 4;
        const bool s2 = t.entry.delivery_system == SYS_DVBS2;
        const char* colour = s2 ? k_colour_s2 : k_colour_s;
        svg += fmt("<rect class=\"tp\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"%s>"
                   "<title>%.3f MHz %s %u kSym/s %s%s</title></rect>\n",
                   x0, base - h, w, h, colour,
                   known ? "" : fmt(" fill-opacity=\"0.15\" stroke=\"%s\" stroke-dasharray=\"4 2\"", colour).c_str(),
                   centre, pol_letter(report.quarters[t.quarter].quarter.polarisation).c_str(),
                   t.entry.symbol_rate / 1000, s2 ? "DVB-S2" : "DVB-S",
                   known        ? fmt(" C/N %.1f dB", *t.reading.cnr_db).c_str()
                   : t.measured ? " C/N not measured: no lock when tuned again"
                                : " C/N not measured");
        if (!known)
            svg += fmt("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" font-size=\"10\">?</text>\n", x0 + w / 2,
                       base - h / 2 + 3);
        // The frequency, upright beside the bar's top.
        const double ly = base - h - 3;
        svg += fmt("<text class=\"freq\" x=\"%.2f\" y=\"%.2f\" font-size=\"8\" transform=\"rotate(-90 %.2f "
                   "%.2f)\">%.0f</text>\n",
                   x0 + w / 2 + 3, ly, x0 + w / 2 + 3, ly, centre);
    }
    svg += "</g>\n";

    // The RF axis: a tick every 10, 50 or 100 MHz, whichever keeps about ten of them.
    const double axis_y = k_top + rows * k_row + 6;
    const double step = span > 800 ? 100 : span > 300 ? 50 : 10;
    svg += fmt("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"black\"/>\n", k_left, axis_y,
               k_left + k_plot_width, axis_y);
    for (double mhz = std::ceil(min_mhz / step) * step; mhz <= max_mhz; mhz += step) {
        svg += fmt("<line x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" stroke=\"black\"/>", x_of(mhz), axis_y,
                   x_of(mhz), axis_y + 5);
        svg += fmt("<text x=\"%.2f\" y=\"%.1f\" text-anchor=\"middle\">%.0f</text>\n", x_of(mhz), axis_y + 18, mhz);
    }
    svg += fmt("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"middle\">RF MHz</text>\n", k_left + k_plot_width / 2,
               axis_y + 36);
    svg += "</svg>\n";
    return svg;
}

}  // namespace orv7::tool
