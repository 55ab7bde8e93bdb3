// Keys of the document layout window and the report-generator designer.
#pragma once

#include <cstdint>

// Arrow keys (0xF700 up, 0xF701 down, 0xF702 left, 0xF703 right) in the
// document layout window move the marked objects by one unit; true when
// consumed.
bool HandleDocKey(int wn, int32_t key, bool shift);
// Keys in the report-generator designer: Delete removes the marked rows,
// the left and right arrows move the marked fields one point (exchanged
// in a window drawn right to left); true when consumed, other keys fall
// through.
bool HandleRepGenDKey(int wn, int32_t key, bool shift, bool control);
