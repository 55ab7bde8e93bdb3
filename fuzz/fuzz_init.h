// Start-up shared by the fuzz targets: the runtime as the program starts
// it, with the shipped character tables (so that case folding and code
// pages run as in production) and the log switched off, so that the
// problem lines of millions of inputs do not reach the disk.
#pragma once

#include "base/m4alloc.h"
#include "base/m4time.h"
#include "builtins/b4declare.h"
#include "client/m4langstate.h"
#include "compiler/q4comp.h"
#include "defs/d8lang.h"
#include "files/f4chartables.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "vm/m4execarea.h"

inline void FuzzRuntimeInit() {
  InstallLayerHooks();
  InitTiming();
  m4_init_mm();
  SetupGlobals();
  InstallLayerSeams();
  LoadQCT(TARNO_SOURCE_DIR "/resources/tarno.qct", TARNO_SOURCE_DIR "/resources");
  static m4LangState state;
  ClearLangState(&state);
  state.langMode = -1;
  SetCurrentLangState(&state);
  SetQCTs(0);
  ggp->verbosity = 4;  // above every line's level: nothing is written
}

// The runtime and, for targets that compile script texts, a context of
// their own with the compiler set up with the real declarations.
inline glExecType* FuzzCompilerInit() {
  FuzzRuntimeInit();
  glExecType* exec = NewExecp();
  glCompType* comp = GetThreadComp();
  Comp_init(comp);
  Bs2_setup(true, comp);
  SaveIceArea(comp);
  return exec;
}
