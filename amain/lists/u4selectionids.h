// The selected rows of a record list as record identifiers. Stand-in
// until the record-lists issue: the list keeps the identifiers its
// selection holds, in the list's order.
#pragma once

#include <cstdint>
#include <vector>

// The identifiers of the selected rows of window wn's record list (empty
// when nothing is selected or the window is not open).
std::vector<int32_t> RLGetSelectionIDs(int wn);
// Replaces the selection of the list (the list's row clicks call it).
void RLSetSelectionIDs(int wn, const std::vector<int32_t>& ids);
// Whether the list has a selected row.
bool RLTestSelection(int wn);
