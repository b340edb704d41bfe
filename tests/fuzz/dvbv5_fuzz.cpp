// The dvbv5 channel-file reader as the sky uses it (a scan table made a one-satellite sky) with any
// file content. Its contract: a sky whose every transponder lies within the documented limits, or a
// SkyError whose message names the file; nothing else escapes, nothing hangs.
//
// libdvbv5 reads files only, so each input is written to one temporary file first.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "sim/defaults.h"
#include "sim/scan_table.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/sky_ranges.h"

namespace {

// The file every input goes through, removed when the process ends normally.
class InputFile {
public:
    InputFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orv7-fuzz-dvbv5-XXXXXX").string();
        fd_ = mkstemp(pattern.data());
        ORV7_FUZZ_CHECK(fd_ >= 0, "no temporary file in %s", pattern.c_str());
        path_ = pattern;
    }
    ~InputFile() { std::filesystem::remove(path_); }

    const std::filesystem::path& write(const std::uint8_t* data, std::size_t size)
    {
        ORV7_FUZZ_CHECK(ftruncate(fd_, 0) == 0, "the temporary file cannot be emptied");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            ORV7_FUZZ_CHECK(n > 0, "the temporary file cannot be written");
            done += static_cast<std::size_t>(n);
        }
        return path_;
    }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static InputFile file;
    const std::filesystem::path& path = file.write(data, size);
    try {
        orv7::fuzz::expect_sky_in_range(orv7::sim::sky_from_scan_table(path, 1, "Fuzz-1.0E"));
    } catch (const orv7::sim::SkyError& e) {
        const std::string_view message = e.what();
        ORV7_FUZZ_CHECK(message.starts_with(path.string() + ": "), "the message \"%s\" does not name the file",
                        e.what());
    }
    return 0;
}
