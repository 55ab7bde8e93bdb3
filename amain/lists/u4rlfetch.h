// Filling a window's row cache (lists/u4rlist.h): the visible rows, a
// stretch of rows or one row a table needs, read from the local database
// by key position or through a filtered set, or asked from the server with
// the row request (117 without waiting, 26 waiting). Main thread only.
//
// Row request body (117 and 26; big-endian, fields at even offsets):
//   window (16), control (16), top row (32), row offset (16; 117: 0),
//   register (string), first row (32; 1 for a mail list window), row count
//   (32; -1 for a mail list window; 26: 1), class (string), subset
//   (string), key path (string), sort order (16), filtered (bool; 26:
//   false), select string (string), variable pool, column count (16), per
//   column: type (16), field (32), routine (string), display length (32).
// Reply: window (16), control (16), top row (32), row offset (16), row
//   total (32); slots of bool true, bool ok and when ok record id (32),
//   colour (16), cells (block); then bool false.
#pragma once

#include <cstdint>

struct m4area;
struct m4message;
struct mem_reader;

// The most slots a reply of a whole-key request (row count -1) may fill.
constexpr int32_t kMaxWholeKeySlots = 100000;

// Fetches the rows that fit list `list` (its visible rows + 6).
void RLNewAllRows(int wn, int list, int control);
// RLNewAllRows for the list (with its own control), or for every list;
// nothing inside a nested request.
void FillAllRLrows(int wn, int list);
void FillAllRLrows(int window);
// Fetches `count` rows from logical row `first`.
void RLNewNRows(int wn, int list, int control, int32_t first, int32_t count, bool nowait, bool markstale);
// Makes sure logical row `row` (offset rows below the control's top row)
// is cached.
void RLDispRow(int wn, int32_t row, int offset, bool nowait);
// The sort-key path (key, ":" subset, "|" tag) into a 256-byte buffer.
// False (the path emptied, "Sort key path too long" traced) when it would
// pass 255 bytes: a cut subset would name other records.
bool WindowCKey(int wn, char* path);
// Recomputes the window's subset; true when the class has a built-in
// subset or its script routine returned true.
bool UpdateWindowSubset(int wn);
// Whether list `list` of the window is read from the server.
bool RlReadsRemote(int wn, int list);

// ---- The row request ----

// Builds and sends request 117, storing placeholders for the rows asked;
// waits for the reply unless nowait.
void Send_RLNewNRows(int wn, int list, int control, int32_t first, int32_t count, bool nowait, bool markstale);
// Appends the column count and the columns.
void ReqRlCols(m4area* area, int wn);
// Reads one reply into its window's row cache; *wn gets the window (0 when
// it is gone or the reply is not for it). serial: the window opening the
// request was made for (0: any); maxSlots: the slots asked for. A reply
// that is short or out of step is dropped from the first broken slot (one
// log line); the slots before it stay.
void Res_mpMlistRows(mem_reader& reader, int* wn, bool markstale, bool reload, uint32_t serial = 0,
                     int32_t maxSlots = kMaxWholeKeySlots);
// The completion callback of request 117.
int Send_RLNewNRowsCallback(m4message* message);
// Marks that the select text changed while a request of the window is out:
// its reply fetches the visible rows again.
void SetRlUpdatePostponed(int wn);
bool RlUpdateInProgress(int wn);
// Whether a fetch or a scroll asked the poll timer to refresh the front
// window's toolbar buttons since the last call; asking for it.
bool TakeRlToolbarRefresh();
void AskToolbarRefresh();
