// The mouse feedback of the self-drawn windows on the headless platform
// layer: inverted and framed rectangles, pressed icons, the drag box that
// follows the pointer, the drop-target frame and the flush area. Nothing
// is drawn; each call is kept as data in call order (tests and
// diagnostics read it back). Rectangles are passed as their four edges
// (top, left, bottom, right) in the window's content coordinates.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One recorded call: its name, the window and up to five numbers.
struct OsMouseCall {
  std::string op;
  int wn = 0;
  int a = 0, b = 0, c = 0, d = 0, e = 0;
};

// The frame around the drop target that MarkDropField draws and removes:
// window 0 when none is shown, tile -100 for none.
struct OsDropMark {
  int16_t window = 0;
  int16_t tile = -100;
  int16_t top = 0, left = 0, bottom = 0, right = 0;
  // The field marked: a control from 1, a matrix cell from the matrix's
  // first field number on; -1 for any other target.
  int16_t field = -1;
};
OsDropMark& DropMark();
// Whether the drop mark is shown.
extern bool g_drop_field_on;
// The last drag location given to the core (a core M4Point).
extern int32_t trackPoint;
// The core highlights the drop target under trackPoint in the window
// under the drag (registered at start-up; null: no highlight).
extern void (*gOSHiliteDropTarget)();
// The desktop side's drop mark: a frame view over the target (tag -3 in
// the window's content), shown, moved or removed; null members do nothing.
struct OSDropMarkShell {
  void (*show)(const OsDropMark& mark) = nullptr;
  void (*remove)(int wn) = nullptr;
};
extern OSDropMarkShell gOSDropMarkShell;

void InvertM4Rect(int wn, int top, int left, int bottom, int right);
void XorM4Rect(int wn, int top, int left, int bottom, int right);
// Draws picture icon centred on (h, v), at most 36 x 36 (its number as
// text when there is no such picture); erase: the background first.
void R2PlotIcon(int wn, int icon, int h, int v, bool erase);
// Moves the drag box (offsets from the pointer) to the pointer at (v, h)
// and lets the core highlight the drop target under the drag.
void TrackDragBox(int wn, int v, int h, int top, int left, int bottom, int right);
// Puts back what the drag box covered.
void RestoreTrackBox(int wn);
// Removes the drop box shown in window wn.
void RemoveDropBox(int wn);
// Draws (on) or removes the frame described by DropMark().
void MarkDropField(bool on);
// Adds the rectangle to the window's flush area.
void AddM4FlushRect(int wn, int top, int left, int bottom, int right);
// Gives control cn of the window the keyboard focus.
void OsFocusControl(int wn, int cn);

// The calls so far, oldest first; and forgetting them (the drop mark too).
const std::vector<OsMouseCall>& HeadlessMouseCalls();
void HeadlessMouseReset();
