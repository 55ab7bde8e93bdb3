// Presses in the document layout editor (windows of type 11): a handle of
// a marked object starts a resize, an object is picked and moved, empty
// paper starts a rubber band, an armed drawing tool starts a new object;
// presses in the report designer's three panes.
#pragma once

#include <cstdint>

struct M4Rect;

// The editor's design area: the window's list rectangle from its
// definition, else the window's content rectangle (below its top strip),
// else the whole window.
void DocDesignArea(int wn, M4Rect* r);
// True when the press at point was the layout editor's.
bool HitLayoutEditor(int wn, int32_t point, bool shift);
// Presses in the report designer ("RepGenDClass"): on each tab on screen
// a definition row, a section item or an input of the criteria preview
// starts a drag and is marked. True when the last tab on screen took the
// press.
bool HitRepGenDesigner(int wn, int32_t point, bool shift);
