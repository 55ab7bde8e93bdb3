// The core as the window benchmarks run it: on the toolkit's offscreen
// platform, with the layers' hooks and seams, a script context on the main
// thread, the window table, window definitions built in place (not read
// from objects) and no idle tasks run from the event loop.
#pragma once

#include <cstdlib>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8winfind.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "vm/m4execarea.h"
#include "winmgr/w4window.h"

inline void StartUiBenchCore() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  InitThreads();
  SetupGlobals();
  InstallLayerSeams();
  if (!GetThreadExec()) NewExecp();
  AllocWindowTable();
  SetWindowDefsFromObjectsOff(true);
  ggp->sw.noIdleTasksInUI = 1;
}
