// The report designer's edits on its marked rows: deleting them (with the
// rows that depend on them), moving marked fields sideways, and the ends
// of a drag (a definition row or a section item dropped, a row's
// inspector opened). Every edit first puts the window's record into
// editing; a record that cannot be edited receives nothing. A marked row
// index is checked against the rows before it is used. Main thread only.
#pragma once

#include <cstdint>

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

