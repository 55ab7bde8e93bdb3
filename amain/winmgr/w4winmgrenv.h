// The window manager's part of the global record (see base/m4baseenv.h).
#pragma once

#include <cstdint>

#include "server/s4serverenv.h"

// Window numbers run from 1 to 100; slot 0 of the tables is not used.
constexpr int kWindowSlots = 101;

struct m4winmgrenv : m4serverenv {
  // Window tables: main thread only.
  void** windowTable;               // 101 slots, 1..100 used
  void** windowTable2;              // 101 slots beside it
  // Named views (main thread only): the window being replaced while a
  // view opens in its place (0 or -1 none), and the window that replaced
  // one last (-1 none); the current role and the module that was current
  // before the first role (the current module is the start-up layer's,
  // CurrentModule in winmgr/w4company.h).
  int32_t replacedWn;
  int16_t replacementWn;
  char currentRole[41];
  char moduleBeforeRole[41];
  // The document the documents list is acting on (main thread only).
  char currentDocName[41];
};

inline m4winmgrenv* gwinmgrp = nullptr;
