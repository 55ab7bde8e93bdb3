// The desktop side of the list controls, seen without a toolkit: what a
// native table asks of the core for its rows and cells, the column layout
// of matrix rows, the fonts of point-of-sale lists, the row colours of the
// tables, and the record ids of a record list's selection. The tables
// themselves are amac/qt/qtlists; these functions answer them headless, so
// tests reach them without a display.
//
// Tables number rows from 0, the core from 1: table row r shows logical
// row r + 1. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RlRow;

// ---- Rows of a record list ----

// A table's visible rows: the first and how many.
struct OsRowRange {
  int32_t location = 0;
  int32_t length = 0;
};

// The stored row for table row `row` of record-list control k, asking the
// core for rows that are missing or stale: a row near the visible range
// (from its first row to 100 rows below its end) fetches everything from
// that row to 100 rows past the visible range in one request; a row above
// the range or farther below is produced alone. Rows already asked for
// (old data or placeholders) are never asked again. While a reply is
// outstanding nothing is asked: the window is flagged and its tables
// reload once the reply is in (OSReloadTablesAfterReply).
const RlRow* GetRowAndUpdateCache(const OsRowRange& visible, int wn, int k, int32_t row);
// Whether some window waits for a reload after the outstanding reply, and
// whether wn does.
extern bool g_reload_tables_after_reply;
bool WindowWaitsForReplyReload(int wn);
// Called by the poll while no reply is outstanding: reloads the tables of
// every flagged window and clears the flags.
void OSReloadTablesAfterReply();

// The text a record-list cell shows for table row `row` and column number
// n (a column past the list's columns shows the last one); the display
// kind of that column through kind (0 text, 3 icon, 4 bar, 5 picture).
// A row whose data is outstanding shows the placeholder text (user
// interface text 31319): no stored row or no cells; a stale row stored
// more than 80 ms ago; old data stored more than 3000 ms ago; a
// placeholder.
std::string RecordListCellText(const OsRowRange& visible, int wn, int k, int32_t row, int n, int* kind);
// The number of rows of the list control: record list row total - 1,
// string and data lists their length; 0 for other kinds.
int32_t ListTableRows(int wn, int cn);
// The same for a table of control kind `kind`: task manager (58) its
// items, archive (62) its rows, status list (70) its jobs, panel rows (98)
// the control's rows; call queue (44), column grid (97), comments and
// descriptions (103, 104) have none here.
int32_t ListKindRows(int wn, int cn, int kind);
// Archive list, column n of table row `row`: the row's text (column 0 of
// a left-to-right window and column 2 of a mirrored one are empty); for
// the image column (1) the text is empty, *icon gets the row's icon number
// and *picture (when given) the row's own image bytes (empty none).
std::string ArchiveCellText(int wn, int32_t row, int n, int* icon, std::string* picture);
// Status list, column n of table row `row`: job type name, status text,
// file name, (3) the percent done in *percent with an empty text, (4) the
// percent with one decimal and "%". Empty for a row that is not there.
std::string StatusCellText(int wn, int32_t row, int n, double* percent);
// A string or data list's cell (column n of table row `row`): the row's
// first text in column 1 of a string list; column n - 1 of a data list.
std::string StringListCellText(int wn, int cn, int32_t row, int n);

// The record ids of the selected record-list rows in ascending row order
// (a row not loaded gives -1); false and nothing when none or more than
// 1000 rows are selected.
bool OSRLGetSelectionIDs(int wn, std::vector<int32_t>* out);
constexpr int kMaxSelectionIds = 1000;

// Row colours: the background and selection colours of a table row by the
// row's colour code (record lists: the stored row's; string lists: the
// row's colour), as 0..1 channels; false for none.
struct OsRGB {
  double r = 0, g = 0, b = 0;
};
int ListRowColourCode(int wn, int kind, int32_t row);
bool ListRowBackground(int code, int kind, bool bookkeeping, OsRGB* out);
bool ListRowSelection(int code, int kind, OsRGB* out);

// ---- Column layout ----

// One column of a matrix row's layout.
struct ColDesc {
  std::string title;       // empty for the row-number column (at most 255 bytes)
  std::string identifier;  // "rowno" or "col_<n>"
  int32_t left = 0;        // points from the row's left edge; negative: from the right edge
  int32_t width = 0;
  int32_t flip = 0;        // 0 on every flip
  bool stretch = false;    // takes the rest of its line
  int32_t alignment = 0;   // 0 left, 1 centre, 2 right
  bool shown = false;
  const void* description = nullptr;  // the matrix column (Cdesc); null for the row number
};

// The layout of the matrix row type on the flip (0: every flip), appended
// to columns; count is advanced by the columns added.
std::vector<ColDesc> CalcColDescs(int wn, int32_t* count, int rowType, int flip);
// 3-point gaps between the columns taking part (flip 0 or equal), and the
// stretching columns narrowed by what the right-anchored ones took.
void FixColumnPadding(std::vector<ColDesc>& columns, int32_t count, int flip);
// Point-of-sale and restaurant windows use big list fonts: true and the
// size (the machine's list font size when set, else by its screen size).
bool TableUsesBigFont(int wn, int* size);
// Column identifiers: colno_to_colid and id_to_colno (platform/ostext.h).
// The machine's list font settings that TableUsesBigFont reads (0: not
// set); the machine settings block sets them.
struct OsListFontSettings {
  int listFontSize = 0;
  int screenSize = 0;  // 0 large .. 3 extra large, as the settings choose
  int customerDisplayFontSize = 0;
};
extern OsListFontSettings gOsListFonts;

// ---- Record-list selection (table rows from 0; n from 1) ----

// A row is selected and the window's selection is in its record list
// (selection type 3, or any "KestavoWClass" window).
bool OSRLTestSelection(int wn);
// The first selected row (lowest; -1 none).
void OSRLFirstMarked(int wn, int32_t* out);
void OSRLSelectFirstItem(int wn);
// The record id of the first selected row into out (left alone when none
// is selected); returned.
int32_t OSRLFirstMarkId(int wn, int32_t* out);
bool OSRLTestOneSelected(int wn);
// With exactly one row selected: its record read into buffer (the read's
// result); false otherwise.
bool OSRLOneSelected(int wn, void* buffer);
// Selects row n (extending the selection or replacing it); with
// lookAhead the row a page below is scrolled into view first, so the row
// ends at the top of the list (or as high as the list's end allows); with
// show the row itself is scrolled into view.
void OSRLAddNoSelected4(int wn, int32_t n, bool lookAhead, bool extend, bool show);
void OSRLAddNoSelected2(int wn, int32_t n, bool lookAhead);
// The selection colour of string lists (dark appearance: the system's).
OsRGB TextHighlightColor();
