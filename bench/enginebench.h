// The start of every benchmark that runs the storage engine: timing, the
// allocator and the globals set up, the free-space check off and the
// engine's log lines silenced (they are not part of the measurement).
#pragma once

#include "base/m4alloc.h"
#include "base/m4time.h"
#include "engine/d4state.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"

inline void StartEngineBench() {
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  D4E().disableFreeSpaceCheck = true;
  ggp->verbosity = 4;
}
