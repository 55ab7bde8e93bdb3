// Browse search and positioning: the search field of a browse or
// selection window positions its record list on the first record at or
// after the typed value in the current sort order, or on the next record
// whose key field matches a pattern with "*" or "?". Main thread only.
#pragma once

#include <cstdint>

// Positions the record list of wn on the text of its search field.
void DoSearch(int wn, int flag);
// Type-ahead on the string list of a window that has one; true when a
// search text was there.
bool MListSearch(int wn);
// The logical position (from 1) of the first record at or after the
// record's key (the last at or before it in a descending list); -1 none.
// The record is replaced by the record read, its id goes to *recid.
int32_t FindLogicalPositionForRL(int wn, int depth, void* record, int32_t* recid, int match);
// Scrolls record list `list` to a logical position and selects it; the
// record state becomes 4 in every case.
void DoPositionScroll(int wn, int list, int32_t position, int32_t recid);
bool CompMem(const void* a, const void* b, int n);
