// The window manager's part of the global record (see base/m4baseenv.h).
#pragma once

#include <cstdint>

#include "builtins/b4builtinsenv.h"

struct m4winmgrenv : m4builtinsenv {
  // Window tables and the reload flag: main thread only.
  void** windowTable;               // 101 slots, 1..100 used
  void** windowTable2;              // 101 slots beside it
  uint8_t uiReloadPending;          // a user-interface reload waits
};

inline m4winmgrenv* gwinmgrp = nullptr;
