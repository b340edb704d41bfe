// Sleeping as the kernel offers it, over the process clock (kernel/clock.h).
#pragma once

void msleep(unsigned int msecs);
