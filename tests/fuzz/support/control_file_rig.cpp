/*
 * Drives the adapter's blind-scan control files the way a user process would, for the fuzz
 * targets. The input decoders turn fuzz bytes into a mode byte, a UserRead and a UserWrite. A
 * single ControlFileRig per process attaches the adapter to a recording bus and the fake chip, and
 * creates the control files. For each input, prepare() puts the device into a scenario, write()
 * and expect_read() call the proc handlers, and finish() stops any scan and checks that no worker
 * is left. Snapshot records the scan state before and after a write so the two can be compared.
 * command_words and command_signed_word parse the text that the targets use to predict a write's
 * effect.
 */
#include "tests/fuzz/support/control_file_rig.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <sstream>

#include "adapter/orv7_blindscan.h"
#include "kernel/clock.h"
#include "kernel/kthread.h"
#include "kernel/proc_fs.h"
#include "kernel/sched.h"
#include "tests/support/fake_chip.h"
#include "tests/support/recording_i2c.h"

namespace orv7::fuzz {

namespace {

// A write handler takes at most this many bytes; answer_before_text refuses any larger count with
// -EINVAL, and UserWrite never buffers more than this.
constexpr std::size_t k_text_max = 99;
// Limits only the allocation. expect_read still passes the full requested count, which can be
// SIZE_MAX, to the handler.
constexpr std::size_t k_read_buffer_max = 256;
constexpr const char* k_dir = "orv7_fuzz";

// A started scan sweeps 50 steps of 100 ms of virtual time: it cannot end while the fuzzing thread runs
// (virtual time stands still then), only when it is stopped.
constexpr int k_scan_steps = 50;

// Each slot gets a distinct, reproducible value from its index. For example, i = 13 gives 1065000,
// 27500013, 6, 1, 1, 0, 13, 1.
orv7_bs_result pattern_result(int i)
{
    const auto u = static_cast<std::uint32_t>(i);
    return {1000000u + 5000u * u, 27500000u + u, 5u + u % 2, u % 3, u % 2, u % 13, u % 14, u % 4};
}

const char* skip_spaces(const char* s)
{
    // The cast to unsigned char keeps bytes above 0x7f from reaching isspace as negative values,
    // which is undefined.
    while (std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    return s;
}

// Decimal digits; null when there is no digit. *too_large: the number needs more than 32 bits.
const char* digits(const char* s, std::uint64_t* value, bool* too_large)
{
    // With no leading digit, it returns null and leaves *value and *too_large unwritten.
    if (!std::isdigit(static_cast<unsigned char>(*s)))
        return nullptr;
    std::uint64_t v = 0;
    *too_large = false;
    for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) {
        v = v * 10 + static_cast<std::uint64_t>(*s - '0');
        // Once the value passes UINT32_MAX, the flag stays set and v restarts from 0, so the
        // 64-bit sum can never overflow. The loop still consumes the whole digit run; "4294967296"
        // ends flagged.
        if (v > UINT32_MAX) {
            *too_large = true;
            v = 0;
        }
    }
    *value = v;
    return s;
}

}  // namespace

Snapshot Snapshot::of(const orv7_state* s)
{
    Snapshot snap{};
    // Every shared field is read through the adapter's own load accessors, so the snapshot reads
    // the values the handlers store.
    snap.running = test_bit(ORV7_BS_RUNNING, &s->bs_flags) != 0;
    snap.status = adapter::load_shared(s->bs_status);
    snap.freq_min_mhz = s->bs_freq_min_mhz;
    snap.freq_max_mhz = s->bs_freq_max_mhz;
    snap.sr_min_msps = s->bs_sr_min_msps;
    snap.sr_max_msps = s->bs_sr_max_msps;
    snap.result_count = adapter::load_shared(s->bs_result_count);
    snap.selected = adapter::load_shared(s->bs_selected);
    // All ORV7_BS_MAX_RESULTS slots are copied, not just the first result_count, so a write into
    // an unused slot is still caught.
    for (int i = 0; i < ORV7_BS_MAX_RESULTS; ++i)
        snap.results[i] = adapter::load_result(s->bs_results[i]);
    const orv7_bs_progress& p = s->bs_progress;
    snap.progress = {adapter::load_shared(p.position_khz), adapter::load_shared(p.pass),
                     adapter::load_shared(p.candidates), adapter::load_shared(p.verified)};
    return snap;
}

bool Snapshot::operator==(const Snapshot& o) const
{
    // Results are compared byte for byte; the other fields are compared by value.
    return running == o.running && status == o.status && freq_min_mhz == o.freq_min_mhz &&
           freq_max_mhz == o.freq_max_mhz && sr_min_msps == o.sr_min_msps && sr_max_msps == o.sr_max_msps &&
           result_count == o.result_count && selected == o.selected && progress == o.progress &&
           std::memcmp(results.data(), o.results.data(), sizeof results) == 0;
}

std::string Snapshot::describe() const
{
    std::ostringstream out;
    out << "running " << running << ", status " << status << ", range " << freq_min_mhz << "-" << freq_max_mhz
        << " MHz, rates " << sr_min_msps << "-" << sr_max_msps << " MSym/s, results " << result_count << ", selected "
        << selected << ", progress " << progress[0] << " " << progress[1] << " " << progress[2] << " " << progress[3];
    return out.str();
}

void expect_same(const Snapshot& expected, const Snapshot& actual, const char* what)
{
    if (expected == actual)
        return;
    // Finds the first result that differs, or -1 when only the other fields differ.
    int first_result = -1;
    for (int i = 0; i < ORV7_BS_MAX_RESULTS && first_result < 0; ++i)
        if (std::memcmp(&expected.results[i], &actual.results[i], sizeof expected.results[i]) != 0)
            first_result = i;
    contract_broken("%s\n  expected: %s\n  actual:   %s\n  first differing result: %d", what,
                    expected.describe().c_str(), actual.describe().c_str(), first_result);
}

UserWrite UserWrite::decode(FuzzedDataProvider& in)
{
    // Counts just around and far beyond the 99-byte limit, up to the size_t extremes.
    static constexpr std::size_t k_counts[] = {99, 100, 101, 128, 4096, SSIZE_MAX, SIZE_MAX - 1, SIZE_MAX};
    static constexpr loff_t k_positions[] = {1, 2, 98, 99, 100, -1, LLONG_MIN, LLONG_MAX};
    const auto count_sel = in.ConsumeIntegral<std::uint8_t>();
    const auto pos_sel = in.ConsumeIntegral<std::uint8_t>();
    const std::string text = in.ConsumeRemainingBytesAsString();

    UserWrite w;
    // Selectors below 0x80 use the text's length. From 0x80 to 0xbf the count is 0 to 63 (0x85
    // gives 5). From 0xc0 to 0xdf a table entry is used. Above that, the text's length is used
    // with a null user pointer.
    if (count_sel < 0x80) {
        w.count = text.size();
    } else if (count_sel < 0xc0) {
        w.count = count_sel - 0x80u;
    } else if (count_sel < 0xe0) {
        w.count = k_counts[count_sel & 7];
    } else {
        w.count = text.size();
        w.unreachable = true;
    }
    // Three quarters of the selectors give position 0. The rest pick a table entry by their low 3
    // bits, including negative and overflowing positions.
    w.pos = pos_sel < 0xc0 ? 0 : k_positions[pos_sel & 7];
    // The user's bytes: the text, padded with spaces up to what the handler may take.
    const std::size_t size = std::min(w.count, k_text_max);
    w.buffer.assign(size, ' ');
    std::copy_n(text.begin(), std::min(size, text.size()), w.buffer.begin());
    return w;
}

// Uses the same bound as the buffer size in decode, so taken() always equals buffer.size().
std::size_t UserWrite::taken() const { return std::min(count, k_text_max); }

std::string UserWrite::text() const
{
    // Ends at the first NUL byte, as a C-string parser would see the text.
    const std::string bytes(buffer.data(), taken());
    return bytes.substr(0, bytes.find('\0'));
}

UserRead UserRead::decode(FuzzedDataProvider& in)
{
    const auto count = in.ConsumeIntegral<std::uint8_t>();
    const auto pos = in.ConsumeIntegral<std::uint8_t>();
    UserRead r;
    // 0xff stands for an unbounded read; every other byte is the count itself.
    r.count = count == 0xff ? SIZE_MAX : count;
    // Bytes below 0x80 give positions 0 to 15 (0x25 gives 5). The others are read as signed,
    // giving -128 to -1 (0x85 gives -123).
    r.pos = pos < 0x80 ? pos & 15 : static_cast<std::int8_t>(pos);
    return r;
}

ControlFileInput ControlFileInput::decode(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    // Bytes are consumed in a fixed order: mode, then the read, then the write. The write comes
    // last because its text takes the rest of the input.
    ControlFileInput input{.mode = in.ConsumeIntegral<std::uint8_t>(), .read = {}, .write = {}};
    input.read = UserRead::decode(in);
    input.write = UserWrite::decode(in);
    return input;
}

std::optional<ssize_t> answer_before_text(const UserWrite& w)
{
    // A zero count is checked first, so it answers 0 even with a bad position or an unreachable
    // buffer.
    if (w.count == 0)
        return 0;
    // The last test refuses a position whose sum with the count would pass LLONG_MAX.
    if (w.count > k_text_max || w.pos < 0 || w.pos > LLONG_MAX - static_cast<loff_t>(w.count))
        return -EINVAL;
    if (w.unreachable)
        return -EFAULT;
    return std::nullopt;
}

std::vector<std::uint32_t> command_words(std::string_view text, int n)
{
    const std::string z(text);
    std::vector<std::uint32_t> words;
    const char* s = z.c_str();
    // Parsing stops at the first missing or oversized word, so callers check whether fewer than n
    // words came back.
    while (static_cast<int>(words.size()) < n) {
        std::uint64_t v = 0;
        bool too_large = false;
        s = digits(skip_spaces(s), &v, &too_large);
        if (s == nullptr || too_large)
            break;
        words.push_back(static_cast<std::uint32_t>(v));
    }
    return words;
}

std::optional<std::int64_t> command_signed_word(std::string_view text)
{
    const std::string z(text);
    const char* s = skip_spaces(z.c_str());
    // Spaces may come before the minus sign, but digits must follow it directly: "- 5" gives
    // nullopt, and "-0" gives 0.
    const bool negative = *s == '-';
    std::uint64_t v = 0;
    bool too_large = false;
    if (digits(negative ? s + 1 : s, &v, &too_large) == nullptr || too_large)
        return std::nullopt;
    // v is at most UINT32_MAX, so its negation always fits in int64.
    return negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
}

ControlFileRig& ControlFileRig::get()
{
    // Kept for the process (reachable, so no leak): libFuzzer ends the process without unwinding.
    static ControlFileRig* rig = new ControlFileRig;
    return *rig;
}

ControlFileRig::ControlFileRig()
{
    // The fuzzing thread takes part in virtual time, so a worker's sleeps last until it waits itself.
    // For the whole process: its thread's records are gone before static objects would end it.
    static const auto* me = new kernel::Clock::Participant(kernel::clock());
    (void)me;
    static test::RecordingI2c bus;
    test::fake_chip().reset();
    // There are 50 steps, 20 MHz apart from 950000 kHz. The rig sets these once, for the whole
    // process.
    for (int i = 0; i < k_scan_steps; ++i)
        test::fake_chip().scan.steps.push_back({950000u + 20000u * i});
    struct dvb_frontend* fe = orv7_attach(bus.adapter());
    // The adapter's state is reached through the frontend's demodulator_priv.
    state_ = static_cast<orv7_state*>(fe->demodulator_priv);
    ORV7_FUZZ_CHECK(orv7_proc_init(fe, proc_mkdir(k_dir, nullptr)) == 0, "control files not created");
    // finish() compares the live kernel-thread count with this baseline.
    workers_before_ = kernel::kthreads_alive();
}

void ControlFileRig::prepare(const Scenario& scenario)
{
    orv7_state* s = state_;
    // Every field is reset on each input, so nothing a previous input wrote carries over.
    s->bs_freq_min_mhz = 1000;
    s->bs_freq_max_mhz = 2000;
    s->bs_sr_min_msps = 2;
    s->bs_sr_max_msps = 30;
    adapter::store_shared(s->bs_status, 7);  // a value no write may give it
    adapter::store_shared(s->bs_result_count, scenario.result_count);
    // The selection is 3 when more than three results exist, otherwise 0.
    adapter::store_shared(s->bs_selected, scenario.result_count > 3 ? 3 : 0);
    for (int i = 0; i < ORV7_BS_MAX_RESULTS; ++i)
        adapter::store_result(s->bs_results[i], pattern_result(i));
    orv7_bs_progress& p = s->bs_progress;
    adapter::store_shared(p.position_khz, 1234000u);
    adapter::store_shared(p.pass, 1u);
    adapter::store_shared(p.candidates, 17u);
    adapter::store_shared(p.verified, 5u);
    // The scan starts only after every field is set, so it runs over the scenario's values.
    if (scenario.scanning)
        ORV7_FUZZ_CHECK(adapter::start_scan(s, {1000, 2000, 2, 30}) == 0, "the scenario's scan did not start");
    // The signal is left pending on the calling thread and removed again in finish().
    if (scenario.signal_pending)
        kernel::raise_signal(current);
}

void ControlFileRig::finish()
{
    // Clearing the signal here means the next input starts without one.
    kernel::clear_signal(current);
    // A stop is expected to succeed whether or not a scan is running.
    ORV7_FUZZ_CHECK(adapter::request_stop(state_) == 0, "stopping the scan failed");
    ORV7_FUZZ_CHECK(kernel::kthreads_alive() == workers_before_, "a scan worker is left over");
    // Drops the calls and scan events this input recorded, so they cannot carry into the next
    // input.
    test::fake_chip().take_calls();
    test::fake_chip().scan.events.clear();
}

struct file* ControlFileRig::open(const char* name)
{
    struct file* f = nullptr;
    ORV7_FUZZ_CHECK(kernel::proc_open(std::string(k_dir) + "/" + name, &f) == 0, "%s cannot be opened", name);
    return f;
}

ControlFileRig::Written ControlFileRig::write(const char* name, const UserWrite& w)
{
    struct file* f = open(name);
    // An exact-size copy, so that the handler's reads beyond the buffer are caught.
    const std::unique_ptr<char[]> user(new char[w.buffer.size()]);
    std::copy(w.buffer.begin(), w.buffer.end(), user.get());
    // before is taken before the handler runs. written.pos starts as a copy of w.pos, so the
    // handler moves the copy and w.pos keeps the original for expect_write_result.
    Written written{.before = Snapshot::of(state_), .after = {}, .result = 0, .pos = w.pos};
    // An unreachable write passes a null user pointer with the full count.
    written.result = kernel::proc_write(f, w.unreachable ? nullptr : user.get(), w.count, &written.pos);
    written.after = Snapshot::of(state_);
    kernel::proc_close(f);
    return written;
}

void ControlFileRig::expect_read(const char* name, const UserRead& r, std::string_view line, bool whole_line_only)
{
    struct file* f = open(name);
    // The buffer holds at most 256 bytes, while the handler is given the full count.
    const std::unique_ptr<char[]> user(new char[std::min(r.count, k_read_buffer_max)]);
    loff_t pos = r.pos;
    const ssize_t result = kernel::proc_read(f, user.get(), r.count, &pos);
    kernel::proc_close(f);

    std::string_view expected;
    ssize_t expected_result = 0;
    // A negative position is refused only on files that are not whole-line-only; on those files it
    // reads 0 bytes. Data comes back only for a non-zero count at a position inside the line, and
    // on whole-line-only files only at position 0. For example, position 2 with count 3 on "12
    // 7\n" expects " 7\n".
    if (r.pos < 0 && !whole_line_only) {
        expected_result = -EINVAL;
    } else if (r.count != 0 && r.pos >= 0 && static_cast<std::size_t>(r.pos) < line.size() &&
               !(whole_line_only && r.pos != 0)) {
        expected = line.substr(static_cast<std::size_t>(r.pos), r.count);
        expected_result = static_cast<ssize_t>(expected.size());
    }
    ORV7_FUZZ_CHECK(result == expected_result, "%s: read of %zu at %lld gave %zd, expected %zd (line \"%.*s\")", name,
                    r.count, static_cast<long long>(r.pos), result, expected_result, static_cast<int>(line.size()),
                    line.data());
    // Content is compared only when bytes came back.
    if (result > 0)
        ORV7_FUZZ_CHECK(std::string_view(user.get(), static_cast<std::size_t>(result)) == expected,
                        "%s: read \"%.*s\", expected \"%.*s\"", name, static_cast<int>(result), user.get(),
                        static_cast<int>(expected.size()), expected.data());
}

void expect_write_result(const UserWrite& w, const ControlFileRig::Written& written, ssize_t expected)
{
    ORV7_FUZZ_CHECK(written.result == expected, "write of \"%s\" (count %zu at %lld%s) gave %zd, expected %zd",
                    w.text().c_str(), w.count, static_cast<long long>(w.pos), w.unreachable ? ", unreachable" : "",
                    written.result, expected);
    // A non-empty write must end either refused or fully taken: a result of 0 or a partial count
    // breaks the contract.
    ORV7_FUZZ_CHECK(w.count == 0 || written.result < 0 || static_cast<std::size_t>(written.result) == w.count,
                    "a write of %zu bytes was answered %zd: its writer would retry the rest for ever", w.count,
                    written.result);
    // Only a positive result moves the position. For example, a write at 98 that is refused must
    // leave the position at 98.
    const loff_t moved = written.result > 0 ? written.result : 0;
    ORV7_FUZZ_CHECK(written.pos == w.pos + moved, "the position went from %lld to %lld with a result of %zd",
                    static_cast<long long>(w.pos), static_cast<long long>(written.pos), written.result);
}

}  // namespace orv7::fuzz
