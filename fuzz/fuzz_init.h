// Start-up shared by the fuzz targets: the runtime as the program starts
// it, with the shipped character tables (so that case folding and code
// pages run as in production) and the log switched off, so that the
// problem lines of millions of inputs do not reach the disk.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

// A scratch file of the given name in a folder of the target's own under
// /tmp (its name starting with prefix), both removed when the process ends;
// "" when the folder cannot be made. Called once, at the target's start.
inline std::string FuzzScratchFile(const char* prefix, const char* name) {
  static std::string folder, file;
  std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
  if (!mkdtemp(pattern.data())) return std::string();
  folder = pattern;
  file = folder + "/" + name;
  std::atexit([] {
    std::remove(file.c_str());
    rmdir(folder.c_str());
  });
  return file;
}
