// The drop target under the pointer while something is dragged inside the
// program: a window's record list, an edit field or a matrix cell gets a
// frame (drawn by the platform, platform/osmouse.h), and the target goes into
// the track state so that the drop knows where to put what is dropped.
// Main thread only.
#pragma once

#include <cstdint>

// Finds the drop target of window wn at the point and moves the frame to
// it; window 0, or a point over no target, removes the frame.
void RlistHiliteDropField(int wn, int32_t point);

// The window a drag is over, or is dropped on, becomes the drop window
// (0: none), and what the drop does there follows from it: a record, a
// list row or an archive row dropped on an archive or on another record
// window is linked to it (a list row dropped on an edit field is pasted
// there instead); dropped elsewhere the record itself is dropped. Only for
// the drags of records, rows and icons; other drags keep their own targets.
void SetDropWindow(int wn);
