// Window furniture and control look-ups: bottom bars and borders, controls
// by kind, edit-field widths, the placing of paste-special windows and a
// few per-class facts. Main thread only.
#pragma once

#include <cstdint>

#include "controls/w4ctlstate.h"
#include "defs/d8controls.h"

class hstring;

// The run-time state of the first horizontal-tab control whose value is
// value (the state array grown up to it); null when none.
acdesc* WindowTileAcp(short wn, int value);
// Whether the definition holds a bottom bar (kind 67); false for wn 0.
bool WindowHasBottomBar(int wn);
// Whether the window has a bottom border; its pattern into *pattern.
bool WindowHasBottomBorder(int wn, int* pattern);
void SetSelType(int wn, int type);
// The n-th control (from 1) of the kind in definition order, its index
// into *index; null and -1 when there are fewer.
const Cdesc* NthControlOfType(int wn, int kind, int* index, int n);
// The tile of the first control of the kind; -1 none.
int TileForFirstControlOfType(int wn, int kind);
// The pixel width of the control showing field fn (a matrix cell by its
// row's column layout); 0 when none.
int GetEfFieldWidth(int wn, int fn);
// Places the paste-special window psWn opened from a field of wn so that
// it stays on screen (moving the mother up when that is enough).
void AdjustWindowsForPS(int wn, int psWn);
// Whether windows are being moved for a paste-special window right now.
bool AdjustWindowsForPS();
bool WindowNeedsDatabase(int wn);
// Gives an open window (1..100) an HTML bottom bar showing the text: the
// entry's flag set, the text in a new area (the one held before freed),
// the bar updated (UpdateBottomBorder) and the definition run again.
// Nothing for any other number.
void SetWindowAutomatedSales(int wn, const hstring& html);

constexpr int kControlBottomBar = 67;

// Whether the control is named name (exact): the name its builder gave it
// (list, chart and web-view controls), else its unbound field name.
bool ControlHasName(const Cdesc* cd, const hstring& name);

// Whether the window's class ends in "RClass" (case-sensitive) while the
// new report style is on.
bool WindowIsNewReportStyle(int wn);
