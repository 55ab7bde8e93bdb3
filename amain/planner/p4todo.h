// The to-do window's item buffer and the least services over it: where an
// activity's item lies, the row count the scripts give, sorting and
// refilling. The item buffer starts with the number of items (big-endian
// 32-bit) followed by the items the script routine "AddActToThp" builds.
// The buffer comes from scripts: every walk over it stops at its end and
// at an item that does not fit, and keeps the items before. Main thread
// only.
#pragma once

struct M4Rect;

#include <cstdint>
#include <vector>

#include "base/hstring.h"
#include "base/m4datetypes.h"

struct handle_dummy_struct;

// One item of a to-do buffer, parsed. All integers are big-endian in the
// buffer; strings are length-byte strings.
struct to_do_item {
  uint32_t opaque1 = 0;
  int32_t serial = 0;      // "SerNr" of the activity
  int32_t priority = 0;
  int32_t symbol = 0;
  int32_t doneWord = 0;
  int32_t donePos = 0;     // buffer position of the done word
  int32_t expandedWord = 0;
  int32_t expandedPos = 0; // buffer position of the expanded word
  hstring text1, text2, text3;
  m4date date{};
  hstring text4, text5;
  int32_t company = 0;
  hstring text6;
  uint8_t opaque2[4] = {0, 0, 0, 0};
  int32_t opaque3 = 0;
  m4date date2{};
  int32_t subCount = 0;  // M; <= 0 none
  // M x 512 bytes: sub-entry k's two length-byte strings at 512k and
  // 512k + 256.
  std::vector<unsigned char> subEntries;

  // Parses the item at data (buffer position pos) with available bytes
  // left in the buffer; the item's length, 0 when it does not fit (a
  // damaged buffer: the item is left as it was).
  int read(const unsigned char* data, int32_t pos, int32_t available);
  // Rows the item takes: its own, and its sub-rows when expanded.
  int rows() const { return 1 + (expandedWord != 0 && subCount > 0 ? subCount : 0); }
};

// The slot of the window's item buffer (*slot null: the window has none);
// null for a window that is not open. A window opened later in the same
// place starts without a buffer.
handle_dummy_struct** ToDoWItems(int wn);
// The byte range of the item of the activity's serial number: start -1
// when absent (also without a buffer), end -1 when it is the last item.
void ToDoWScanForSerNo(int wn, int32_t serial, int32_t* start, int32_t* end);
// The rows of the window's list: 0 without a buffer, else the script
// routine "ToDoWRowCnt" (criteria record, the buffer's copy) answers; 0
// when it is not defined.
int ToDoWRowCnt(int wn);
// Sorts the items by key (1 text1, 2 priority with 0 or less as 99, 3 and
// 6 date, 4 text6, 5 text2, 7 second date, else serial number; ascending
// for a positive key), stably; the key goes to "AccSpec", the window's
// sort order takes the process-wide key; the list is shown again.
void SortToDoW(int wn, int key);
// Fills the list again from the criteria record: single-user through
// "FillToDoClient" at once, else "FillToDoClientAsync" whose result comes
// back through SetWindowTaskManagerData. Repaints.
void FillToDoW(int wn);
// The second half of a fill: "long1" takes the item count, the list's row
// count comes from "ToDoWRowCnt", the items are sorted by the process-wide
// key (0 outside -6..6) and the list is shown again.
void FillToDoW_Lower(int wn);
// "SetWindowTaskManagerData": a copy of the bytes becomes the buffer of
// to-do window wn and the fill finishes; other windows are ignored.
void SetWindowTaskManagerData(int wn, const uint8_t* bytes, int32_t size);
// The buffer positions of the items in order (the complete items of a
// buffer cut short).
std::vector<int32_t> ToDoItemPositions(int wn);
// Writes value (big-endian) at buffer position pos of a to-do window's
// items, the place of an item's done or expanded word, shows the list
// again; a position outside the buffer writes nothing. Always repaints wn.
void SetLongInHandle(int wn, int32_t pos, int32_t value);
// The marks of the list applied by the scripts ("ToDoMarkDoneWsm",
// "ToDoWApproveActivities", "ToDoWDeleteActivities") in the window's
// company; the list is filled again and sorted by the process-wide key.
// Nothing without a buffer.
void ToDoWOK(int wn);
void ToDoWApprove(int wn);
void ToDoWDelete(int wn);
// OK of the set-date window wn: the marked items of its mother to-do window
// get the window's "d1" ("ToDoSetDateWsm"); the mother is filled again and
// sorted; wn closes in every case.
void ToDoWSetDate(int wn);

// The horizontal anchors of the self-painted to-do list in the list
// rectangle r (x[0] .. x[15] for the row number, separator, priority, done
// and expand marks, text1, text2, text3, sub-row strings, symbol, unused,
// text5, text4, text6 and the date) and the two alignments (1 right, 0
// left), mirrored for a right-to-left window and squeezed for the compact
// compile types 2, 4, 6, 8 and 9.
void GetTodoPositions(int wn, const M4Rect& r, int x[16], int* alignA, int* alignB);

// The process-wide to-do sort key: the column the lists sort by.
int32_t ToDoSortKey();
void SetToDoSortKey(int32_t key);
