// The core's pass over a window's controls: the captions of icon buttons
// (the kinds the native controls draw are left to them), and the
// new-style self-painting controls of each window's list
// (controls/w4ctllist).
// Main thread only.
#pragma once

#include <cstdint>

#include "controls/w4ctllist.h"

// Paints the icon-button captions of wn; during a full paint every one,
// otherwise only those whose selected state changed. The flag is not used.
void PaintControls(short wn, unsigned char flag);
// Paints every control of wn's control_list with the context (0, 0, wn).
void PaintNewControls(short wn, unsigned char flag);
