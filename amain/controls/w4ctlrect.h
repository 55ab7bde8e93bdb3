// Control rectangles in window coordinates, the control under a point,
// the function buttons of handset windows, selecting a control or an icon
// and the clicks of self-drawn check boxes and radio buttons.
// Main thread only.
#pragma once

#include <cstdint>

#include "base/m4filelock.h"  // M4Rect

struct Cdesc;

// Control cn's rectangle in window coordinates: placed in its tile, the
// tab's laid-out edges, the browse arrows of handsets, mirrored in a
// mirrored window (mirror set), the tile's scroll offset added
// (withTileOffset set), centred for a centred control. False (rect
// untouched) when the control does not exist.
bool GetContRect(int wn, int cn, M4Rect* rect, bool mirror, bool withTileOffset);
// The control under the point among those the core hit-tests (its number
// in cn and its rectangle in rect), or null with cn = the control count.
const Cdesc* PtInM4Control(int wn, int32_t point, M4Rect* rect, int* cn);
// The n-th function button of a handset window (compile type 1): push
// buttons on tile -1 stacked 45 pixels apart from y = 5.
bool FindWindFunctionButton(int wn, int n, int* cn, int* action, const Cdesc** descriptor);
void SelectNormalControl(int wn, int cn);
void SelectIcon(int wn, int cn);
// True when nothing changed (the caller redraws the control as it is).
bool HitM4Check(int wn, int cn);
bool HitM4Radio(int wn, int cn);
