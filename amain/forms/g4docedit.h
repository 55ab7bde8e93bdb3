// Editing the objects of a document layout window after a drag: moving
// the marked objects, a new size for the marked object, a new object
// drawn as a rectangle, and the inspector of the marked object.
//
// Least forms until the layout window is built: the form's rows change
// as the drag says and the window is repainted; the inspectors are not
// built, so opening one is logged.
#pragma once

struct M4Rect;

// Moves the marked objects by (dh, dv) window pixels.
void DocMoveSels(short wn, short dh, short dv);
// The first marked object takes the rectangle (window pixels).
void DocNewSize(short wn, const M4Rect* r);
// A new object of kind (1 text .. 6 page sum) in the rectangle, marked
// alone.
void DocNewRow(short wn, const M4Rect* r, short kind);
// Opens the inspector of the first marked object.
void DocOpenRow(short wn);
