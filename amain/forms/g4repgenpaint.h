// Painting of the report designer window ("RepGenDClass"): the
// definitions pane (tile 1, one line per listed row), the sections pane
// (tile 2, the report laid out as on paper: sections with their lines,
// fields, texts and dividers) and the criteria preview (tile 3, the inputs
// where the criteria window shows them), and the single rows and items
// that marking redraws. Every paint goes through the core's drawing calls
// into window wn; the thread's drawing window and tab are put back after.
// Main thread only.
#pragma once

#include "base/m4filelock.h"  // M4Rect
#include "forms/g4repgendef.h"

// Paints the visible panes of designer window wn.
void UpdateRepGenD(short wn);
// Draws definition row `row` in rect (its background marked or not, its
// description indented by its level).
void DisplayRepGenDefRow(short wn, short row, M4Rect* rect, bool marked);
// The rectangle in which row `row` is listed; false when it is not shown
// (a hidden type, beyond the rows, or its pane's tile not on screen).
bool RepGenDefDispRowRect(short wn, short row, M4Rect* rect);
// The preview of an Input row or of a Selection row's input field in
// pane.
void DisplayRepGenInput(short wn, short row, M4Rect* pane, bool marked);
// The preview of a Checkbox, Radiobutton or Selection Text row in pane.
void DisplayRepGenCheckBox(short wn, short row, M4Rect* pane, bool marked);

// Draws the sections of set `set` and kind `kind` one below the other from
// the top of pos (the pane's edges in its scrolled coordinates) and moves
// that top below them.
void ScreenIntRepGen2(short wn, const RepGenView& view, M4Rect* pos, short set, short kind);
// The frame of a section item of row type `type`, clipped to the sections
// pane.
void MarkRepGenSectField(short wn, short type, const M4Rect* rect, bool marked);
