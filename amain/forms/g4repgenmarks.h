// The report designer's marks: the rows and section items marked in its
// panes, in the order of marking, the outline of the marked items while
// they are dragged, and the edits made on the marked rows: deleting them
// (with the rows that depend on them), moving marked fields sideways, and
// the ends of a drag (a definition row or a section item dropped, a row's
// inspector opened). Every edit first puts the window's record into
// editing; a record that cannot be edited receives nothing. Main thread
// only.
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

// Deletes the marked rows; false when nothing is marked. A Register takes
// its set's rows along (the sets nested under it move up one level), a
// Section its items, a Row its line; a Selection marked in the criteria
// preview is kept (with a beep).
bool RepGenDelRow(short wn);
// Moves every marked field by delta points; a field that would reach the
// page's left edge or another field on its line stays (with a beep).
void MoveRepGenSect(short wn, int delta);

// A dragged definition row dropped on the designer window at point: a set
// takes the target's set number (the two sets exchange theirs), another
// row moves to the target's set and place.
void DropRepGenDef(short wn, int32_t point, short row);
// A dragged section item dropped with the drag's offsets: a field moves
// to the target line (and dh sideways when more than 10), a line or a
// divider is put at the target line, the lines below moving down. A field
// landing on another, and a line dropped into the sections of another
// row type, are refused with a beep.
void DropRepGenSect(short wn, int32_t point, short row, short dh, short dv);
// Opens the inspector of definition row row (-1: nothing).
void RepGenOpenDefOld(short wn, short row);

// The drop highlight while items are dragged over window wn: in a
// designer window the definitions-pane row (tile 1) or the sections-pane
// item in drop mode (tile 2) under point becomes the drop target and is
// framed, the frame moving only when the target changes; elsewhere the
// highlight goes. A dragged field row is given its target unframed.
void RepGenHiliteDropField(short wn, int32_t point);
// Toggles the drop frame of DropMark() clipped to the sections pane of
// tile (tile 0: unclipped).
void RepGenMarkDropField(short wn, short tile);
