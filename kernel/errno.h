// Error numbers a driver returns that user-space errno.h does not define, or numbers differently.
#pragma once

#include <cerrno>

// The system call is restarted after the signal is handled (kernel-internal).
inline constexpr int ERESTARTSYS = 512;
// Remote I/O error as the MIPS kernels number it (x86 numbers it 121).
inline constexpr int EREMOTEIO_MIPS = 140;
