// Native record lists and string lists as the core reaches them. The
// headless layer keeps, per window, the selected table rows of its record
// list (table index = logical row - 1), the first visible table row, the
// string list's selection and scroll position, and counts of what the core
// asked the table to redraw. The state of a window is forgotten when its
// native window closes. The table asks the core for the record id of a
// row through the hooks below (set by the record-list layer).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct M4Rect;

// ---- Record lists ----

struct OsListRowHooks {
  int32_t (*recidOfRow)(int wn, int32_t row) = nullptr;    // -1 not cached
  int32_t (*rowOfRecid)(int wn, int32_t recid) = nullptr;  // 0 none
  // A window whose list keeps the selection it has across reloads (only
  // its scroll position comes back).
  bool (*keepsSelection)(int wn) = nullptr;
};
extern OsListRowHooks gOsListRowHooks;

// The desktop side's tables follow the state kept here: each member may
// be null (no display). selection: the record list's or string list's
// selection or first row changed; reload: every table of the window
// shows its rows again; rowUpdated: table row `index` redraws.
struct OSListShell {
  void (*selection)(int wn);
  void (*reload)(int wn);
  void (*rowUpdated)(int wn, int index);
  // The matrix table shows row `row` (0-based) as its only selected row.
  void (*matrixSelect)(int wn, int row) = nullptr;
  // The archive list: its selection emptied (what 0) or its rows shown
  // again (what 1).
  void (*archive)(int wn, int what) = nullptr;
  // The record list paged down (direction 1) or up (-1).
  void (*page)(int wn, int direction) = nullptr;
  // The task manager's tables show their rows again and the window takes
  // the item of the selected row.
  void (*taskManager)(int wn) = nullptr;
};
extern OSListShell gOSListShell;

// Makes table row `index` the only selected row.
void OSRLSelect(int wn, int index);
// Adds table row `index` to the selection (no change when it is there).
void OSRLAddNoSelected(int wn, int index);
// Clears the selection of the window's record list.
void OSRLDesel(int wn);
void OSRLClearSelection(int wn);
// The number of selected rows; the record id of the n-th selected row in
// selection order (-1 when that row is not cached or n is out of range).
int OSRLMarkCnt(int wn);
int32_t OSRLPosMarkId(int wn, int n);
// The table index of the n-th selected row; -1 none.
int OSRLPosMarkRow(int wn, int n);
// The first visible table row, and setting it (a scroll).
int OsGetRlTop(int wn);
void OSSetRlTop(int wn, int top);
// Redraws of one logical row; a reload of `count` table rows from `from`;
// a change of the row count.
void OSRlRowWasUpdated(int wn, int row);
void OSReloadDataForRlRows(int wn, int from, int count);
void OSNotifyNumRlRowsChanged(int wn);
// Remembers the record ids of the selected rows and the list's scroll
// place; selects again the rows that now show those records (a row whose
// record is not known keeps its table index) and puts the scroll place
// back. When the same records are still selected only the scroll comes
// back; a window that keeps its selection gets only its scroll back.
void OSSaveRLScroll(int wn);
void OSRestoreRLSelection(int wn);
// Puts the saved scroll place back once (nothing when none is saved).
void OSRestoreRLScroll(int wn);
// Set while a restore runs: the selection changes it makes are not the
// user's and are not saved.
extern bool g_restoring_rlsel;
// Set while the tables of a window show their rows again (the tab
// selection and the tables' own notifications leave the core alone).
extern bool gReloadingTables;
// The columns shown changed.
void OSUpdateColumnVisibility(int wn, int control);

// ---- The task manager's rows ----

// One row of a to-do window's list as its table shows it: an item's own
// row (level 0) or the heading of one of its entries (level k: entry
// k - 1). The window shell fills it from the window's item buffer.
struct OsToDoRow {
  int level = 0;
  std::string heading;     // level above 0: the entry's heading
  int picture = 0;         // the picture number of the item's symbol
  bool expanded = false;   // the disclosure of the item's entries
  bool hasEntries = false;
  bool done = false;
  std::string date;        // the item's date as a date text
  std::string texts[6];    // the item's first to sixth texts
};
// Row `row` (0-based) of to-do window wn; false when there is none. Null
// until the window shell registers it.
extern bool (*gOsToDoRow)(int wn, int row, OsToDoRow* out);
// The core changed or sorted the to-do items of window wn: every task
// manager table of the window shows them again, keeping its selected row,
// and the window takes the item now in that row.
void UpdateTaskManager(int wn);

// ---- String lists ----

// Selects row n of the string list (counted from 1); the selected row
// counted from 0 (-1 none).
void OSSLSetNoSelected(int wn, int n);
int OSGetListSelection(int wn);
// Scrolls the string list to its last row / by `step` rows (kept within
// 0 .. rows - 1); the first visible row.
void OSSLScrollMax(int wn, int rows);
void OSSLStep(int wn, int step, int rows);
int OSSLTop(int wn);

// ---- Archive lists ----

// Empties the archive list's selection; shows its rows again.
void OSArchiveClearSelection(int wn);
void SetArchiveToRedraw(int wn);
// The archive list's selected row (0-based; -1 none).
int OSGetArchiveSelection(int wn);

// How a window's archive list lays out its rows, in the window's
// coordinates: the origin of row 0's first cell (it moves up as the list
// scrolls) and a row's width and height; rows follow each other without
// gaps.
struct OsArchListGeometry {
  int x = 0, y = 0;
  int width = 0, height = 0;
};
// The desktop side reads the geometry from its native archive list; when
// it has none (or gives false) the geometry the headless layer keeps is
// used.
struct OSArchListShell {
  bool (*geometry)(int wn, OsArchListGeometry* out) = nullptr;
};
extern OSArchListShell gOSArchListShell;
// Rectangle of archive row `row` (0-based) of wn: top = y + row x height,
// left = x, bottom = top + height - 1, right = x + width - 1. False (the
// rectangle zeroed) when wn shows no archive rows or row is negative.
bool OSGetArchListRowRect(int wn, int row, M4Rect* rect);
// Lays out the archive list of wn on the headless layer (a height of 0:
// no archive rows shown).
void HeadlessSetArchList(int wn, const OsArchListGeometry& geometry);

// ---- Drawing around lists ----

// Header frames, drop frames, icon grids: what the core draws itself
// beside the native tables, in the window's coordinates and the
// system's numbered patterns (colours). The headless layer records each
// call in the window's list state.
void FillM4Rect(int wn, const M4Rect& r, int pattern);
void EraseM4Rect(int wn, const M4Rect& r);
void DrawM4Line(int wn, int h1, int v1, int h2, int v2, int pattern);
// A caption at (h, v): left-aligned from h, or ending at h.
void DrawM4IconString(int wn, int h, int v, const std::string& text, int pattern, bool rightAligned);
// A label centred on h.
void DrawM4LabelString(int wn, int h, int v, const std::string& text);
// Icon number `icon` centred on (h, v) with its caption, highlighted when
// selected.
void R3PlotIcon(int wn, int icon, int h, int v, const std::string& caption, bool selected);
// The themed header cell.
void G1PaintListHeader(int wn, const M4Rect& r, bool on, int b, bool mirrored, int c);

// ---- Reading back (tests) ----

struct HeadlessDraw {
  std::string kind;  // "fill", "erase", "line", "caption", "label", "icon", "g1header", "g1frame"
  // The rectangle; a line: top v1, left h1, bottom v2, right h2; a point:
  // top v, left h.
  int top = 0, left = 0, bottom = 0, right = 0;
  int pattern = 0;   // the pattern; the icon number for "icon"
  std::string text;
  bool flag = false;  // right-aligned caption, selected icon, header on
};

struct HeadlessList {
  std::vector<HeadlessDraw> draws;
  std::vector<int> selection;   // table indexes in selection order
  std::vector<int32_t> saved;   // record ids remembered by OSSaveRLScroll
  std::vector<int> savedRows;
  int top = 0;
  // The scroll place OSSaveRLScroll kept (the first visible row), until
  // OSRestoreRLScroll uses it.
  bool scrollSaved = false;
  int scrollTop = 0;
  int rowUpdates = 0;
  int reloadFrom = -1, reloadCount = 0, reloads = 0;
  int countChanges = 0;
  int columnUpdates = 0;
  int slTop = 0;
  int archiveSelection = -1;  // the archive list's selected row (-1 none)
  OsArchListGeometry archive;  // the archive list's row layout
};
// The window's list state (created on first use); null for a number
// outside 1..100. Forgetting window -1 forgets every window.
HeadlessList* HeadlessListOf(int wn);
void HeadlessForgetLists(int wn);
