// The client layer's part of the global record (see base/m4baseenv.h).
#pragma once

#include <cstdint>

#include "users/m4usersenv.h"

struct m4clientenv : m4usersenv {
  // The system's session slot: set during start-up, read-only after.
  int32_t systemSlot;             // the system's own session slot, -1 blank
  // Synchronisation and the server contact: main thread only.
  int32_t syncCounter;            // above 0 while a synchronisation runs
  uint8_t contactedServer;        // set once, never cleared
  int16_t modalWaitDepth;
  uint8_t autoUpdateInstalling;   // an automatic update is being installed
};

inline m4clientenv* gclientp = nullptr;
