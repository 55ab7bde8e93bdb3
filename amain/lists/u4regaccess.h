// What a user's access level to a register allows, by the kind of use the
// caller asks about.
#pragma once

#include <cstdint>

// Kinds of use (frozen: scripts pass them).
enum kRegisterUse : int16_t {
  kRegisterUseOpen = 1,       // open the register: levels 1 to 4 and 9
  kRegisterUseNewInList = 2,  // insert a new record from a list view: 0, 1, 3, 4, 7, 9
  kRegisterUseFull = 3,       // levels 1 and 4
  kRegisterUseView = 4,       // levels 1 to 4, 6, 7 and 9
};

// Whether the level allows the kind of use; any other kind or level
// allows nothing.
bool RegisterLevelAllows(int level, int kind);
