// The core as the window benchmarks run it: on the toolkit's offscreen
// platform, with the layers' hooks and seams, a script context on the main
// thread, the window table, window definitions built in place (not read
// from objects) and no idle tasks run from the event loop.
#pragma once

#include <cstdlib>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "platform/osgui.h"
#include "records/m4companies.h"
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

// The window benchmarks over a database of their own (after
// recordsbench::StartRecordBench): the toolkit's offscreen platform, the
// first company as the thread's, a script context on the main thread, the
// window table and no idle tasks run from the event loop. The desktop is
// not allowed yet: errors while registers and windows are defined go to
// standard error (no window to show them in); OSAllowGUI(true) and
// OSInitGUI() follow once the definitions are made.
inline void StartRecordWindowBench() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  OSAllowGUI(false);
  SetCompanyProgMode(1, 0);
  SetThreadCompno(1);
  if (!GetThreadExec()) NewExecp();
  AllocWindowTable();
  ggp->sw.noIdleTasksInUI = 1;
}
