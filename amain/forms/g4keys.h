// Keys of the document layout window and the report-generator designer.
#pragma once

#include <cstdint>

// Arrow keys in the document layout window move the selection by one
// unit; true when consumed. Until the document layout window is built it
// has no selection to move, and no key is consumed.
bool HandleDocKey(int wn, int32_t key, bool shift);
// Keys in the report-generator designer: Delete removes the marked rows,
// the left and right arrows move the marked fields one point (exchanged
// in a window drawn right to left); true when consumed, other keys fall
// through.
bool HandleRepGenDKey(int wn, int32_t key, bool shift, bool control);
