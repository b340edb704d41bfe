// printk as the kernel offers it: a format string that may start with a level prefix (KERN_INFO ...).
// Lines go to a replaceable sink; the default sink writes them to standard error.
#pragma once

#include <functional>
#include <string_view>

#define KERN_SOH "\001"
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"

// Level used for a line without a prefix, as the kernel's default message level.
inline constexpr int k_printk_default_level = 4;

int printk(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

namespace orv7::kernel {

// Receives the level (0..7) and the text without its level prefix, newline included.
using PrintkSink = std::function<void(int level, std::string_view text)>;

// Installs a sink and returns the previous one; an empty sink restores the standard-error sink.
PrintkSink set_printk_sink(PrintkSink sink);

}  // namespace orv7::kernel
