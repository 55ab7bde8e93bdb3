// Native scroll bars as the core reaches them. The headless layer keeps,
// per window and control, what the scroller shows: the highest position it
// stands for, the knob's place and length as fractions of the bar, and
// whether it can be worked. The desktop front end shows the same numbers on
// its scroll-bar widget and reports a dragged knob through
// OsScrollerDragTo. Main thread only.
#pragma once

#include <cstdint>

struct OsScroller {
  int32_t top = -1;          // highest position (-1: the whole range shown)
  int32_t value = 0;         // knob position, 0..top
  int32_t page = 0;          // visible extent, in the same units
  float floatValue = 0;      // knob place: value / top, 0..1
  float knobProportion = 1;  // knob length: page / (top + page), at most 1
  bool enabled = true;
  bool horizontal = false;   // wider than high: the line arrows run backwards
};

// The scroller of control cn of window wn, created on first use; null for
// a window outside 1..100 or a control outside 0..32767.
OsScroller* OsScrollerOf(int wn, int cn);
// Forgets the scrollers of a window (-1: of every window).
void OsForgetScrollers(int wn);
// The user dragged the knob to fraction f (0..1) of the bar.
void OsScrollerDragTo(int wn, int cn, float f);
// Told after the core set a scroller (SetM4Scroll): the desktop front end
// shows the new numbers on its widget. Null: nothing to tell.
extern void (*gOSScrollerChanged)(int wn, int cn);

// Shows positions 0..top with the knob at value (clamped into 0..top) and
// page units visible. top and value -1 show a full bar (knob at 0, as long
// as the bar); so does a top of 0, when the page covers the whole range.
// A value of -1 with a range leaves the knob where it is. enabled 0 greys
// the bar out.
void SetM4Scroll(int wn, int cn, void* scroller, int32_t top, int32_t value, int enabled, int32_t page = 0);

// The new position after the user worked part `part` of the scroller:
// -3 start (minimum), -2 end (maximum), -1 and 0 none (current), 1 page
// back, 3 page forward, 4 line back, 5 line forward, 2 and 6 the knob (its
// place scaled onto minimum..maximum - page + 1: a result of 1 counts as
// 0, one within 10 of a maximum of 11 or more snaps to the maximum); any
// other part gives current. line is the line step; minimum and maximum are
// the core's range of the bar. The caller repaints.
int32_t Handle3Scroll(int wn, int cn, int part, void* scroller, int32_t current, int32_t position,
                      int32_t page, int32_t line, int32_t minimum, int32_t maximum);

// Scrolls a text field: missing on this platform (reported as such).
void TextFieldSetScr(int wn, int cn, int32_t position, int flag);

// What the scroll code asks of the windows' views (defined with them):
// whether the window is drawn as active (the key window, the host of the
// key pane, or any window of a device type without an inactive look), and
// whether tile t is on screen (tiles -1 and 0 always; a page while shown),
// and a shown page's offset from the top of the window's content (0, 0
// for tiles 0 and -1, for pages not shown and where pages have no views).
bool IsActiveWindow(int wn);
bool WindowM4Active(int wn);
bool GUITileActuallyVisible(int wn, int t);
void GetTileOffset(int wn, int t, int* dx, int* dy);
