// The blind scan's control files in the process file system:
//   bs_ctrl      write "start fmin fmax srmin srmax" (MHz, MSym/s; start 0 stops a running scan),
//                read "running results status \n"
//   bs_info      write the index of a result, read "index frequency(kHz) symbol_rate(Sym/s)
//                delivery_system inversion pilot fec modulation rolloff \n" (the Linux enumerations)
//   bs_progress  read only, "position_khz pass candidates verified\n": the library scan's sweep
//                position, the index of its pass (0 first), the carriers in its candidate list and
//                those verified as transponders so far; all 0 when a scan starts.
//   bs_quality   read only, a line per result in bs_info's order, "index cnr strength\n": the C/N
//                (0.001 dB) and the signal strength (0..65535, as the DVB core scales it) the re-check
//                measured once locked, "-" for what could not be measured; empty while a scan runs.
// A write to bs_ctrl or bs_info is one whole command of at most 99 bytes at any file position, its
// numbers decimal and within 32 bits; anything else is refused with -EINVAL and changes nothing.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>

#include "adapter/orv7_blindscan.h"
#include "kernel/proc_fs.h"
#include "kernel/slab.h"

using namespace orv7::adapter;

namespace {

constexpr size_t k_text_max = 99;  // the longest command a write may carry

orv7_state* state_of_file(struct file* file) { return static_cast<orv7_state*>(PDE_DATA(file_inode(file))); }

// A write's text, terminated, taken whole or refused: the bytes taken (all of them), 0 for an empty
// write, or an error. A write is a command of its own wherever the file position stands (a shell's
// second echo on one open file comes after the first), and the position moves past it as a file's
// would. A write longer than any command is refused (-EINVAL) rather than taken in part: a writer
// retries the rest of a short write, and the rest would never be taken. So is a position that the
// count would carry past the largest, as the kernel refuses it before a handler sees it.
ssize_t take_text(const char __user* buf, size_t count, loff_t* ppos, char (&text)[k_text_max + 1])
{
    if (count == 0)
        return 0;
    if (count > k_text_max || *ppos < 0 || *ppos > std::numeric_limits<loff_t>::max() - static_cast<loff_t>(count))
        return k_invalid;
    loff_t at = 0;
    const ssize_t len = simple_write_to_buffer(text, k_text_max, &at, buf, count);
    if (len < 0)
        return len;
    text[len] = '\0';
    *ppos += len;
    return len;
}

// The next number of a command, read as the kernel's sscanf reads "%u" (or "%d" when `is_signed`):
// white space, then '-' where signed, then at least one digit. Unlike sscanf, a number too large for
// 32 bits is no number: wrapped, it would stand for another one, and a command would do something
// other than what was written.
std::optional<std::int64_t> next_number(const char*& s, bool is_signed)
{
    while (std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    const bool negative = is_signed && *s == '-';
    const char* digit = negative ? s + 1 : s;
    if (!std::isdigit(static_cast<unsigned char>(*digit)))
        return std::nullopt;
    std::int64_t value = 0;
    bool too_large = false;
    for (; std::isdigit(static_cast<unsigned char>(*digit)); ++digit) {
        value = value * 10 + (*digit - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            too_large = true;
            value = 0;
        }
    }
    s = digit;
    if (too_large)
        return std::nullopt;
    return negative ? -value : value;
}

template <typename... Args>
ssize_t read_line(char __user* buf, size_t count, loff_t* ppos, const char* format, Args... args)
{
    char line[128];
    const int len = std::snprintf(line, sizeof line, format, args...);
    return simple_read_from_buffer(buf, count, ppos, line, static_cast<size_t>(len));
}

ssize_t orv7_blindscan_ctrl_write(struct file* file, const char __user* buf, size_t count, loff_t* ppos)
{
    char text[k_text_max + 1];
    const ssize_t len = take_text(buf, count, ppos, text);
    if (len <= 0)
        return len;
    std::uint32_t words[5];
    const char* at = text;
    for (std::uint32_t& word : words) {
        const std::optional<std::int64_t> number = next_number(at, false);
        if (!number)
            return k_invalid;
        word = static_cast<std::uint32_t>(*number);
    }
    const ScanRequest request{words[1], words[2], words[3], words[4]};
    orv7_state* s = state_of_file(file);
    const int result = words[0] == 0 ? request_stop(s) : start_scan(s, request);
    return result < 0 ? result : len;
}

ssize_t orv7_blindscan_ctrl_read(struct file* file, char __user* buf, size_t count, loff_t* ppos)
{
    if (count == 0 || *ppos != 0)
        return 0;
    orv7_state* s = state_of_file(file);
    return read_line(buf, count, ppos, "%d %d %d \n", scan_running(s) ? 1 : 0, load_shared(s->bs_result_count),
                     load_shared(s->bs_status));
}

ssize_t orv7_blindscan_info_write(struct file* file, const char __user* buf, size_t count, loff_t* ppos)
{
    char text[k_text_max + 1];
    const ssize_t len = take_text(buf, count, ppos, text);
    if (len <= 0)
        return len;
    orv7_state* s = state_of_file(file);
    const char* at = text;
    const std::optional<std::int64_t> index = next_number(at, true);
    if (!index || *index < 0 || *index >= load_shared(s->bs_result_count))
        return k_invalid;
    store_shared(s->bs_selected, static_cast<std::int32_t>(*index));
    return len;
}

ssize_t orv7_blindscan_info_read(struct file* file, char __user* buf, size_t count, loff_t* ppos)
{
    orv7_state* s = state_of_file(file);
    const int index = load_shared(s->bs_selected);
    const orv7_bs_result r = load_result(s->bs_results[index]);
    return read_line(buf, count, ppos, "%d %u %u %d %d %d %d %d %d \n", index, r.frequency, r.symbol_rate,
                     static_cast<int>(r.delivery_system), static_cast<int>(r.inversion), static_cast<int>(r.pilot),
                     static_cast<int>(r.fec), static_cast<int>(r.modulation), static_cast<int>(r.rolloff));
}

ssize_t orv7_blindscan_progress_read(struct file* file, char __user* buf, size_t count, loff_t* ppos)
{
    const orv7_bs_progress& p = state_of_file(file)->bs_progress;
    return read_line(buf, count, ppos, "%u %u %u %u\n", load_shared(p.position_khz), load_shared(p.pass),
                     load_shared(p.candidates), load_shared(p.verified));
}

// A line per result, in bs_info's order: "index cnr_mdb strength\n", "-" for what was not measured.
ssize_t orv7_blindscan_quality_read(struct file* file, char __user* buf, size_t count, loff_t* ppos)
{
    constexpr size_t k_line_max = 32;  // "199 -2147483648 65535\n" and its terminator
    const orv7_state* s = state_of_file(file);
    const int results = load_shared(s->bs_result_count);
    auto* text = static_cast<char*>(kzalloc(ORV7_BS_MAX_RESULTS * k_line_max, GFP_KERNEL));
    if (text == nullptr)
        return -ENOMEM;
    size_t len = 0;
    for (int i = 0; i < results && i < ORV7_BS_MAX_RESULTS; ++i) {
        const orv7_bs_quality q = load_quality(s->bs_quality[i]);
        char cnr[16] = "-", strength[16] = "-";
        if (q.measured & ORV7_BS_CNR_MEASURED)
            std::snprintf(cnr, sizeof cnr, "%d", q.cnr_mdb);
        if (q.measured & ORV7_BS_STRENGTH_MEASURED)
            std::snprintf(strength, sizeof strength, "%u", q.strength);
        len += static_cast<size_t>(std::snprintf(text + len, k_line_max, "%d %s %s\n", i, cnr, strength));
    }
    const ssize_t result = simple_read_from_buffer(buf, count, ppos, text, len);
    kfree(text);
    return result;
}

}  // namespace

const struct file_operations orv7_blindscan_ctrl_fops = {
    .owner = nullptr,
    .read = orv7_blindscan_ctrl_read,
    .write = orv7_blindscan_ctrl_write,
};

const struct file_operations orv7_blindscan_info_fops = {
    .owner = nullptr,
    .read = orv7_blindscan_info_read,
    .write = orv7_blindscan_info_write,
};

const struct file_operations orv7_blindscan_progress_fops = {
    .owner = nullptr,
    .read = orv7_blindscan_progress_read,
    .write = nullptr,
};

const struct file_operations orv7_blindscan_quality_fops = {
    .owner = nullptr,
    .read = orv7_blindscan_quality_read,
    .write = nullptr,
};

int orv7_proc_init(struct dvb_frontend* fe, struct proc_dir_entry* parent)
{
    orv7_state* s = state_of(fe);
    struct File {
        const char* name;
        umode_t mode;
        const struct file_operations* fops;
        bool optional;  // a scanning program does without it
    };
    static constexpr File k_files[ORV7_BS_FILES] = {
        {"bs_ctrl", 0644, &orv7_blindscan_ctrl_fops, false},
        {"bs_info", 0644, &orv7_blindscan_info_fops, false},
        {"bs_progress", 0444, &orv7_blindscan_progress_fops, true},
        {"bs_quality", 0444, &orv7_blindscan_quality_fops, true},
    };
    // One set of files per device: a second call moves them, so that release, which removes only the
    // files it knows, leaves none behind that would reach the freed record.
    remove_control_files(s);
    for (int i = 0; i < ORV7_BS_FILES; ++i) {
        s->bs_files[i] = proc_create_data(k_files[i].name, k_files[i].mode, parent, k_files[i].fops, s);
        if (s->bs_files[i] == nullptr && !k_files[i].optional)
            return -ENOMEM;
    }
    return 0;
}

namespace orv7::adapter {

// Once this returns no handler runs for the record, nor will again: it may be freed.
void remove_control_files(orv7_state* s)
{
    for (proc_dir_entry*& entry : s->bs_files) {
        proc_remove(entry);
        entry = nullptr;
    }
}

}  // namespace orv7::adapter
