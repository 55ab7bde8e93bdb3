// The least record-list selection services that window dispatch calls,
// until the record lists themselves are built: the selected record ids of
// a window's record list (set by the list, or by a test through
// RLSetSelectionIDs), and the string-list rows added with a second text
// or at their sorted place, drops on a field. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class hstring;

// Sets (an empty vector clears) the window's selected record ids in
// selection order, and the list's selected row; -1 stands for a row that
// is not loaded. The selection belongs to this opening of the window: a
// window opened later under the same number starts with none.
void RLSetSelectionIDs(int wn, const std::vector<int32_t>& ids);
// The selected ids: false (ids empty) when no row or more than 1000 rows
// are selected.
bool RLGetSelectionIDs(int wn, std::vector<int32_t>& ids);
// The ids of all selected rows (empty when nothing is selected or the
// window is not open).
std::vector<int32_t> RLGetSelectionIDs(int wn);
// Whether the list has a selected row.
bool RLTestSelection(int wn);
// The number of selected records.
int RLMarkCnt(int wn);
// Reads the first selected record of the window's list register into
// image; false when none is selected or it cannot be read.
bool RLFirstMarkRec(int wn, void* image);
// Forgets the window's selection.
void RLClearSelection(int wn);

// Appends a row of two texts and a flag to the window's string list;
// nothing when text is empty.
void LSetStrm(int wn, int field, const hstring& text, const hstring& text2, int16_t flag);
// Inserts a row of one text at its sorted place: case-blind, in the
// interface language's collation; a text equal to a row's is not added.
// The row-count field becomes one above the rows. (In u4strlist.cpp.)
void LSetStrSort(int wn, int field, const hstring& text);
// The scroll range of a list control for a row count: its row count
// (control -1: the window's first string list).
void CalcSyslistScroll(int wn, int rows, int control = -1);

// Pastes the rows selected in window source into field number field of
// window target as if typed: each record's text (a mail window: the
// e-mail address) into a header field in turn, or into consecutive matrix
// rows from the current one (rows past the matrix's maximum are not
// pasted); a string list's row gives the first word of its first cell.
// Texts are cut to 255 bytes at a character boundary.
void PasteDropField(int source, int target, int field);
