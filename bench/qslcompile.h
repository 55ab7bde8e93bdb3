// Compiling QSL text on the calling thread's compiler and running its
// routines, for the benchmarks that run our routines beside a peer's.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "benchratio.h"
#include "compiler/q4comp.h"
#include "vm/q4hash.h"
#include "compiler/q4stmt.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4valapi.h"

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

// Runs the global function name (upper case) with longint arguments; its
// longint result. The program stops where the routine is missing or fails.
inline long long RunOurs(const char* name, std::initializer_list<long long> args) {
  glExecType* exec = GetThreadExec();
  VmRoutine r{};
  benchratio::Check(QslRoutine(name, &r, nullptr), std::string("routine ") + name + " loaded");
  Push_long(0, exec);
  for (long long a : args) Push_long(int32_t(a), exec);
  ExecQsl(&r, kQslCallBudget);
  benchratio::Check(!LastExecQslFailed(), std::string(name) + " runs");
  return Pop_long(exec);
}
