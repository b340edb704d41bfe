/*
 * msleep sleeps on whichever process clock is installed, real or virtual.
 */
#include "delay.h"

#include "clock.h"

void msleep(unsigned int msecs) { orv7::kernel::clock().sleep_for(std::chrono::milliseconds(msecs)); }
