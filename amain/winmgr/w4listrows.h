// Rows that scripts add to a list control of a window (ADDLISTROW,
// ADDLISTROW2, ADDLISTDATA), the row questions of the matrix display (row
// type, struck over), the fixed-font string lists and the disposal of
// cached record-list rows. Main thread only.
//
// A list control's script rows live in one byte area (big-endian numbers):
// the row count (4), the last row's start (4), then the rows. A row: its
// length counted from its start (4; 0 until the row is closed), the first
// number (2), the text as a length-byte string (at most 255), the second
// and the third number (2 each), then pairs of length-byte strings (column
// name, value; each cut to 255 bytes).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/hstring.h"

class row;

// Appends a row to the list data of the control named control (exact name)
// of window wn; nothing when the window has no such control.
void AddListRow(int16_t wn, const hstring& control, int16_t first, const hstring& text, int16_t second,
                int16_t third);
// Appends a column pair to the control's last row; nothing before the
// first row.
void AddListData(int16_t wn, const hstring& control, const hstring& name, const hstring& value);
// The control's list data (null when it has none).
const std::vector<uint8_t>* ListData(int16_t wn, const hstring& control);

// One row read back from list data.
struct ListDataRow {
  int16_t first = 0, second = 0, third = 0;
  std::string text;
  std::vector<std::pair<std::string, std::string>> pairs;
};
// The rows of an area, walked with every read bounded by its size: a row
// whose length is 0 (not the last), runs past the end or cannot hold its
// fields ends the walk; the last row runs to the end of the area.
std::vector<ListDataRow> ReadListData(const std::vector<uint8_t>& area);

// Whether the window's first string list is drawn in a fixed-width font.
bool WindowUsesFixedFontStringList(int16_t wn);
// The row type of a matrix row of the window, and of row rowNumber of its
// record (1 beyond the last row or without a register or block).
int MatrixRowType(int16_t wn, row& r);
int MatrixRowType(int16_t wn, int rowNumber);
// Where a matrix row of the window keeps its row type (the matrix's row
// type field, else a register's first row field "stp"); -1 when every row
// is of type 1. A walk over many rows looks it up once.
int MatrixRowTypeFo(int16_t wn);
// The row type kept at fo in a row's bytes (1 without bytes or with fo
// below 0): the one reading of a matrix row's type.
int RowTypeAt(const void* rowBytes, int fo);
// Whether matrix row rowNumber of the record is drawn struck over.
bool MRowStruckOver(int16_t wn, int rowNumber, struct FileDesc2* reg, void* record);
bool MRowStruckOver(int16_t wn, int rowNumber);
// Whether the record's invalid marker is set.
bool InvalidTest(struct FileDesc2* reg, const void* record);
// Releases a cached record-list row: its data block unless null or -1,
// then the row.
struct RLRow {
  void* data;  // owned (malloc); null or -1: not loaded
};
void DisposeRLRow(void* row);
