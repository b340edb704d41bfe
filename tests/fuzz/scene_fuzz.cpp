// The scene-file reader with any text. Its contract: a sky whose every value lies within the documented
// limits, or a SkyError whose message names the file and stays short whatever the value it shows;
// nothing else escapes, nothing hangs or overflows the stack (the seeds and the dictionary nest
// deeply), and a small input makes no large allocation (scripts/fuzz limits both).
//
// Scan tables a scene names are read from dtv-scan-tables; a text with a path in it ('/', or a \u
// escape that could spell one) is passed over, so that the fuzzer reads no other file of the machine.
#include <cstdint>
#include <string_view>

#include "sim/defaults.h"
#include "sim/scene.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/sky_ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.find('/') != std::string_view::npos || text.find("\\u") != std::string_view::npos)
        return -1;  // not added to the corpus
    constexpr std::string_view k_source = "fuzz.json";
    constexpr std::size_t k_longest_message = 8192;
    try {
        orv7::fuzz::expect_sky_in_range(orv7::sim::parse_scene(text, k_source));
    } catch (const orv7::sim::SkyError& e) {
        const std::string_view message = e.what();
        ORV7_FUZZ_CHECK(message.starts_with("fuzz.json: ") && message.size() > k_source.size() + 2,
                        "the message \"%s\" does not name the file or says nothing", e.what());
        // A message shows the head of a value, never all of it (a scan table's name, at most a path,
        // is the longest thing it may hold whole).
        ORV7_FUZZ_CHECK(message.size() <= k_longest_message, "a message of %zu bytes for %zu bytes of input",
                        message.size(), size);
    }
    return 0;
}
