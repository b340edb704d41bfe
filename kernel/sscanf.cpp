/*
 * Walks format and input together: white space in the format skips any amount in both, literal
 * characters and %% must match one for one, and %d or %u skip leading spaces and read decimal
 * digits. Scanning stops at the first mismatch or at the end of either string, and the count of
 * stored values is returned.
 */
#include "sscanf.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>

namespace orv7::kernel {

namespace {

const char* skip_spaces(const char* s)
{
    while (std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    return s;
}

// Decimal digits at s into *value, wrapping modulo 2^64 as simple_strtoull does; the end, or null when
// no digit is there.
const char* parse_decimal(const char* s, std::uint64_t* value)
{
    if (!std::isdigit(static_cast<unsigned char>(*s)))
        return nullptr;
    std::uint64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*s)))
        v = v * 10 + static_cast<std::uint64_t>(*s++ - '0');
    *value = v;
    return s;
}

}  // namespace

int sscanf(const char* buf, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const char* s = buf;
    int stored = 0;
    while (*fmt != '\0' && *s != '\0') {
        if (std::isspace(static_cast<unsigned char>(*fmt))) {
            fmt = skip_spaces(fmt);
            s = skip_spaces(s);
            continue;
        }
        if (*fmt != '%' || fmt[1] == '%') {
            if (*fmt == '%')
                ++fmt;
            if (*fmt++ != *s++)
                break;
            continue;
        }
        const char conversion = fmt[1];
        fmt += 2;
        s = skip_spaces(s);
        // Only %d takes a '-': "-12" parses v as 12, then 0 - 12 wraps to its unsigned negation,
        // which the int cast turns into -12.
        const bool negative = conversion == 'd' && *s == '-';
        std::uint64_t v = 0;
        const char* end = parse_decimal(negative ? s + 1 : s, &v);
        // Any other conversion letter ends the scan with nothing stored for it.
        if (end == nullptr || (conversion != 'd' && conversion != 'u'))
            break;
        s = end;
        if (conversion == 'd')
            *va_arg(args, int*) = static_cast<int>(negative ? 0 - v : v);
        else
            *va_arg(args, unsigned*) = static_cast<unsigned>(v);
        ++stored;
    }
    va_end(args);
    return stored;
}

}  // namespace orv7::kernel
