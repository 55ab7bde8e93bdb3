// Compiling QSL text on the calling thread's compiler, for the benchmarks
// that run our routines beside a peer's.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "compiler/q4comp.h"
#include "compiler/q4stmt.h"
#include "startup/m4execarea.h"

// Compiles text as a unit; the code part, or empty with the first error on
// stderr.
inline std::vector<unsigned char> CompileUnit(const std::string& text) {
  glExecType* exec = GetThreadExec();
  glCompType* comp = GetThreadComp();
  unsigned char err[256] = {0};
  comp->evalMode = true;
  comp->evalError = err;
  std::vector<unsigned char> code;
  bool ok = Compile_it(text.data(), int(text.size()), &code, exec, comp);
  comp->evalMode = false;
  comp->evalError = nullptr;
  if (!ok) std::fprintf(stderr, "compile failed: %.*s\n", int(err[0]), reinterpret_cast<char*>(err + 1));
  return code;
}
