// The script machine's part of the global record (see base/m4baseenv.h).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "wire/c4wireenv.h"

struct m4vmenv : m4wireenv {
  // Script execution areas: under execAreaMutex (LockExecArea).
  pthread_mutex_t execAreaMutex;            // LockExecArea/UnlockExecArea
  struct glExecAreasType* last_started_ea;  // newest started area (guarded)
  void* releasedItems;                      // items of disposed areas (guarded)
  int32_t currentExecArea;                  // main thread: running area, -1 none
};

inline m4vmenv* gvmp = nullptr;
