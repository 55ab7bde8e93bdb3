// Clocks of the operating-system layer.
#pragma once

#include <cstdint>

// Calibrates the clocks and marks the start; the program entry calls it
// before anything else runs.
void InitTiming();
// Milliseconds since InitTiming, from the monotonic clock (64-bit: it does
// not wrap).
uint64_t MillisecondsSinceStart();
