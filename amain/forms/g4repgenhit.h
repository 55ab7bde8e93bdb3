// The report designer's pane geometry and what lies under a point: the
// definitions pane (tile 1, the listed definition rows), the sections
// pane (tile 2, section headers, lines, fields and dividers as laid out on
// paper) and the criteria preview (tile 3, the inputs of the report's
// criteria window). The rows are those of the window's report
// definition (matrix 0 of its "RepGenVc" record), each read within the
// matrix: an index outside its rows is never a hit.
//
// The pane layout follows the designer's painting: the panes' edges from
// the tile's rectangle, definition rows 16 pixels high from the tile-1
// scroll position, the sections walked in the order they are drawn.
// Main thread only.
#pragma once

#include <cstdint>

#include "base/m4filelock.h"  // M4Rect

// The pane rectangles of tile `tile` of window wn (window coordinates).
void RepGenDefsRect(short wn, short tile, M4Rect* rect);
void RepGenSectionsRect(short wn, short tile, M4Rect* rect);
void RepGenInputRect(short wn, short tile, M4Rect* rect);

// A definition row of the definitions pane under point: its index, type
// and rectangle. Rows not listed in the pane (the output, input and
// section rows) are skipped.
bool PtInRepGenDef(short wn, int32_t point, const M4Rect& pane, short* row, short* type, M4Rect* rect);

// A section item of the sections pane of tile under point: its type (13
// the section header, 15 a divider, 17 a line's Row, else the field's row
// type), rectangle and row index. In drop mode fields are not hit: a point
// over a field hits its line.
bool PtInRepGenSections(short wn, int32_t point, short tile, short* type, M4Rect* rect, short* row, bool dropMode);
// One set and section kind of that walk from the running top *top (grown
// by the sections' heights); origin gives the pane's left and right.
bool RepGenHitSections2(short wn, int32_t point, int set, int kind, const M4Rect& origin, int* top, short* type,
                        M4Rect* rect, short* row, bool dropMode);

// An input of the criteria preview (pane: the inputs area, already cut to
// the criteria window's width) under point: its row type, rectangle
// and row index.
bool PtInRepGenInput(short wn, int32_t point, short tile, const M4Rect& pane, short* type, M4Rect* rect, short* row);
