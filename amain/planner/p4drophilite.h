// The drop target under the pointer while something is dragged: record
// lists and report designs find their own; a week view's time box lands in
// a day column's hour slot, a resource planner's bar (moved whole, by an
// edge, or a new range) in a row's cell. The target is framed (the mouse
// feedback's drop mark) and its window, date, time and row label are left
// in the track state for the drop. Main thread only.
#pragma once

#include <cstdint>

// point: a core M4Point in window wn's coordinates; wn 0 removes the mark.
void HiliteDropField(short wn, int32_t point);

// What the platform's drag feedback asks of the core: the target under
// the last drag point (trackPoint) in the window under the drag; registered
// at start-up.
void HiliteDropUnderDrag();
