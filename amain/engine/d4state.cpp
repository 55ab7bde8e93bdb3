#include "engine/d4state.h"
#include "engine/d4engineenv.h"


D4Engine& D4E() {
  // The record lives for the whole process, like the global record.
  static D4Engine engine;
  if (!genginep->d4) genginep->d4 = &engine;
  return *genginep->d4;
}

D4ThreadItems& D4Thread() {
  static thread_local D4ThreadItems items;
  return items;
}
