#include "engine/d4state.h"

#include "startup/m4global.h"

D4Engine& D4E() {
  // The record lives for the whole process, like the global record.
  static D4Engine engine;
  if (!ggp->d4) ggp->d4 = &engine;
  return *ggp->d4;
}

D4ThreadItems& D4Thread() {
  static thread_local D4ThreadItems items;
  return items;
}
