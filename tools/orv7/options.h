// Parsing of the tool's values: frequencies, symbol rates, polarisation, delivery system, LNB type,
// voltage, seed and DiSEqC bytes. Each parser throws UsageError with a message that says what was wrong and what is
// allowed.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <linux/dvb/frontend.h>

#include "host/scan/lnb.h"

namespace orv7::tool {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "11362" (MHz, values below 100000), "11362000" (kHz) or with a unit: "11362.5MHz", "11362500kHz",
// "11.3625GHz". Returns kHz.
std::uint32_t parse_frequency_khz(std::string_view text);

// "27500" (kSym/s, values below 100000) or "27500000" (Sym/s). Returns Sym/s, never 0.
std::uint32_t parse_symbol_rate(std::string_view text);

// "H", "V", "HORIZONTAL", "VERTICAL" in any case.
host::Polarisation parse_polarisation(std::string_view text);

// A name of the LNB catalogue (host/scan/lnb.h), in any case.
const host::LnbType& parse_lnb(std::string_view text);

// "13", "18", and "off" when `off_allowed`.
fe_sec_voltage parse_voltage(std::string_view text, bool off_allowed);

// A whole number from 0 to 2^64 - 1.
std::uint64_t parse_seed(std::string_view text);

// "DVBS", "DVBS2" or "AUTO"; AUTO is SYS_UNDEFINED: the driver searches both standards.
fe_delivery_system parse_delivery_system(std::string_view text);

// Hexadecimal bytes, "E0 10 38 F3", "0xe0 0x10", or one word "E01038F3".
std::vector<std::uint8_t> parse_bytes(const std::vector<std::string>& words);

}  // namespace orv7::tool
