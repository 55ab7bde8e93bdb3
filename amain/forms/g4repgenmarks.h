// The report designer's marks: the rows and section items marked in its
// panes, in the order of marking, with their marks drawn and taken off,
// the outline of the marked items while they are dragged, and the drop
// highlight (the edits on the marked rows are forms/g4repgenedit). Main
// thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/m4filelock.h"  // M4Rect

struct RepGenMark {
  int row = -1;
  int type = 0;
  int tile = 0;  // 1 definitions, 2 sections, 3 criteria preview
  M4Rect rect{};
};
std::vector<RepGenMark> RepGenMarks(short wn);

// Marks a row; true when a new entry was added (the caller draws it).
bool SetSelRepGen(int wn, int row, const M4Rect* rect, int type, int tile, bool extend);
// Marks a section item (tile 2) and frames it.
void SetSelRepGenSectField(short wn, short row, bool extend, short type, const M4Rect* rect);
// Unmarks everything but row keep (-1: nothing kept).
void RepGenDesel(short wn, short keep);
// Frames every marked item moved by (dh, dv) inverting the pixels: a
// second call with the same offsets removes the outline.
void RepGenXorMarked(short wn, short tile, short dh, short dv);

// A point as the pointer gives it (in the window's content), moved into
// the panes' layout: the shown tab's own coordinates (its page lies below
// the window's fields and the tab bar), scrolled with the window.
int32_t RepGenPanePoint(short wn, int32_t point);

// The drop highlight while items are dragged over window wn: in a
// designer window the definitions-pane row (tile 1) or the sections-pane
// item in drop mode (tile 2) under point becomes the drop target and is
// framed, the frame moving only when the target changes; elsewhere the
// highlight goes. A dragged field row is given its target unframed.
void RepGenHiliteDropField(short wn, int32_t point);
// Toggles the drop frame of DropMark() clipped to the sections pane of
// tile (tile 0: unclipped).
void RepGenMarkDropField(short wn, short tile);
