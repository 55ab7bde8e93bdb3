// Follow-ups of the small controls whose click does more than change a
// value: tabs, the sound tool, clicks in a window's string list and the
// pop-up menu of a drop-down control; two small services of the report
// designer (the rectangle of a definition row, the start of a track on a
// section field). Main thread only.
#pragma once

#include <cstdint>

#include "base/m4filelock.h"  // M4Rect

struct OSMenu;

void HTabButAfter(short wn, short cn);
void VTabButAfter(short wn, short cn);
// Opens "SoundToolWClass"; its window number, 0 when none opened.
int HitSoundTool(short wn, const void* descriptor);
// A click or double click in the window's string list; true when handled.
bool HandleListClick(short wn, bool doubleClick);
// A new menu of the control's set values (the caller shows and frees it).
OSMenu* GetPopUpMenu(int wn, int cn);
// Applies the choice of item (0-based) of the control's pop-up; an item
// outside the menu GetPopUpMenu builds does nothing.
void SelectPopUpMenu(int wn, int cn, int item);
void RepGenDefRowRect(short wn, const M4Rect& area, short row, M4Rect* out);
void RepGenHitSections3(short wn, int32_t point, bool shift, int kind, const M4Rect& rect, int position);
