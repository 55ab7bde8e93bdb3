// The storage engine's part of the global record (see base/m4baseenv.h).
#pragma once

#include <pthread.h>

#include "files/f4filesenv.h"

struct m4engineenv : m4filesenv {
  // Database storage engine: switches, the open file, versions, caches and
  // free lists (engine/d4state.h; made on first use by D4E(), which states
  // their rules).
  struct D4Engine* d4;
  // The open database file's name, length-byte: written while the file is
  // opened or closed on the main thread.
  unsigned char dbFileName[256];
  pthread_mutex_t loginJournalMutex;  // guards the login journal's file
};

inline m4engineenv* genginep = nullptr;
