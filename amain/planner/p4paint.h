// Painters of the calendar, planner, invoice and restaurant-table windows
// that lay out and draw their data themselves: the date picker and the
// half-year calendar (month grids), the resource-type month planner (one
// row of numbers per resource type), the point-of-sale invoice's caption
// and item-list page size, and the restaurant table layout (a floor image
// with one box per table). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/m4filelock.h"  // M4Rect

void PaintDatePicker(short wn);
void PaintHalfYear(short wn);
void PaintRTMonth(short wn);
void PaintPOSInvoice(short wn);
void PaintTableLayout(short wn);

// The tables of a layout buffer of size bytes drawn in the view's
// rectangle a: each box filled with its pattern, framed in pattern 5, its
// three lines 20, 40 and 60 pixels below its top. Stops at the end marker
// and at a table cut short by the buffer's end.
void DrawTableBoxes(short wn, const M4Rect& a, const void* buffer, int size);

// The resource-type buffer (big-endian): a 32-bit row count N (0 or less:
// no rows); N rows of a 32-bit item count M, a 32-bit resource-type
// identifier, a length-byte code, 4 bytes, then M items of 8 bytes, the
// 32-bit number shown, 4 bytes, the 32-bit status, 4 bytes and a
// length-byte string. Reading stops at the end of the buffer: a row or
// item cut short is not read.
struct ResTypeItem {
  int32_t number = 0;
  int32_t status = 0;
};
struct ResTypeRow {
  std::string code;
  std::vector<ResTypeItem> items;
};
std::vector<ResTypeRow> ReadResTypeBuffer(const uint8_t* buffer, size_t size);
// The text of an item's number: "**" when it has more than dayWidth + 2
// characters.
std::string ResTypeNumberText(int32_t number, int dayWidth);
// The rows of the buffer drawn into the inside i of the grid: rows before
// `first` skipped, at most `visible` drawn.
void DrawResTypeRows(short wn, const M4Rect& i, const std::vector<ResTypeRow>& rows, int first, int visible,
                     int dayWidth, int dayHeight, bool mirrored);
