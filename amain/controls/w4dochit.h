// Presses in the document layout editor (windows of type 11): a handle of
// a marked object starts a resize, an object is picked and moved, empty
// paper starts a rubber band, an armed drawing tool starts a new object.
#pragma once

#include <cstdint>

struct M4Rect;

// The editor's design area: the window's list rectangle from its
// definition, else its whole content.
void DocDesignArea(int wn, M4Rect* r);
// True when the press at point was the layout editor's.
bool HitLayoutEditor(int wn, int32_t point, bool shift);
