// The window-side members of the core's drawing interface: screen-report
// dividers, the time boxes and arrows of calendars and planners, the
// cursor over report windows, and the members that are empty or missing
// on this platform. Pens, text colours, frames in a colour and the label,
// icon, about and frame-caption strings are declared with the primitives
// (osdraw.h, ostext.h); the drop mark with the mouse feedback (osmouse.h).
// Main thread only.
#pragma once

#include "platform/osdraw.h"

void ScreenDrawDivider(int wn, int fromH, int fromV, int toH, int toV, int pattern);

// Time boxes of calendar and planner entries (colour numbers 1..52;
// 1001 and -1001 count as 3).
void TimeM4Rect(int wn, const M4Rect& r, int colour, bool filled, bool selected, int unused = 0);
void TimeM4ArrowUp(int wn, const M4Rect& r, int colour, int unused = 0);
void TimeM4ArrowDown(int wn, const M4Rect& r, int colour, int unused = 0);

// The cursor over window wn: arrow, pointing hand over a report link,
// I-beam over the window's text view.
enum OSCursorKind : int { kCursorArrow = 0, kCursorHand = 1, kCursorIBeam = 2 };
void CursMaintain(int wn);
// The cursor last set (tests).
int OSCurrentCursor();
struct OSCursorHooks {
  // The mouse position in core screen points; false none.
  bool (*mouse)(int* h, int* v) = nullptr;
  // Whether the point of the screen lies over a report link / the current
  // text view of the window.
  bool (*overLink)(int wn, int h, int v) = nullptr;
  bool (*overTextView)(int wn, int h, int v) = nullptr;
  void (*set)(int wn, int kind) = nullptr;
};
extern OSCursorHooks gOSCursorHooks;

// The main window's native part: its background picture (UI text 918 as
// a picture number above 0, else 1065) at the top left, at most 341 wide
// (mirrored: at 308, at most 344 wide), as high as the window, faded to
// 0.3, the background erased first.
void CocoaUpdateMasterW(int wn);

// Empty on this platform.
void DoMarkDropField(int wn);
void PaintPullDownMenu();
void SetFontBackgroundTransparent(int wn);
void NormalCursor();
void NormalM4Pen();
// Not provided: each logs and shows "Missing Stub: " and its name.
void OsPaintPrev();
void OsPaintNext();
void PaintSegment();
void M4Help();
