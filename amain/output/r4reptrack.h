// Using a screen report window (and the click handling of chat windows):
// the selected row (the window's selrow, -1 none), the hit test that maps
// a point to a row, the mouse, Return, search, copy and drill-down. Rows
// are read, never changed. Main thread only.
#pragma once

#include <cstdint>
#include <string>

struct M4Rect;

// Whether point (a core M4Point) lies on a text row of window wn: with
// row, on any text row (its number written there); without, only on a row
// with a drill-down action. rect receives the row's hit rectangle: from
// 8 to 23 pixels below the row's line, across its measured width.
bool PtInRepLink(short wn, int32_t point, int* row, M4Rect* rect);
// A press at point in report or chat window wn; true when it lies on a
// row (a track of kind 40 then remembers the row).
bool Rep2Hit(int wn, int32_t point, bool shift, bool doubleClick);
// The release of that press: over the same row it selects it and, for a
// row with an action, drills down, unless the press was the second click
// of a double click (the first one drilled down already); the window is
// repainted.
void EndTrackRep(int wn, int32_t point, bool doubleClick);
// Return in a report window: a search for the window's search text
// ("searchstr") unless preferRow and the selected row has an action, which
// then drills down.
void RepWOK(int wn, bool preferRow);
// Searches forward from the selected row (from the first body row without
// one) for a text row containing text, ignoring case; the row found
// becomes the selected row and is scrolled into view. No hit clears the
// selection and beeps. Only the first 255 bytes of a row are searched.
// The row found, -1 none.
int RepSearch(int wn, const std::string& text);
// Drills down on the selected row with its action, text and argument.
void DrillDownRepString(int wn);
// Puts the selected row's text on the clipboard.
void CopyRepString(int wn);
// Scrolls window wn so that the display line is in view.
void ShowRepLine(int wn, int32_t line);
// The scroll bar of report window wn spans a page of the given height and
// the report's content; the native bar follows when either changed.
void SetRepScrollRange(int wn, int32_t page);
