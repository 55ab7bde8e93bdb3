// Keys of the document layout window and the report-generator designer.
#pragma once

#include <cstdint>

// Arrow keys (0xF700 up, 0xF701 down, 0xF702 left, 0xF703 right) in the
// document layout window move the marked objects by one unit; true when
// consumed.
bool HandleDocKey(int wn, int32_t key, bool shift);
// Keys in the report-generator designer (arrows move the marked section,
// Delete removes rows); true when consumed. The designer is not built
// yet: no key is consumed.
bool HandleRepGenDKey(int wn, int32_t key, bool shift, bool control);
