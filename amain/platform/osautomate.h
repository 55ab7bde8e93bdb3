// Pointer and menu automation for macro playback, seen without a toolkit:
// before each replayed action the pointer glides to what the action
// concerns, clicks are synthesised there, and the player's next step is
// scheduled. The path, speed and timing are decided here; the desktop
// side (amac/qt/qtautomate) moves the pointer, finds view rectangles on
// screen and delivers the synthetic events.
//
// Synthetic input reaches only this program's windows: a point outside
// them moves nothing and clicks nothing (the desktop side refuses it), so
// a replayed macro can never act in another program.
//
// Coordinates are display points, origin at the top left of the main
// display, y downwards. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/osdraw.h"  // OSRectF

struct OSPointerShell {
  // The pointer's position; false when it is not known.
  bool (*location)(double* x, double* y);
  void (*setLocation)(double x, double y);
  // A mouse move and a left click at a point inside one of this program's
  // windows; false (nothing done) outside them.
  bool (*postMove)(double x, double y);
  bool (*postClick)(double x, double y);
  // The rectangle on screen of control n of window wn (a toolbar item of
  // that tag when the control has no view), of row `row` of its record
  // list, string list or archive list (what: 1, 2, 3; a record list's row
  // scrolled into the middle first, over scrollMs), or of its close
  // button (what 4); false without one.
  bool (*screenRect)(int wn, int what, int n, int row, int scrollMs, OSRectF* out);
  // Waits ms milliseconds keeping the user interface responsive (null:
  // passes of the run loop).
  void (*sleep)(int ms);
  // Runs the player's next step after ms milliseconds.
  void (*schedule)(int ms);
  // The operations-menu button of window wn holding the item (group 12:
  // the window's own menu, found by procedure name or item number; other
  // groups the operations menu, by procedure name): its rectangle on
  // screen and the item's index in its menu; false without one.
  bool (*opsMenuButton)(int wn, const std::string& item, int group, OSRectF* rect, int* index) = nullptr;
  // Opens that menu and, after intervalMs, moves onto item `index` and
  // chooses it (ticks: the milliseconds left for the choice).
  void (*openOpsMenu)(int wn, const std::string& item, int group, int index, int intervalMs, int ticks) = nullptr;
};
extern OSPointerShell gOSPointerShell;

// Glides the pointer to the rectangle's centre in `durationMs`: the
// natural time of a glide is 1.5 ms a pixel + 300 ms; when that is
// shorter the pointer first waits the difference. Steps of 10 ms.
void OSMoveMouseCursorToRect(const OSRectF& rect, int durationMs);
void OSMoveMouseCursorToControl(int wn, int n, int durationMs);
void OSMoveMouseCursorToSListRow(int wn, int row, int durationMs);
void OSMoveMouseCursorToArchiveRow(int wn, int row, int durationMs);
void OSMoveMouseCursorToRlRow(int wn, int row, int durationMs);
void OSMoveMouseCursorToCloseWindowButton(int durationMs, int wn);
// Glides by (dx, dy) from where the pointer is, writing "mouse-move dx,dy"
// and a "moveto x,y tdelta f" line a step to standard output.
void OSMoveMouseCursor(int dx, int dy, int durationMs);
// A mouse move, a left click (down and up) at the display point.
void OSMoveMouseEvent(int x, int y);
void OSClickMouseEvent(int x, int y);
// The player's next step after delayMs.
void OSScheduleNextMacro(int delayMs);
// Glides to the operations-menu button that holds the item; opens that
// menu and has the item chosen (the menu's timer: OpsMenuTiming).
void OSMoveMouseCursorToOpsMenu(int durationMs, int wn, const std::string& item, int group);
void OSOpenOpsMenu(int durationMs, int wn, const std::string& item, int group);
// The pointer's way down an open menu to item `index` (7 points left and
// 24 down onto the first, 16 down a further item), the move events at the
// pointer, then the ticks left.
void SelectOpsMenuSteps(int index, int ticks);
// The scroll target of a record-list row at y (height h) in a list whose
// visible part is c high: the row centred, never above the top.
double RlRowScrollTarget(double y, double h, double c);
// The timer of an operations-menu choice of duration d: when it fires and
// the milliseconds left for the choice after it.
void OpsMenuTiming(int d, int* intervalMs, int* ticks);
