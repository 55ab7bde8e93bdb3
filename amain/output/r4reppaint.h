// Painting screen report and chat windows and the fixed parts of report
// and document preview windows. A least form until the report windows keep
// their rows with a line index: the body shows the window's screen lines
// (r4screenlines) one per 20 pixels under the scroll position, there are
// no header rows and no links. With the HTML-reports switch on the body is
// handed to the platform's web view. Main thread only.
#pragma once

#include <cstdint>

struct M4Rect;

// Paints the report body of window wn; inset is the part of the body
// below the last full row (the window painter passes 20).
void UpSRep(short wn, int16_t inset);
// Draws the page-header rows (none in the least form).
void DispRepHead(short wn);
// The fixed lines around the report body.
void UpRepFix(short wn);
// The page separators and the page label of a document preview.
void UpDocPreFix(short wn);
// Whether point (a core M4Point) lies on a report row of window wn: with
// row, on any text row (its number written there); without, only on a row
// with a drill-down action. rect receives the row's hit rectangle.
bool PtInRepLink(short wn, int32_t point, int* row, M4Rect* rect);

// The current page and the page count a document preview shows (1 and 1
// until documents are laid out for the screen).
void SetDocPrePages(short wn, int current, int count);
