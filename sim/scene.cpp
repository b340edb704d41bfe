/*
 * Turns a JSON scene into a Sky. load_scene reads a bounded number of bytes from a file, and
 * parse_scene refuses text that nests too deep before json::parse builds the tree. sky_of then
 * walks the tree in a fixed order: seed and noise, then either a direct-IF transponder list or the
 * satellites (scan tables and inline transponders), then the switch, the single-cable router and
 * the cable. Every check throws SkyError, and each outer layer catches it and rethrows with its
 * own prefix (source, satellite, transponder), so a message reads from the outermost place inward.
 * Any value quoted in a message passes through shown or quote_head, which keep it near
 * k_shown_bytes.
 */
#include "sim/scene.h"

#include <cmath>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sim/defaults.h"
#include "sim/scan_table.h"

namespace orv7::sim {

namespace {

using nlohmann::json;

// A message shows at most this much of a value from the file, whatever its size: a scene may hold a
// string of many megabytes or arrays nested thousands deep, and none of that belongs in a message.
constexpr std::size_t k_shown_bytes = 40;
// A scan table is a name or a path, and no path is longer than the system's limit.
constexpr std::size_t k_longest_path = 4096;
// show prints the members of the top value and of its direct children; anything structured below
// that appears only as its brackets, so the walk goes no deeper than two levels.
constexpr int k_shown_depth = 2;

// The longest prefix of `s` of at most `max` bytes that does not cut a UTF-8 sequence (the reader has
// checked the encoding, and the quoted form must stay valid for json::dump).
std::string_view utf8_prefix(std::string_view s, std::size_t max)
{
    // A short string is returned whole; otherwise s[max] exists and is the first byte left out.
    if (s.size() <= max)
        return s;
    // Step back over continuation bytes (10xxxxxx) until end sits at a lead byte. For example,
    // with max 40 and a two-byte "é" at bytes 39 and 40, s[40] is a continuation byte, so end
    // becomes 39 and the whole character is dropped.
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80)
        --end;
    return s.substr(0, end);
}

// A string as JSON writes it, its head only when it is long.
std::string quote_head(std::string_view s)
{
    // dump adds the quotes and JSON escapes; the "..." goes outside the closing quote, and only
    // when the head is shorter than the string.
    const std::string_view head = utf8_prefix(s, k_shown_bytes);
    return json(std::string(head)).dump() + (head.size() < s.size() ? "..." : "");
}

// A value in JSON as the file wrote it, cut short past k_shown_bytes; arrays and objects show their
// first members, and below k_shown_depth only their brackets, so that this never walks a deep value.
void show(const json& v, int depth, std::string& out)
{
    // Once out has passed the limit, nothing more is added, so no caller walks the rest of a large
    // value.
    if (out.size() > k_shown_bytes)
        return;
    if (v.is_string()) {
        out += quote_head(v.get_ref<const std::string&>());
    } else if (!v.is_structured()) {
        out += v.dump();
    } else if (depth >= k_shown_depth || v.empty()) {
        // Empty containers print as [] or {}; a non-empty one at the depth limit prints as [...]
        // or {...}.
        out += v.is_array() ? (v.empty() ? "[]" : "[...]") : (v.empty() ? "{}" : "{...}");
    } else {
        out += v.is_array() ? '[' : '{';
        bool first = true;
        // The loop also stops as soon as out passes the limit, so a long array is not walked to
        // its end.
        for (auto it = v.begin(); it != v.end() && out.size() <= k_shown_bytes; ++it) {
            out += first ? "" : ", ";
            first = false;
            if (v.is_object())
                out += quote_head(it.key()) + ": ";
            show(*it, depth + 1, out);
        }
        // When the limit was passed, "..." stands in for the closing bracket, showing that members
        // were left out.
        out += out.size() > k_shown_bytes ? "..." : (v.is_array() ? "]" : "}");
    }
}

// Entry point for show. The last piece appended can overshoot the limit, by up to the length of a
// quoted head, so the result is cut again here.
std::string shown(const json& v)
{
    std::string out;
    show(v, 0, out);
    // Three spare bytes leave alone a result that only overshoots by its own trailing "...";
    // anything longer is cut at a character boundary and given one "...".
    if (out.size() > k_shown_bytes + 3)
        out = std::string(utf8_prefix(out, k_shown_bytes)) + "...";
    return out;
}

// Accepts an object whose keys are all in `allowed` (an empty object passes). The first unknown
// key throws with the full list of allowed keys, prefixed by `where` (such as "lnb: ").
void check_keys(const json& object, std::initializer_list<std::string_view> allowed, const std::string& where)
{
    for (const auto& item : object.items()) {
        bool known = false;
        for (const std::string_view k : allowed)
            known = known || item.key() == k;
        if (!known) {
            std::string list;
            for (const std::string_view k : allowed)
                list += (list.empty() ? "" : ", ") + std::string(k);
            throw SkyError(where + "unknown key " + quote_head(item.key()) + " (known keys: " + list + ")");
        }
    }
}

// Returns v itself so that a caller can bind it after the check.
const json& object_at(const json& v, const std::string& what)
{
    if (!v.is_object())
        throw SkyError(what + " must be an object, got " + shown(v));
    return v;
}

// A numeric string such as "12" is refused here; only a JSON number passes, and it must also be
// finite.
double number(const json& v, const std::string& what)
{
    if (!v.is_number())
        throw SkyError(what + " must be a number, got " + shown(v));
    const double d = v.get<double>();
    if (!std::isfinite(d))
        throw SkyError(what + " must be a finite number");
    return d;
}

// An unsigned integer, given as a JSON number or as the decimal text of a dvbv5 file.
std::uint32_t whole(const json& v, const std::string& what)
{
    // The JSON number or the digits are both brought to a double, and one range test below covers
    // both.
    double d = 0;
    if (v.is_number()) {
        d = v.get<double>();
    } else if (v.is_string()) {
        const std::string s = v.get<std::string>();
        // Only ASCII digits are allowed, so signs, spaces, dots and exponents fail here.
        if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos)
            throw SkyError(what + " must be a whole number, got " + shown(v));
        // More than ten digits cannot fit 4294967295, so 1e20 stands in and fails the range test
        // without calling stod. For example, "4294967296" has ten digits, goes through stod, and
        // fails the range test.
        d = s.size() > 10 ? 1e20 : std::stod(s);
    } else {
        throw SkyError(what + " must be a whole number, got " + shown(v));
    }
    // The negated comparison also refuses NaN. The floor test refuses fractions such as 3.5 and
    // the lower bound refuses -1. The upper bound, 4294967295, is exactly representable as a
    // double.
    if (!(d >= 0 && d <= std::numeric_limits<std::uint32_t>::max()) || d != std::floor(d))
        throw SkyError(what + " must be a whole number from 0 to 4294967295, got " + shown(v));
    return static_cast<std::uint32_t>(d);
}

bool boolean(const json& v, const std::string& what)
{
    if (!v.is_boolean())
        throw SkyError(what + " must be true or false, got " + shown(v));
    return v.get<bool>();
}

std::string text(const json& v, const std::string& what)
{
    if (!v.is_string())
        throw SkyError(what + " must be a string, got " + shown(v));
    return v.get<std::string>();
}

// A catalogue value in its dvbv5 spelling; AUTO (where dvbv5 has it) leaves the value to the defaults.
template <class T, std::size_t N>
std::optional<T> spelled(const json& v, const std::array<Spelling<T>, N>& table, const std::string& what,
                         bool auto_allowed)
{
    // text runs first, so a non-string fails with the string message.
    const std::string s = text(v, what);
    // "AUTO" maps to nullopt only where allowed; elsewhere it goes to the table lookup and is
    // refused like any unknown spelling.
    if (auto_allowed && s == "AUTO")
        return std::nullopt;
    if (const auto value = parse_name(table, s))
        return value;
    throw SkyError(what + " " + quote_head(s) + " is not one of " + spellings(table) +
                   (auto_allowed ? " or AUTO" : ""));
}

// Keys are checked before any value is read, so a misspelt key fails before any of the values. A
// key that is absent leaves its field as TransponderEntry sets it. The prefix is empty because
// transponders() adds the position.
TransponderEntry transponder_entry(const json& tp)
{
    object_at(tp, "the transponder");
    check_keys(tp,
               {"NAME", "FREQUENCY", "POLARIZATION", "DELIVERY_SYSTEM", "SYMBOL_RATE", "MODULATION", "INNER_FEC",
                "ROLLOFF", "PILOT", "INVERSION", "CN_DB", "LEVEL_DBM"},
               "");
    TransponderEntry given;
    for (const auto& item : tp.items()) {
        const std::string& key = item.key();
        const json& v = item.value();
        if (key == "NAME") {
            given.name = text(v, key);
        } else if (key == "FREQUENCY") {
            given.frequency_khz = whole(v, key);
        } else if (key == "POLARIZATION") {
            // Circular polarisations are refused with their own message before the table lookup.
            const std::string s = text(v, key);
            if (s == "LEFT" || s == "RIGHT")
                throw SkyError("POLARIZATION " + s +
                               " is circular: that needs a C-band LNB, which this sky does not have");
            given.polarisation = spelled(v, k_polarisations, key, false);
        } else if (key == "DELIVERY_SYSTEM") {
            given.system = spelled(v, k_delivery_systems, key, false);
        } else if (key == "SYMBOL_RATE") {
            given.symbol_rate = whole(v, key);
        } else if (key == "MODULATION") {
            given.modulation = spelled(v, k_modulations, key, true);
        } else if (key == "INNER_FEC") {
            given.code_rate = spelled(v, k_code_rates, key, true);
        } else if (key == "ROLLOFF") {
            given.rolloff = spelled(v, k_rolloffs, key, true);
        } else if (key == "PILOT") {
            given.pilots = spelled(v, k_on_off, key, true);
        } else if (key == "INVERSION") {
            given.inverted = spelled(v, k_on_off, key, true);
        } else if (key == "CN_DB") {
            given.cn_db = number(v, key);
        } else if (key == "LEVEL_DBM") {
            given.level_dbm = number(v, key);
        }
    }
    return given;
}

// The position counts from 1. FREQUENCY is quoted as written, even if invalid, so a broken entry
// can still be found in the file. The is_object test lets a non-object entry get a location too.
std::string transponder_where(std::string_view satellite, std::size_t index, const json& tp)
{
    std::ostringstream where;
    if (!satellite.empty())
        where << "satellite " << quote_head(satellite) << ", ";
    where << "transponder " << index + 1;
    if (tp.is_object() && tp.contains("FREQUENCY"))
        where << " (FREQUENCY " << shown(tp["FREQUENCY"]) << ")";
    return where.str();
}

// Each entry is completed with the scene seed, the satellite name and direct_if, keeping the list
// order. The first failure stops the loop and is rethrown with the entry's location. An empty
// array gives an empty vector.
std::vector<Transponder> transponders(const json& list, std::uint64_t seed, std::string_view satellite, bool direct_if,
                                      const std::string& what)
{
    if (!list.is_array())
        throw SkyError(what + " must be an array of transponders, got " + shown(list));
    std::vector<Transponder> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        try {
            // direct_if is passed through to complete_transponder, which is the only place it
            // affects the result in this function.
            out.push_back(complete_transponder(transponder_entry(list[i]), seed, satellite, direct_if));
        } catch (const SkyError& e) {
            throw SkyError(transponder_where(satellite, i, list[i]) + ": " + e.what());
        }
    }
    return out;
}

// Starts from Lnb's own values and overrides only the given fields, then checks the combination. A
// scene that changes one oscillator can therefore fail against the value it left unchanged:
// lo_low_mhz 10700 with lo_high_mhz left as Lnb has it fails unless that is at least 10700.
Lnb lnb_of(const json& v)
{
    object_at(v, "lnb");
    check_keys(v, {"lo_low_mhz", "lo_high_mhz", "switch_mhz", "lo_error_khz"}, "lnb: ");
    Lnb lnb;
    if (v.contains("lo_low_mhz"))
        lnb.lo_low_mhz = number(v["lo_low_mhz"], "lnb.lo_low_mhz");
    if (v.contains("lo_high_mhz"))
        lnb.lo_high_mhz = number(v["lo_high_mhz"], "lnb.lo_high_mhz");
    if (v.contains("switch_mhz"))
        lnb.switch_mhz = number(v["switch_mhz"], "lnb.switch_mhz");
    if (v.contains("lo_error_khz"))
        lnb.lo_error_khz = number(v["lo_error_khz"], "lnb.lo_error_khz");
    // An LNB with one oscillator (C band) gives it for both bands.
    if (!(lnb.lo_low_mhz > 0 && lnb.lo_low_mhz <= lnb.lo_high_mhz && lnb.lo_low_mhz < lnb.switch_mhz))
        throw SkyError("lnb: the oscillators must satisfy 0 < lo_low_mhz <= lo_high_mhz and lo_low_mhz < switch_mhz");
    // Cheap LNB oscillators are off by up to about 2 MHz; ten times that is no LNB.
    if (std::abs(lnb.lo_error_khz) > 20000)
        throw SkyError("lnb.lo_error_khz " + std::to_string(lnb.lo_error_khz) + " is beyond +-20000 kHz");
    return lnb;
}

// The switch input a satellite is on, by name.
unsigned input_of(const Sky& sky, const std::string& name, const std::string& what)
{
    // The input number is the satellite's index in switch_ports; the first match wins.
    for (std::size_t i = 0; i < sky.switch_ports.size(); ++i)
        if (sky.switch_ports[i] == name)
            return static_cast<unsigned>(i);
    throw SkyError(what + " " + quote_head(name) + " is on no switch input");
}

// "switch": the satellites on the inputs, as a list (a committed switch) or as
// {"type": "COMMITTED" | "UNCOMMITTED" | "TONE_BURST", "inputs": [...], "replies": true}.
void switch_of(const json& v, Sky& sky)
{
    // In the list form v itself is the inputs; the object form points this at its "inputs" member.
    const json* inputs = &v;
    if (v.is_object()) {
        check_keys(v, {"type", "inputs", "replies"}, "switch: ");
        if (!v.contains("inputs"))
            throw SkyError("switch: \"inputs\" is missing (the satellites on the switch inputs, in order)");
        inputs = &v["inputs"];
        if (v.contains("type"))
            sky.switch_kind = *spelled(v["type"], k_switch_kinds, "switch.type", false);
        if (v.contains("replies"))
            sky.switch_replies = boolean(v["replies"], "switch.replies");
    }
    // A committed or uncommitted switch has four inputs (two bits of its command), a tone-burst switch two.
    const std::size_t most = sky.switch_kind == SwitchKind::tone_burst ? 2 : 4;
    if (!inputs->is_array() || inputs->empty() || inputs->size() > most)
        throw SkyError("switch must list the satellites on 1 to " + std::to_string(most) + " switch inputs, got " +
                       shown(*inputs));
    // Each input must name a satellite that sky_of has already read, which is why the switch is
    // read after the satellites. An input's number is its position in the list.
    for (std::size_t i = 0; i < inputs->size(); ++i) {
        const std::string name = text((*inputs)[i], "switch input " + std::to_string(i));
        if (!sky.find_satellite(name))
            throw SkyError("switch input " + std::to_string(i) + ": no satellite is named " + quote_head(name));
        sky.switch_ports.push_back(name);
    }
}

// "single_cable": {"user_bands_mhz": [1210, 1420], "bandwidth_mhz": 40, "replies": true,
//                  "banks": [{"satellite": "...", "polarization": "VERTICAL", "band": "LOW"}, null, ...]}
SingleCable single_cable_of(const json& v, const Sky& sky)
{
    // Needs sky.switch_ports already filled, because each bank names its satellite by switch
    // input.
    object_at(v, "single_cable");
    check_keys(v, {"user_bands_mhz", "bandwidth_mhz", "replies", "banks"}, "single_cable: ");
    SingleCable router;
    if (!v.contains("user_bands_mhz"))
        throw SkyError("single_cable: \"user_bands_mhz\" is missing (the centre frequency of each user band)");
    const json& bands = v["user_bands_mhz"];
    if (!bands.is_array() || bands.empty() || bands.size() > k_max_user_bands)
        throw SkyError("single_cable.user_bands_mhz must list 1 to 8 centre frequencies, got " + shown(bands));
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const std::string what = "single_cable.user_bands_mhz[" + std::to_string(i) + "]";
        const double f = number(bands[i], what);
        // The IF limits are in kHz and the bands in MHz, hence the division by 1000.
        if (f < k_if_min_khz / 1000.0 || f > k_if_max_khz / 1000.0)
            throw SkyError(what + " " + shown(bands[i]) + " lies outside the cable's IF band (900 to 2200 MHz)");
        router.user_bands_mhz.push_back(f);
    }
    if (v.contains("bandwidth_mhz")) {
        router.bandwidth_mhz = number(v["bandwidth_mhz"], "single_cable.bandwidth_mhz");
        if (!(router.bandwidth_mhz >= 1.0 && router.bandwidth_mhz <= 200.0))
            throw SkyError("single_cable.bandwidth_mhz must lie between 1 and 200 MHz");
    }
    if (v.contains("replies"))
        router.replies = boolean(v["replies"], "single_cable.replies");
    if (v.contains("banks")) {
        const json& banks = v["banks"];
        if (!banks.is_array() || banks.size() > k_max_user_bands)
            throw SkyError("single_cable.banks must list at most 8 banks (null for one not connected), got " +
                           shown(banks));
        // The banks are reset before filling, so a given list replaces SingleCable's own banks
        // entirely. Null entries and slots past the end of the list keep the reset value.
        router.banks = {};
        for (std::size_t i = 0; i < banks.size(); ++i) {
            const std::string what = "single_cable.banks[" + std::to_string(i) + "]";
            if (banks[i].is_null())
                continue;
            object_at(banks[i], what);
            check_keys(banks[i], {"satellite", "polarization", "band"}, what + ": ");
            SingleCable::Bank bank;
            // A bank key that is absent keeps the value SingleCable::Bank sets.
            if (banks[i].contains("satellite"))
                bank.port = input_of(sky, text(banks[i]["satellite"], what + ".satellite"), what + ".satellite");
            if (banks[i].contains("polarization"))
                bank.polarisation = *spelled(banks[i]["polarization"], k_polarisations, what + ".polarization", false);
            if (banks[i].contains("band"))
                bank.band = *spelled(banks[i]["band"], k_bands, what + ".band", false);
            router.banks[i] = bank;
        }
    }
    return router;
}

// The order of steps matters. The seed comes first because transponder completion uses sky.seed.
// The satellites come before the switch, and the switch before single_cable and cable, since both
// resolve satellites through switch_ports.
Sky sky_of(const json& scene, const std::filesystem::path& base_dir)
{
    object_at(scene, "the scene");
    check_keys(scene, {"seed", "noise_dbm_hz", "lnb", "switch", "cable", "single_cable", "satellites", "direct_if"},
               "");
    Sky sky;
    if (scene.contains("seed"))
        sky.seed = whole(scene["seed"], "seed");
    if (scene.contains("noise_dbm_hz")) {
        sky.noise_dbm_hz = number(scene["noise_dbm_hz"], "noise_dbm_hz");
        if (sky.noise_dbm_hz < -174.0 || sky.noise_dbm_hz > -100.0)
            throw SkyError("noise_dbm_hz must lie between -174 (thermal noise) and -100 dBm/Hz");
    }

    // A direct-IF scene still takes seed and noise_dbm_hz. The empty satellite name keeps
    // "satellite" out of transponder locations.
    if (scene.contains("direct_if")) {
        for (const char* key : {"lnb", "switch", "cable", "single_cable", "satellites"})
            if (scene.contains(key))
                throw SkyError(std::string("a direct-IF scene has no \"") + key + "\"");
        sky.direct_if = true;
        sky.if_transponders = transponders(scene["direct_if"], sky.seed, "", true, "direct_if");
        return sky;
    }

    if (!scene.contains("satellites"))
        throw SkyError("the scene has neither \"satellites\" nor \"direct_if\"");
    if (scene.contains("lnb"))
        sky.lnb = lnb_of(scene["lnb"]);
    const json& sats = scene["satellites"];
    if (!sats.is_array() || sats.empty())
        throw SkyError("satellites must be a non-empty array, got " + shown(sats));
    // Collects names already used, so a repeated name fails at its second occurrence.
    std::set<std::string> names;
    for (std::size_t i = 0; i < sats.size(); ++i) {
        const std::string where = "satellite " + std::to_string(i + 1);
        object_at(sats[i], where);
        check_keys(sats[i], {"name", "scan_table", "transponders"}, where + ": ");
        if (!sats[i].contains("name"))
            throw SkyError(where + ": \"name\" is missing");
        Satellite sat;
        sat.name = text(sats[i]["name"], where + ".name");
        if (sat.name.empty() || !names.insert(sat.name).second)
            throw SkyError(where + ": the name " + quote_head(sat.name) + " is empty or used twice");
        if (sats[i].contains("scan_table")) {
            const std::string name = text(sats[i]["scan_table"], where + ".scan_table");
            // The length check comes before any path is built from the name.
            if (name.size() > k_longest_path)
                throw SkyError(where + ".scan_table " + quote_head(name) + " is longer than any path (" +
                               std::to_string(k_longest_path) + " bytes)");
            std::filesystem::path table = scan_table_path(name);
            // A relative result is taken from the scene file's directory. With an empty base_dir
            // it stays relative to the working directory.
            if (table.is_relative() && !base_dir.empty())
                table = base_dir / table;
            try {
                sat.transponders = read_scan_table(table, sky.seed, sat.name);
            } catch (const SkyError& e) {
                throw SkyError("satellite " + quote_head(sat.name) + ": " + e.what());
            }
        }
        // Inline transponders are appended after those of the scan table, so a satellite may have
        // both, or neither.
        if (sats[i].contains("transponders")) {
            auto more = transponders(sats[i]["transponders"], sky.seed, sat.name, false,
                                     "satellite " + quote_head(sat.name) + ": transponders");
            sat.transponders.insert(sat.transponders.end(), more.begin(), more.end());
        }
        sky.satellites.push_back(std::move(sat));
    }

    if (scene.contains("switch")) {
        // With a router, only the list form of "switch" is accepted, since the object form would
        // describe a second switch.
        if (scene.contains("single_cable") && scene["switch"].is_object())
            throw SkyError("a single-cable router is the installation's only switch: list its positions A and B as "
                           "\"switch\": [\"...\", \"...\"]");
        switch_of(scene["switch"], sky);
    } else {
        // Without a "switch", each satellite gets its own input in file order.
        for (const Satellite& s : sky.satellites)
            sky.switch_ports.push_back(s.name);
    }

    if (scene.contains("single_cable")) {
        if (scene.contains("cable"))
            throw SkyError("a single-cable scene has no \"cable\": the router puts on it what the receiver asks for");
        sky.single_cable = single_cable_of(scene["single_cable"], sky);
    }

    // A stated cable stays as stated; without one the chip's satellite-equipment block decides.
    sky.cable_control = scene.contains("cable") ? CableControl::stated : CableControl::equipment;
    // Port 0, the first switch input, applies unless the cable names a satellite.
    sky.cable.port = 0;
    if (scene.contains("cable")) {
        const json& cable = object_at(scene["cable"], "cable");
        check_keys(cable, {"satellite", "polarization", "band", "lnb_powered"}, "cable: ");
        if (cable.contains("satellite"))
            sky.cable.port = input_of(sky, text(cable["satellite"], "cable.satellite"), "cable.satellite");
        if (cable.contains("polarization"))
            sky.cable.polarisation = *spelled(cable["polarization"], k_polarisations, "cable.polarization", false);
        if (cable.contains("band"))
            sky.cable.band = *spelled(cable["band"], k_bands, "cable.band", false);
        if (cable.contains("lnb_powered"))
            sky.cable.lnb_powered = boolean(cable["lnb_powered"], "cable.lnb_powered");
    }
    return sky;
}

// Where the text nests arrays and objects deeper than k_deepest_scene, or nothing. Brackets inside
// strings do not count; for text that is valid JSON this is exactly its nesting, and text that is not
// is refused by the reader anyway.
std::optional<std::string> too_deep(std::string_view text)
{
    // A single pass over the raw text that counts brackets outside strings. It counts lines only
    // for the message.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    std::size_t line = 1;
    for (const char c : text) {
        if (c == '\n')
            ++line;
        if (in_string) {
            // A backslash inside a string makes the next character count as plain text, so \" does
            // not end the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > k_deepest_scene)
                return "line " + std::to_string(line) + ": arrays and objects nest deeper than " +
                       std::to_string(k_deepest_scene) +
                       " levels (a scene needs 5: the scene, its satellites, "
                       "a satellite, its transponders, a transponder)";
        } else if (c == ']' || c == '}') {
            // Unbalanced text can drive depth below zero; json::parse refuses such text
            // afterwards.
            --depth;
        }
    }
    return std::nullopt;
}

// The reader's own message, with the text it quotes ("last read: '...'", which may be a whole
// unterminated string of the file) cut short.
std::string parse_message(const json::exception& e)
{
    // Only the quoted token is shortened; the rest of the reader's message stays as written.
    std::string what = e.what();
    constexpr std::string_view k_quote = "last read: '";
    const std::size_t begin = what.find(k_quote);
    if (begin == std::string::npos)
        return what.size() > 4 * k_shown_bytes ? what.substr(0, 4 * k_shown_bytes) + "..." : what;
    const std::size_t token = begin + k_quote.size();
    // The token ends at the last "'; expected"; if there is none, it ends at the message's end,
    // minus a final quote if there is one.
    std::size_t end = what.rfind("'; expected");
    if (end == std::string::npos || end < token)
        end = what.size() - (what.ends_with('\'') ? 1 : 0);
    // A token of 40 bytes or less leaves the message unchanged.
    if (end - token <= k_shown_bytes)
        return what;
    // Otherwise the message becomes the text up to the token, then its first 40 bytes cut at a
    // character boundary, then "...", then everything from the token's end, so the closing quote
    // and "expected" part are kept.
    return what.substr(0, token) +
           std::string(utf8_prefix(std::string_view(what).substr(token, end - token), k_shown_bytes)) + "..." +
           what.substr(end);
}

}  // namespace

// `source` prefixes every message. base_dir resolves relative scan-table paths, and an empty one
// leaves them relative to the working directory.
Sky parse_scene(std::string_view text_in, std::string_view source, const std::filesystem::path& base_dir)
{
    // The reader itself keeps no stack of its own for nesting, but everything that walks a value does
    // (and a sky goes five levels deep): a deeper text is refused before it is read.
    if (const auto deep = too_deep(text_in))
        throw SkyError(std::string(source) + ": " + *deep);
    json scene;
    try {
        // Parsing from iterators reads exactly the bytes of text_in.
        scene = json::parse(text_in.begin(), text_in.end());
    } catch (const json::exception& e) {
        // A syntax error, or a number beyond a double's range (an out_of_range of its own).
        throw SkyError(std::string(source) + ": not valid JSON: " + parse_message(e));
    }
    try {
        return sky_of(scene, base_dir);
    } catch (const SkyError& e) {
        throw SkyError(std::string(source) + ": " + e.what());
    }
}

Sky load_scene(const std::filesystem::path& file)
{
    // The error_code form keeps is_directory from throwing on a missing path; that case then fails
    // at the open below.
    std::error_code error;
    if (std::filesystem::is_directory(file, error))
        throw SkyError(file.string() + ": is a directory; give the path of a scene file (JSON)");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw SkyError(file.string() + ": cannot be opened; give the path of a scene file (JSON)");
    // Read no further than a scene can go: the name may be that of a device or a pipe without end.
    std::string text;
    // Reads 64 KiB chunks and stops once text exceeds the limit, so at most one chunk past
    // k_largest_scene_bytes is read.
    char chunk[65536];
    // The final short read sets failbit but gcount still reports its bytes, so they are appended;
    // the next read returns 0 and ends the loop.
    while (text.size() <= k_largest_scene_bytes && in.read(chunk, sizeof chunk).gcount() > 0)
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    // Only badbit counts as a read error; eof and failbit are the normal end of the loop.
    if (in.bad())
        throw SkyError(file.string() + ": cannot be read");
    if (text.size() > k_largest_scene_bytes)
        throw SkyError(file.string() + ": larger than " + std::to_string(k_largest_scene_bytes >> 20) +
                       " MiB, more than any scene; give the path of a scene file (JSON)");
    // A bare file name has an empty parent_path, so its scan tables resolve against the working
    // directory.
    return parse_scene(text, file.string(), file.parent_path());
}

}  // namespace orv7::sim
