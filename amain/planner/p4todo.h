// The to-do window's item buffer and the least services over it: where an
// activity's item lies, the row count the scripts give, sorting and
// refilling. The item buffer starts with the number of items (big-endian
// 32-bit) followed by the items the script routine "AddActToThp" builds.
// The item layout and the fill through the scripts are not read here yet:
// the item search answers "not found", the sort only records its key and
// the refill only repaints. Main thread only.
#pragma once

#include <cstdint>

struct handle_dummy_struct;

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
// Sorts the items by key (stored in the criteria record's "AccSpec" and as
// the window's sort order) and repaints.
void SortToDoW(int wn, int key);
// Fills the list again from the criteria record, and repaints.
void FillToDoW(int wn);
// The process-wide to-do sort key: the column the lists sort by.
int32_t ToDoSortKey();
void SetToDoSortKey(int32_t key);
