// The document layout window's geometry and marks: an object's rectangle
// in window pixels from its edges in document units (the layout scale,
// the drawing origin and the view mode that hides objects by page kind),
// the window's mark list in the order of marking, the eight handles of a
// marked object and the selection operations the mouse handlers call.
#pragma once

#include <cstdint>
#include <vector>

struct M4Rect;

// The layout scale (1.0 at start; set from the form's zoom when a layout
// window is painted), the view mode (-1 every row; 0..3 the page kinds
// first, middle, last, only) and the drawing origin in document units.
double& DocLayoutScale();
int16_t& DocViewMode();
int16_t& DocOriginX();
int16_t& DocOriginY();

// Rows of the layout's form (matrix 1 of the window's "DocVc" record).
int DocRowCount(short wn);
// The window rectangle of row; 32767 on every side for a row hidden in
// the view mode or a form without rows.
void DocGetLocalRect(short wn, short row, M4Rect* out);
// Whether the row is hidden in the current view mode.
bool DocRowHidden(short wn, short row);

// The mark list, first marked first.
std::vector<int16_t> DocMarks(short wn);
// The row's position in the mark list; -1 when not marked (or wn 0).
short DocMarked(short wn, short row);
// Marks a row: added to the marks, or made the only mark.
void SetSelDoc(short wn, short row, bool add);
// Removes every mark but keep (-1: none) and erases their handles.
void DocDesel(int wn, int keep);
// A rectangle in document units.
struct M4FRect {
  double left = 0, top = 0, right = 0, bottom = 0;
};
// The same, widening bounds (when given) edge by edge to take in the
// document rectangle of every row whose mark was removed.
void DocDesel(int wn, int keep, M4FRect* bounds);
// Replaces the mark list (the editing operations empty it or mark a
// single row); repaints.
void DocSetMarks(short wn, const std::vector<int16_t>& marks);
// Whether row is among the entries of a copy of a mark list.
bool DocWasMarked(short wn, short row, const std::vector<int16_t>& list);
// Marks every row whose rectangle lies strictly inside the band.
void DocXorMark(short wn, const M4Rect* band);
// Frames the marked rows' rectangles moved by (dx, dy) with exclusive-or
// drawing: a second call with the same offset erases them.
void DocXorMarked(short wn, short dx, short dy);
// The eight handles of a marked object around r, drawn in invert mode (a
// second drawing erases them).
void DocDrawHandles(short wn, const M4Rect& r);
// Whether pt lies in the 5 by 5 handle square around (x, y).
bool PtInCorner(int32_t pt, short x, short y);
// Whether inner lies strictly inside outer.
bool RectInRect(const M4Rect* inner, const M4Rect* outer);
