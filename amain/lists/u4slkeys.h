// Keys, scrolling and searches on a window's string list. Main thread only.
#pragma once

// Scrolls list control cn so that row pos is the first visible row,
// bounded to 0 .. row count - visible rows; repaints when it moved.
void HandleSysListScroll(int wn, int cn, int pos);
// One scroll command on control cn: the scroll bar that governs it, its
// position and range (controls/w4scroll.h PreHandleScroll), the new
// position from the part worked on the native scroller (platform/osscroll.h
// Handle3Scroll; part -1 none, 1 page back, 3 page forward, -3 start, -2
// end, 4 and 5 a line, 2 the knob), applied by the window's class.
void Handle2Scroll(int wn, int cn, int part, void* scroller);
// The same with the control's own native scroller.
void HandleScroll(int wn, int control, int part);
// The native list reloads and scrolls to its last row / by n rows.
void LM4ScrollMax(int wn);
void LM4Step(int wn, int n);
// Moves the selection by delta rows (nothing when that leaves the list).
void SyslistMove(int wn, int delta, int flag);
// Selects the first row whose text begins with key (length-byte string),
// letter case ignored; the select string does not apply.
void LM4Search2(int wn, const unsigned char* key);
// Type-ahead: selects the next row whose text begins with the typed
// character raised to upper case, cycling through such rows. Rows are
// counted as the reader sees them (through the select string), so the row
// selected is the one shown. True when the key was the list's.
bool LHandleKey(int wn, int ch);
