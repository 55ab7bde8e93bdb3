// Start-up shared by the fuzz targets: the runtime as the program starts
// it, with the shipped character tables (so that case folding and code
// pages run as in production) and the log switched off, so that the
// problem lines of millions of inputs do not reach the disk.
#pragma once

#include "amain/d8lang.h"
#include "amain/f4chartables.h"
#include "amain/m4alloc.h"
#include "amain/m4global.h"
#include "amain/m4langstate.h"
#include "amain/m4time.h"

inline void FuzzRuntimeInit() {
  InitTiming();
  m4_init_mm();
  SetupGlobals();
  LoadQCT(TARNO_SOURCE_DIR "/resources/tarno.qct", TARNO_SOURCE_DIR "/resources");
  static m4LangState state;
  ClearLangState(&state);
  state.langMode = -1;
  SetCurrentLangState(&state);
  SetQCTs(0);
  ggp->verbosity = 4;  // above every line's level: nothing is written
}
