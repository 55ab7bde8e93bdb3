// Keys of the document layout window and the report-generator designer.
#pragma once

#include <cstdint>

// Arrow keys in the document layout window move the selection by one
// unit; true when consumed. Until the document layout window is built it
// has no selection to move, and no key is consumed.
bool HandleDocKey(int wn, int32_t key, bool shift);
// Keys in the report-generator designer (arrows move the marked section,
// Delete removes rows); true when consumed. The designer is not built
// yet: no key is consumed.
bool HandleRepGenDKey(int wn, int32_t key, bool shift, bool control);
