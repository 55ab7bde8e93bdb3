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

// Treats a key command that no window took; false when it was not one.
inline bool DoGlobalKeyCommand(unsigned char key) { return false; }
// Builds the menu of user-interface languages.
inline void BuildLanguageMenu() {}
