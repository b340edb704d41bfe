/*
 * Turns what a serving process has put on a frontend's cable into one line of key=value words and
 * back, and wraps fixed text as a read-only control file. cable_line writes the known facts in a
 * fixed order and always ends with voltage and tone. parse_cable_line reads a line word by word
 * using the same spellings and keeps the defaults for any fact the line does not name. text_file
 * returns a TextFile whose reads walk the text from the caller's position, the way a proc file's
 * read does.
 */
#include "tools/orv7/cable_file.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace orv7::tool {

namespace {

// Holds its text unchanged for its whole life, so a reader that starts again at position 0 gets
// the same line again.
class TextFile : public host::ControlFile {
public:
    TextFile(std::string name, std::string text) : name_(std::move(name)), text_(std::move(text)) {}
    const std::string& name() const override { return name_; }
    // Readable by everyone and writable by no one; write below agrees by refusing every call.
    unsigned mode() const override { return 0444; }

    // As the kernel's simple_read_from_buffer: from the position, at most count bytes.
    ssize_t read(char* buf, std::size_t count, off_t* pos) override
    {
        // A negative position is refused before the cast below, where it would turn into a huge
        // offset.
        if (*pos < 0)
            return -EINVAL;
        const auto at = static_cast<std::size_t>(*pos);
        // A position at or past the end gives 0 bytes, the end-of-file signal. For example, a
        // 10-byte text read at position 6 with count 100 gives n = 4 and moves the position to 10.
        const std::size_t n = at >= text_.size() ? 0 : std::min(count, text_.size() - at);
        std::memcpy(buf, text_.data() + at, n);
        *pos += static_cast<off_t>(n);
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char*, std::size_t, off_t*) override { return -EACCES; }

private:
    std::string name_;
    std::string text_;
};

// Any voltage other than 18 or 13 is written as "off", which parse_cable_line reads back as
// SEC_VOLTAGE_OFF.
const char* voltage_word(fe_sec_voltage v) { return v == SEC_VOLTAGE_18 ? "18" : v == SEC_VOLTAGE_13 ? "13" : "off"; }

}  // namespace

std::string cable_line(const CableFacts& f)
{
    std::string out;
    // Puts one space between words and none before the first, so the line never starts with a
    // space.
    const auto add = [&out](const std::string& word) { out += (out.empty() ? "" : " ") + word; };
    // An optional fact that is not set is left out of the line entirely, with no key and no
    // placeholder.
    if (f.satellite)
        add("satellite=" + std::to_string(*f.satellite));
    if (f.polarisation)
        add(std::string("polarization=") +
            (*f.polarisation == host::Polarisation::horizontal ? "HORIZONTAL" : "VERTICAL"));
    if (f.band)
        add(std::string("band=") + (*f.band == host::Band::high ? "HIGH" : "LOW"));
    if (!f.lnb.empty())
        add("lnb=" + f.lnb);
    if (!f.sat_switch.empty())
        add("switch=" + f.sat_switch);
    // Voltage and tone are always written, so even an empty CableFacts gives "voltage=off
    // tone=off".
    add(std::string("voltage=") + voltage_word(f.voltage));
    add(std::string("tone=") + (f.tone == SEC_TONE_ON ? "on" : "off"));
    return out + "\n";
}

CableFacts parse_cable_line(std::string_view line)
{
    CableFacts f;
    std::istringstream words{std::string(line)};
    // Splits the line at whitespace; a word without '=' is skipped, as is a key this parser does
    // not know.
    for (std::string word; words >> word;) {
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = word.substr(0, eq);
        const std::string value = word.substr(eq + 1);
        // The error quotes the whole word and its key, e.g. "'voltage=12' is no voltage this tool
        // knows".
        const auto unknown = [&] { return std::runtime_error("'" + word + "' is no " + key + " this tool knows"); };
        if (key == "satellite") {
            // One or two digits only, so stoul cannot overflow and signs are refused;
            // "satellite=07" gives 7.
            if (value.empty() || value.size() > 2 || value.find_first_not_of("0123456789") != std::string::npos)
                throw unknown();
            f.satellite = static_cast<unsigned>(std::stoul(value));
        } else if (key == "polarization") {
            if (value != "HORIZONTAL" && value != "VERTICAL")
                throw unknown();
            f.polarisation = value == "HORIZONTAL" ? host::Polarisation::horizontal : host::Polarisation::vertical;
        } else if (key == "band") {
            if (value != "LOW" && value != "HIGH")
                throw unknown();
            f.band = value == "HIGH" ? host::Band::high : host::Band::low;
        } else if (key == "lnb") {
            f.lnb = value;
        } else if (key == "switch") {
            f.sat_switch = value;
        } else if (key == "voltage") {
            if (value != "13" && value != "18" && value != "off")
                throw unknown();
            f.voltage = value == "18" ? SEC_VOLTAGE_18 : value == "13" ? SEC_VOLTAGE_13 : SEC_VOLTAGE_OFF;
        } else if (key == "tone") {
            if (value != "on" && value != "off")
                throw unknown();
            f.tone = value == "on" ? SEC_TONE_ON : SEC_TONE_OFF;
        }
    }
    // If a key appears twice, the last value wins.
    return f;
}

std::shared_ptr<host::ControlFile> text_file(std::string name, std::string text)
{
    return std::make_shared<TextFile>(std::move(name), std::move(text));
}

}  // namespace orv7::tool
