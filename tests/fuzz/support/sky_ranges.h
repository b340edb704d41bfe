// What a sky read from a scene or a channel file may hold: every value inside the limits the readers
// document (sim/scene.h, sim/defaults.h), every name it refers to present.
#pragma once

#include "sim/sky.h"

namespace orv7::fuzz {

// Fails the run, naming the value, when the sky holds anything outside its limits.
void expect_sky_in_range(const sim::Sky& sky);

}  // namespace orv7::fuzz
