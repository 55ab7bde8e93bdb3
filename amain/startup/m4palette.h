// The colour palette of the drawing interface, and the reset of the print
// scaling.
#pragma once

#include <cstdint>

// A colour number of the drawing interface; undefined numbers are black.
using pattern = int32_t;

// Writes the pattern's red, green and blue (0..65535 each). Pattern 158
// takes a lighter shade while the front window's compile type is 10.
void SetM4RGB(pattern p, int* red, int* green, int* blue);

// The scaling values of a thread's print area: resolutions and the values
// that scale to them.
struct M4PrintScaling {
  int16_t hres;
  int16_t vres;
  int16_t hscale;
  int16_t vscale;
};
// The calling thread's print scaling.
M4PrintScaling& GetThreadPrintScaling();
// Sets all four values of the calling thread to 72 (unscaled output).
void ResetScaling();
