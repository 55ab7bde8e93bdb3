// The frame of a self-drawn input field (the report designer's input rows
// and check boxes), with its focus and highlight states. Draws into the
// current port and keeps no state. Main thread only.
#pragma once

#include "base/m4filelock.h"  // M4Rect

struct Cdesc;

// Frames the input field whose text area is r (window coordinates) and
// adds the frame's area to the window's flush area. The control is not
// consulted.
void DrawOneEFFrame(short wn, const M4Rect* r, bool focused, bool highlighted, const Cdesc* control);
