// The record-list model: a window's row cache, the visible columns of a
// list control, the struck-over test, the selection (thin layers over the
// platform list, platform/oslists.h) and whether a list is read through a
// filtered set. Main thread only.
//
// The row cache of a window (WindDesc::rlrows) maps logical rows (from 1;
// the table shows row r at index r - 1) to one block each: an RlRow head
// followed by the row's cells, one message string per column (4-byte
// big-endian length, the bytes, a zero byte after an odd length) exactly as
// the row reply carries them. The window frees the blocks when it closes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Rlcdesc;
struct M4Rect;
struct acdesc;
struct handle_dummy_struct;
struct FileDesc2;

// Row states.
enum kRowStatus : int32_t {
  kRowLoaded = 0,
  kRowStale = 1,       // to be fetched again; its old cells stay on show
  kRowRefreshing = 2,  // a loaded row asked for again
  kRowPlaceholder = 3, // asked for, not yet arrived
};
using kRowColor = int32_t;
constexpr kRowColor kPlaceholderColour = 13;  // leaves the row's colour as it was

struct RlRow {
  int32_t recid;   // -1 a placeholder
  kRowColor colour;
  int32_t status;  // kRowStatus
  uint32_t stamp;  // milliseconds (WinClockMs) when stored
  int32_t cellsLength;  // -1 no cells
  // the cells' bytes follow
  const unsigned char* cells() const { return reinterpret_cast<const unsigned char*>(this + 1); }
};

// ---- Row cache ----

// Stores one row (takes over the cells handle; null: none).
void AddRlRow(int wn, handle_dummy_struct* cells, kRowColor colour, int32_t recid, int32_t row, int32_t status);
// The same from bytes (length -1: no cells).
void AddRlRowBytes(int wn, const void* cells, int32_t length, kRowColor colour, int32_t recid, int32_t row,
                   int32_t status);
// The same with the row's time stamp given: the rows of one fetch share
// the clock reading taken at its start.
void AddRlRowBytes(int wn, const void* cells, int32_t length, kRowColor colour, int32_t recid, int32_t row,
                   int32_t status, uint32_t stamp);
// The cached row; null when not cached or no window.
const RlRow* GetPhysicalRow(int wn, int32_t row);
// Record id of logical row top + n of list 0's control; -1 not cached.
int32_t RLRowRecid(int wn, int n);
// Whether the row at table index n is struck over: loaded or refreshing,
// with cells, one of which is the single byte 0x01.
bool RLRowStruckOver(int wn, int n);
// Every cached row of the window becomes stale.
void MarkRlRowsStale(int wn);
// The logical row that shows the record; 0 none.
int32_t RlRowOfRecid(int wn, int32_t recid);
// The number of rows cached and the bytes they hold (heads and cells).
int RlCachedRows(int wn);
int64_t RlCacheBytes(int wn);
// Cell `column` of a cached row as text (empty when missing).
bool RlRowCell(const RlRow* row, int column, std::string* out);

// ---- Columns ----

// The window definition's column area; null without one.
const uint8_t* WdRdlcp(int wn);
// Column n (from 0); null when there is no such column.
const Rlcdesc* GetRlcdescp(int wn, int n);
// Display kind of column n: 3, 4, 5 or 0.
int ColumnType(const Rlcdesc* column, int n, int wn);
// Default row height: 30 ("WorkflowWClass"), 20 (window style 10), else 16.
int DefaultVsp(int wn);
// The control number of record list `list` of the window; -1 none.
int RlControl(int wn, int list);
// The control record of list `list` (null none).
acdesc* RlAcd(int wn, int list);
// The register that list `list` shows ("SubscribedConferencesVc" gives the
// mail register); null when its name is not a register.
FileDesc2* RlRegister(int wn, int list);
const char* RlRegisterName(int wn, int list);

// Builds the visible columns when the control has none: all columns in
// order, reversed in a right-to-left window.
void InitVcp(int wn, int control);
void InitVcp(int window);  // list 0
int VisibleRLColumns(int wn, int control);
// The n-th visible column's descriptor and logical number; null and -1
// when n is out of range.
const Rlcdesc* GetVisibleColumn(int wn, int control, int n, int* logical);
bool LogicalColVisible(int wn, int control, int column);
void SetLogicalColVisible(int wn, int control, int column, bool show);
// Start of visible column n: from the left edge for the left group, from
// the right edge (negative) for the right group; 4 more for column 0.
int VisibleColStartPos(int wn, int control, int n);
int VisibleColLabelStartPos(int wn, int control, int n);
// List 0 forms the window shell uses.
bool LogicalColVisible(int window, int col);
void SetLogicalColVisible(int window, int col, bool visible);
int VisibleColLabelStartPos(int window, int col);

// ---- Selection ----

void RLSelect(int wn, int list, int row);
void RLSetScr(int wn, int list, int n);
// Home and End of the window's record list: the list scrolls to its first
// row, or so that its last page shows (the rows the list holds by its
// count, fetched or not). False when the window has no record list.
bool RLScrollToEdge(int wn, bool end);
void RLSetIdSelected(int wn, int row);
void RLDesel(int wn, int row);
void RLFirstMarkId(int wn, int32_t* recid);
// RLTestSelection: lists/u4rlselect.h (the selection store of the window).
bool RLTestOneSelected(int wn);
bool RLOneSelected(int wn, void* buffer);
bool RLFirstMarkRecVc(int wn, void* buffer, FileDesc2* reg);
bool RLPosMarkRecVc(int wn, void* buffer, FileDesc2* reg, int n);
void TrackRLMove(int wn);
bool recteq(const M4Rect* a, const M4Rect* b);
void RLSetAutoSelect(int wn);
void PunchMailReadf(int wn, int32_t recid);
// Hands the platform's selection to the selection ids (lists/u4rlselect.h).
void RlSelectionUpdated(int wn);

// ---- Browse filtering ----

bool UseBrowseFiltering(int wn, int list, bool required);
bool WindowIsClientBrowseFiltered(int wn);

// ---- Defaults of a list window (u4listhead.cpp) ----

// The default sort order of column descriptor n (its reverse flag); 0 none.
int RLDefSortorder(int window, int n);
// The default key number of a list window class in the compile type.
int WindDefKeynr(const char* windowClass);
