// The kernel's sscanf, for the conversions a driver's text files use: %d and %u in decimal, white space,
// literal characters. It differs from the C library's where a driver notices: a number needs a digit
// first (%u takes no sign at all, %d only '-'), and a value too large wraps instead of saturating.
#pragma once

namespace orv7::kernel {

// The number of conversions stored; it stops at the first input that does not match.
int sscanf(const char* buf, const char* fmt, ...) __attribute__((format(scanf, 2, 3)));

}  // namespace orv7::kernel
