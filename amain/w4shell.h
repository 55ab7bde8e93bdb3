// Services of the window shell that the core calls. Until the window
// layer is built no window opens here: OpenNamedView returns 0.
#pragma once

#include <cstdint>

// Opens a window of the named class on the record and returns its window
// number; below 1 when it did not open.
inline int OpenNamedView(const char* windowClass, int16_t number, void* record, int16_t setting1, int16_t setting2,
                         int recordState) {
  return 0;
}
